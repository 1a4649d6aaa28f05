// tarvo-pack msi: a Windows Installer package that installs an application's folder
// with the launcher packed from the same descriptor, and registers its service through
// the installer's own service tables. The package is described as WiX source and
// built by wixl (msitools); what wixl takes from the clock and from chance is fixed
// afterwards, so the same inputs give the same bytes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "blockwriter.h"
#include "descriptor.h"

namespace tarvo::pack {

// The [package] table of a descriptor: settings of the pack tool only, never written
// into the launcher's block.
struct PackageSettings {
    std::string product, manufacturer, version, upgradeCode, installFolder, launcher;
    std::filesystem::path root;  // as written, relative to the descriptor
    Diagnostic rootAt;           // where root is given, for problems with the folder
};

// Reads [package] from descriptor text. Problems carry their line and column; a
// missing upgrade code is reported with a fresh one to paste. The version may come
// from the command line instead; the service needs its name.
bool readPackageSettings(const std::string& text, const std::string& path, bool versionGiven,
                         PackageSettings& settings, std::vector<Diagnostic>& problems);

// Windows Installer compares at most three version fields: major.minor.build with
// major and minor at most 255 and build at most 65535. The canonical form drops
// leading zeros. Empty reason when valid.
std::string checkPackageVersion(const std::string& version, std::string& canonical);

// What the service tables register: the same values /install gives CreateServiceA.
struct ServiceRegistration {
    std::string name;          // key 101
    std::string displayName;   // key 30301, else the name
    std::string description;   // message 20017, UTF-8
    uint32_t type = 0;         // SERVICE_WIN32_OWN_PROCESS, with SERVICE_INTERACTIVE_PROCESS as /install registers it
    uint32_t startType = 0;    // SERVICE_AUTO_START for a service launcher (key 107 = 4), else SERVICE_DEMAND_START
    std::vector<std::string> dependencies;  // key 149 split at commas, empty items dropped
    std::string account;       // empty: LocalSystem; SERVICEACCOUNT's default
    // Controllers, required privileges or a SID type: the launcher's /configure-access
    // sets them once the service exists.
    bool configuresAccess = false;
};
ServiceRegistration serviceRegistration(const Block& block);

// One file of the installed tree, by its Windows path below the install folder.
struct PackageFile {
    std::string path;             // "bin\quendro.exe"
    std::filesystem::path source;  // relative to the source root (or the packed launcher)
    bool launcher = false;
};

// The files below `root` with the launcher at settings.launcher (replacing a file
// there), and the folders that hold no file. Sorted by path. False with a reason.
bool collectTree(const std::filesystem::path& root, const std::string& launcher, std::vector<PackageFile>& files,
                 std::vector<std::string>& emptyFolders, std::string& reason);

// The WiX source of the package. Files are named as $(var.SourceRoot)/relative and
// the launcher as $(var.LauncherSource), so the text holds no path of this machine.
std::string wixSource(const PackageSettings& settings, const ServiceRegistration& service,
                      const std::vector<PackageFile>& files, const std::vector<std::string>& emptyFolders,
                      const std::string& descriptorName);

// The product code: one per upgrade code and version.
std::string productCode(const PackageSettings& settings);

}  // namespace tarvo::pack

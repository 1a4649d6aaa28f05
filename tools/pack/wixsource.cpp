// Writing the WiX source of an installer package, with the service registered as
// /install registers it.
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "configkeys.h"
#include "guid.h"
#include "msipackage.h"
#include "packagenames.h"
#include "serviceaccount.h"
#include "textcodec.h"

namespace tarvo::pack {
namespace {

constexpr uint32_t serviceInteractive = 0x100;
constexpr uint32_t serviceAutoStart = 2, serviceDemandStart = 3;

std::string hex(const Sha1Digest& digest, size_t bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

// Identifiers of the package's tables, stable for a path whatever else changes.
std::string identifier(char kind, const std::string& path) {
    return std::string(1, kind) + "_" + hex(sha1(std::string(1, kind) + ":" + lower(path)), 16);
}

// An attribute value: XML-escaped, and "$" doubled for the WiX preprocessor.
std::string attribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            case '\t': out += "&#9;"; break;
            case '$': out += "$$"; break;
            default: out += c;
        }
    }
    return out;
}

// Text inside an XML comment, which ends at the first "--": a blank goes between two
// dashes, so "a--b.toml" shows as "a- -b.toml".
std::string commentText(const std::string& text) {
    std::string out;
    for (char c : attribute(text)) {
        if (c == '-' && !out.empty() && out.back() == '-') out += ' ';
        out += c;
    }
    return out;
}

// A value of a Formatted column, taken as it is: brackets and braces would otherwise
// name properties, and "(" after "$" or "!" would make a WiX variable.
std::string formatted(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool variable = c == '(' && i > 0 && (text[i - 1] == '$' || text[i - 1] == '!');
        if (c == '[' || c == ']' || c == '{' || c == '}' || variable)
            out += std::string("[\\") + c + "]";
        else
            out += c;
    }
    return attribute(out);
}

struct Folder {
    std::map<std::string, Folder> folders;  // by lower-case name
    std::string name, path;
    std::vector<const PackageFile*> files;
    bool empty = false;
};

}  // namespace

ServiceRegistration serviceRegistration(const Block& block) {
    // A later record with the same key replaces an earlier one, as the launcher reads them.
    std::map<int32_t, std::string> strings;
    for (const auto& [key, value] : block.strings) strings[key] = value;
    std::map<int32_t, std::u16string> messages;
    for (const MessageRecord& m : block.messages) messages[m.key] = m.text;
    ServiceRegistration service;
    service.name = latin1ToUtf8(strings[ServiceName]);
    const std::string& shown = strings[ServiceDisplayName];
    service.displayName = latin1ToUtf8(shown.empty() ? strings[ServiceName] : shown);
    utf16ToUtf8(messages[MessageServiceDescription], service.description);
    // The account as /install registers it: no password, and interactive only as LocalSystem.
    ServiceAccount account = serviceAccount(strings[RunAsAccount].empty() ? "LocalSystem" : strings[RunAsAccount],
                                            strings[ServiceName]);
    if (registersAccount(account))
        service.account = latin1ToUtf8(std::string(account.prefix) + std::string(account.name));
    service.type = serviceTypeFor(account, true);
    service.configuresAccess =
        !strings[ServiceControllers].empty() || !strings[ServicePrivileges].empty() || !strings[ServiceSidType].empty();
    service.startType = strings[LauncherType] == "4" ? serviceAutoStart : serviceDemandStart;
    const std::string& names = strings[ServiceDependencies];
    for (size_t start = 0; start <= names.size();) {
        size_t end = std::min(names.find(',', start), names.size());
        if (end > start) service.dependencies.push_back(latin1ToUtf8(names.substr(start, end - start)));
        start = end + 1;
    }
    return service;
}

std::string productCode(const PackageSettings& settings) {
    return nameGuid(settings.upgradeCode, "product:" + settings.version);
}

std::string wixSource(const PackageSettings& settings, const ServiceRegistration& service,
                      const std::vector<PackageFile>& files, const std::vector<std::string>& emptyFolders,
                      const std::string& descriptorName) {
    Folder top;
    std::string launcherPath;
    for (const PackageFile& file : files)
        if (file.launcher) launcherPath = file.path;
    auto folderFor = [&](const std::vector<std::string>& steps, size_t count) {
        Folder* folder = &top;
        std::string path;
        for (size_t i = 0; i < count; ++i) {
            path += (path.empty() ? "" : "\\") + steps[i];
            Folder& next = folder->folders[lower(steps[i])];
            next.name = steps[i];
            next.path = path;
            folder = &next;
        }
        return folder;
    };
    for (const PackageFile& file : files) {
        std::vector<std::string> steps = splitPath(file.path);
        folderFor(steps, steps.size() - 1)->files.push_back(&file);
    }
    for (const std::string& path : emptyFolders) {
        std::vector<std::string> steps = splitPath(path);
        folderFor(steps, steps.size())->empty = true;
    }

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += "<!-- Written by tarvo-pack msi from " + commentText(descriptorName) + ". To build it with the WiX toolset 3:\n";
    out += "     candle -arch x64 -dSourceRoot=ROOT -dLauncherSource=LAUNCHER.exe FILE.wxs && light FILE.wixobj\n";
    out += "     ROOT is the descriptor's package.root, LAUNCHER.exe the launcher packed from the descriptor. -->\n";
    out += "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n";
    out += "  <Product Id=\"" + productCode(settings) + "\" Name=\"" + attribute(settings.product) + "\" Manufacturer=\"" +
           attribute(settings.manufacturer) + "\" Version=\"" + settings.version + "\" Language=\"1033\" UpgradeCode=\"" +
           settings.upgradeCode + "\">\n";
    out += "    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perMachine\" />\n";
    out += "    <MajorUpgrade DowngradeErrorMessage=\"A newer version of [ProductName] is already installed.\" />\n";
    out += "    <Media Id=\"1\" Cabinet=\"files.cab\" EmbedCab=\"yes\" />\n";
    // The account the service runs under, and the password of a user account, which the
    // installer's log never shows. A user account is refused without one.
    out += "    <Property Id=\"SERVICEACCOUNT\" Value=\"" +
           attribute(service.account.empty() ? "LocalSystem" : service.account) + "\" />\n";
    out += "    <Property Id=\"MsiHiddenProperties\" Value=\"SERVICEPASSWORD\" />\n";
    out += "    <Condition Message=\"SERVICEACCOUNT names a user account, which needs its password: give it as "
           "SERVICEPASSWORD=... on msiexec's command line.\">" +
           attribute("Installed OR SERVICEPASSWORD OR SERVICEACCOUNT~=\"LocalSystem\" OR SERVICEACCOUNT~<<\"NT "
                     "AUTHORITY\\\" OR SERVICEACCOUNT~<<\"NT SERVICE\\\" OR SERVICEACCOUNT>>\"$\"") +
           "</Condition>\n";
    // Windows refuses an interactive service under any account but LocalSystem.
    if (service.type & serviceInteractive)
        out += "    <Condition Message=\"This package registers an interactive service, which runs as LocalSystem only: "
               "leave SERVICEACCOUNT out.\">" +
               attribute("Installed OR SERVICEACCOUNT~=\"LocalSystem\"") + "</Condition>\n";

    std::vector<std::string> components;
    // Every folder is removed at uninstall once empty, also one that holds only folders
    // (Wine's installer leaves those behind otherwise).
    auto removeFolder = [&](const Folder& folder, const std::string& indent) {
        out += indent + "<RemoveFolder Id=\"" + identifier('r', folder.path) + "\" On=\"uninstall\" />\n";
    };
    std::function<void(const Folder&, const std::string&)> writeFolder = [&](const Folder& folder,
                                                                            const std::string& indent) {
        if (folder.files.empty()) {
            std::string id = identifier('c', folder.path + "\\");
            components.push_back(id);
            out += indent + "<Component Id=\"" + id + "\" Guid=\"" +
                   nameGuid(settings.upgradeCode, "folder:" + lower(folder.path)) + "\" Win64=\"yes\">\n";
            if (folder.empty) out += indent + "  <CreateFolder />\n";
            removeFolder(folder, indent + "  ");
            out += indent + "</Component>\n";
        }
        for (const PackageFile* file : folder.files) {
            std::string id = identifier('c', file->path);
            std::string name = file->path.substr(file->path.rfind('\\') + 1);
            components.push_back(id);
            out += indent + "<Component Id=\"" + id + "\" Guid=\"" +
                   nameGuid(settings.upgradeCode, "component:" + lower(file->path)) + "\" Win64=\"yes\">\n";
            std::string source = file->launcher ? "$(var.LauncherSource)"
                                                : "$(var.SourceRoot)/" + attribute(file->source.generic_string());
            out += indent + "  <File Id=\"" + identifier('f', file->path) + "\" Name=\"" + attribute(name) +
                   "\" Source=\"" + source + "\" KeyPath=\"yes\" />\n";
            if (file == folder.files.front()) removeFolder(folder, indent + "  ");
            if (file->launcher) {
                // The registration /install makes, through the installer's service tables:
                // started at install, stopped (so the application ends in order) at
                // upgrade and uninstall, removed at uninstall.
                out += indent + "  <ServiceInstall Id=\"Service\" Name=\"" + formatted(service.name) +
                       "\" DisplayName=\"" + formatted(service.displayName) + "\"";
                if (!service.description.empty()) out += " Description=\"" + formatted(service.description) + "\"";
                out += std::string(" Type=\"ownProcess\" Interactive=\"") +
                       ((service.type & serviceInteractive) ? "yes" : "no") + "\" Start=\"" +
                       (service.startType == serviceAutoStart ? "auto" : "demand") +
                       "\" ErrorControl=\"normal\" Vital=\"yes\"";
                // SERVICEACCOUNT and SERVICEPASSWORD, given on msiexec's command line.
                out += " Account=\"[SERVICEACCOUNT]\" Password=\"[SERVICEPASSWORD]\"";
                if (service.dependencies.empty()) {
                    out += " />\n";
                } else {
                    out += ">\n";
                    for (const std::string& dependency : service.dependencies)
                        out += indent + "    <ServiceDependency Id=\"" + formatted(dependency) + "\" />\n";
                    out += indent + "  </ServiceInstall>\n";
                }
                out += indent + "  <ServiceControl Id=\"ServiceControl\" Name=\"" + formatted(service.name) +
                       "\" Start=\"install\" Stop=\"both\" Remove=\"uninstall\" Wait=\"yes\" />\n";
            }
            out += indent + "</Component>\n";
        }
        for (const auto& [key, child] : folder.folders) {
            out += indent + "<Directory Id=\"" + identifier('d', child.path) + "\" Name=\"" + attribute(child.name) +
                   "\">\n";
            writeFolder(child, indent + "  ");
            out += indent + "</Directory>\n";
        }
    };
    out += "    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">\n";
    out += "      <Directory Id=\"ProgramFiles64Folder\">\n";
    out += "        <Directory Id=\"INSTALLDIR\" Name=\"" + attribute(settings.installFolder) + "\">\n";
    writeFolder(top, "          ");
    out += "        </Directory>\n      </Directory>\n    </Directory>\n";
    // Once the service exists, and before it starts, the launcher grants a user account the right to log on as
    // a service and sets the controllers and the token, as /install does; run as
    // LocalSystem, and a failure rolls the installation back.
    out += "    <CustomAction Id=\"ConfigureAccess\" FileKey=\"" + identifier('f', launcherPath) +
           "\" ExeCommand=\"/configure-access\" Execute=\"deferred\" Impersonate=\"no\" Return=\"check\" />\n";
    // Between InstallServices (5800) and StartServices (5900), by number: wixl misplaces
    // an action given Before or After, and the major upgrade's removal with it.
    out += "    <InstallExecuteSequence>\n      <Custom Action=\"ConfigureAccess\" Sequence=\"5850\">" +
           attribute(service.configuresAccess ? "NOT REMOVE~=\"ALL\"" : "NOT REMOVE~=\"ALL\" AND SERVICEPASSWORD") +
           "</Custom>\n    </InstallExecuteSequence>\n";
    out += "    <Feature Id=\"Complete\" Level=\"1\">\n";
    for (const std::string& id : components) out += "      <ComponentRef Id=\"" + id + "\" />\n";
    out += "    </Feature>\n  </Product>\n</Wix>\n";
    return out;
}

}  // namespace tarvo::pack

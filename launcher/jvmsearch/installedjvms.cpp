#include "installedjvms.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "javaexe.h"
#include "log.h"
#include "owners.h"
#include "paths.h"
#include "searchreport.h"
#include "registryjvms.h"
#include "textbuf.h"

namespace {

// One installer's key: a subkey per installed version, and below it (at one of the
// levels, tried in order) the value that names the Java home.
struct InstalledLayout {
    const char* key;
    const char* value;
    const char* levels[3];
};

// The MSI installers built from the Temurin sources write <version>\<vm>\MSI; the
// oldest ones wrote <version>\MSI. Their "JavaHome" is a feature flag, not a path.
const InstalledLayout installedLayouts[] = {
    {"SOFTWARE\\JavaSoft\\JDK", "JavaHome", {""}},
    {"SOFTWARE\\JavaSoft\\JRE", "JavaHome", {""}},
    {"SOFTWARE\\Eclipse Adoptium\\JDK", "Path", {"hotspot\\MSI", "openj9\\MSI", "MSI"}},
    {"SOFTWARE\\Eclipse Adoptium\\JRE", "Path", {"hotspot\\MSI", "openj9\\MSI", "MSI"}},
    {"SOFTWARE\\AdoptOpenJDK\\JDK", "Path", {"hotspot\\MSI", "openj9\\MSI", "MSI"}},
    {"SOFTWARE\\AdoptOpenJDK\\JRE", "Path", {"hotspot\\MSI", "openj9\\MSI", "MSI"}},
    {"SOFTWARE\\Eclipse Foundation\\JDK", "Path", {"hotspot\\MSI", "openj9\\MSI", "MSI"}},
    {"SOFTWARE\\Eclipse Foundation\\JRE", "Path", {"hotspot\\MSI", "openj9\\MSI", "MSI"}},
    {"SOFTWARE\\Microsoft\\JDK", "Path", {"hotspot\\MSI"}},
    {"SOFTWARE\\Semeru\\JDK", "Path", {"openj9\\MSI"}},
    {"SOFTWARE\\Semeru\\JRE", "Path", {"openj9\\MSI"}},
    {"SOFTWARE\\Azul Systems\\Zulu", "InstallationPath", {""}},
    {"SOFTWARE\\BellSoft\\Liberica", "InstallationPath", {""}},
};

struct Root {
    HKEY key;
    const wchar_t* name;
};
const Root installedRoots[] = {{HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE"}, {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER"}};

// The JVM library of the configured type (server without one) in the bin directory of
// the executable findJavaExe chose, where the loader will look: a home whose
// uninstaller left its key behind has none.
bool hasJvmLibrary(const char* javaExe) {
    char vmType[settingSize(PreferredVmType)];
    readSetting<PreferredVmType>(vmType);
    const char* slash = std::strrchr(javaExe, '\\');
    char library[textBufferSize];
    if (!slash || !formatText(library, sizeof library, "%.*s\\%s\\jvm.dll", static_cast<int>(slash - javaExe), javaExe,
                              vmType[0] ? vmType : "server")) {
        logMessage(L"no room for the JVM library path of %S", javaExe);
        return false;
    }
    if (fileExists(library)) return true;
    logMessage(L"no %S", library);
    reportSearchStep(SearchEvent::Candidate, javaExe, "", "no JVM library of the configured type");
    return false;
}

// The best candidate so far: the first verified one, then only a newer one.
struct Best {
    char* javaExe;
    char* version;
    size_t versionSize;
    const VersionRange& range;
    bool found = false;

    void offer(const char* home) {
        char candidate[textBufferSize];
        char candidateVersion[textBufferSize];
        if (!findJavaExe(home, candidate) || !hasJvmLibrary(candidate)) return;
        if (!checkJavaExe(candidate, candidateVersion, std::min(versionSize, textBufferSize), range, false)) return;
        if (found && !isNewerVersion(candidateVersion, version)) return;
        copyText(javaExe, textBufferSize, candidate);
        copyText(version, versionSize, candidateVersion);
        found = true;
    }
};

// The home in `value` of one version key: installers write it with a trailing
// backslash, which the executable's path must not repeat.
void offerVersionKey(HKEY layoutKey, const Root& root, const InstalledLayout& layout, const std::string& name,
                     Best& best) {
    for (const char* level : layout.levels) {
        if (!level) break;
        char versionKey[textBufferSize];
        if (!formatText(versionKey, sizeof versionKey, level[0] ? "%s\\%s" : "%s", name.c_str(), level)) {
            logMessage(L"%s\\%S: version key name too long, skipped", root.name, layout.key);
            continue;
        }
        char home[textBufferSize];
        if (!readRegistryText(layoutKey, versionKey, layout.value, home, sizeof home)) {
            logMessage(L"%s\\%S\\%S: no %S", root.name, layout.key, versionKey, layout.value);
            continue;
        }
        size_t length = std::strlen(home);
        while (length > 0 && home[length - 1] == '\\') home[--length] = 0;
        logMessage(L"%s\\%S\\%S: %S", root.name, layout.key, versionKey, home);
        if (length > 0) best.offer(home);
    }
}

}  // namespace

bool findInstalledJvm(char* javaExe, char* version, size_t versionSize, const VersionRange& range) {
    // Key 165 admits only runtimes the product's own installers placed; no vendor's is one.
    if (getConfigInt(OwnJresOnly) != 0) {
        logMessage(L"own JREs only: installed JVMs not searched");
        return false;
    }
    Best best{javaExe, version, versionSize, range};
    for (const Root& root : installedRoots) {
        for (const InstalledLayout& layout : installedLayouts) {
            RegistryKey key;
            if (RegOpenKeyExA(root.key, layout.key, 0, KEY_READ | KEY_WOW64_64KEY, key.out()) != ERROR_SUCCESS) {
                logMessage(L"%s\\%S: not present", root.name, layout.key);
                continue;
            }
            std::vector<std::string> names = subkeyNames(key.get(), layout.key);
            if (names.empty()) logMessage(L"%s\\%S: no version keys", root.name, layout.key);
            for (const std::string& name : names) offerVersionKey(key.get(), root, layout, name, best);
        }
    }
    if (best.found) logMessage(L"found installed %S %S", javaExe, version);
    return best.found;
}

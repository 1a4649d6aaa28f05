#include "unsafefolders.h"

#include <cstdio>
#include <cwchar>
#include <iterator>

#include "config.h"
#include "configkeys.h"
#include "environment.h"
#include "expand.h"
#include "folderrights.h"
#include "log.h"
#include "paths.h"

namespace {

struct Sid {
    alignas(DWORD) BYTE bytes[SECURITY_MAX_SID_SIZE];
    bool found = false;
    PSID get() { return found ? bytes : nullptr; }
};

Sid installingUser() {
    Sid sid;
    sid.found = processUserSid(sid.bytes);
    return sid;
}

Sid serviceAccount(const RegisteredAccount& account) {
    Sid sid;
    wchar_t name[sizeof RegisteredAccount::name], domain[256];
    DWORD size = sizeof sid.bytes, domainSize = 256;
    SID_NAME_USE use;
    sid.found = account.name[0] &&
                MultiByteToWideChar(CP_ACP, 0, account.name, -1, name, static_cast<int>(std::size(name))) &&
                LookupAccountNameW(nullptr, name, sid.bytes, &size, domain, &domainSize, &use);
    return sid;
}

void cutAtLastBackslash(wchar_t* path) {
    if (wchar_t* last = std::wcsrchr(path, L'\\')) *last = 0;
}

struct Check {
    Sid user;
    Sid service;
    bool safe = true;

    // A place that does not exist (yet) is passed over.
    void place(const wchar_t* path) {
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return;
        wchar_t who[256];
        const char* how = "";
        if (!pathWritableByOthers(path, user.get(), service.get(), who, std::size(who), &how)) return;
        safe = false;
        logError(L"unsafe folder %s: %s %S it", path, who, how);
        char shown[textBufferSize];
        bool lossy = false;
        toAnsiPath(path, shown, sizeof shown, &lossy);
        std::fputs("users may write ", stdout);
        std::fputs(shown, stdout);
        std::fputs(": they could replace what the service runs\n", stdout);
    }

    // A folder that does not exist yet is as safe as the nearest folder above it, where
    // whoever may write could create it first.
    void placeOrAncestor(const wchar_t* folder) {
        wchar_t path[textBufferSize];
        copyTextW(path, textBufferSize, folder);
        while (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
            wchar_t* last = std::wcsrchr(path, L'\\');
            if (!last || !last[1]) return;  // nothing above, or a root that does not exist
            // The root keeps its backslash: "C:" alone names the drive's current folder.
            last[last == path + 2 && path[1] == L':' ? 1 : 0] = 0;
        }
        place(path);
    }

    // A folder the service writes into: a link there would send the writes elsewhere.
    void written(const wchar_t* path) {
        DWORD attributes = GetFileAttributesW(path);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return place(path);
        safe = false;
        logError(L"unsafe folder %s: it is a link", path);
        char shown[textBufferSize];
        toAnsiPath(path, shown, sizeof shown, nullptr);
        std::fputs("a link stands at ", stdout);
        std::fputs(shown, stdout);
        std::fputs(": the service would write where it points\n", stdout);
    }

    void folderOf(wchar_t* file) {
        cutAtLastBackslash(file);
        place(file);
    }

    // The file a setting names, with what it names appended (empty: the file itself).
    void appended(wchar_t* path, const wchar_t* tail) {
        size_t length = std::wcslen(path);
        if (appendTextW(path, textBufferSize, tail)) place(path);
        path[length] = 0;
    }
};

}  // namespace

bool checkTrustedPlaces(const RegisteredAccount& account, const std::vector<std::wstring>& writable,
                        bool allowUnsafe) {
    Check check{installingUser(), serviceAccount(account)};
    wchar_t path[textBufferSize], exeFolder[textBufferSize];
    copyTextW(exeFolder, textBufferSize, getExePathW());
    check.folderOf(exeFolder);
    copyTextW(path, textBufferSize, getExePathW());
    path[std::wcslen(path) - 4] = 0;  // the name ends in ".exe"
    check.appended(path, L".vmoptions");
    copyTextW(path, textBufferSize, getExePathW());
    check.appended(path, L".vmoptions");
    wchar_t workingDirectory[textBufferSize];
    if (configuredWorkingDirectory(workingDirectory)) check.place(workingDirectory);
    wchar_t setting[textBufferSize];
    readSetting<ApplicationDirectory>(setting);
    if (getFullPathW(path, setting, false, true)) {
        size_t length = std::wcslen(path);
        if (length && path[length - 1] == L'\\') path[length - 1] = 0;
        // Checked even outside the folders above: whoever may create .zandorium there
        // chooses the Java home the service runs.
        if (std::wcscmp(path, exeFolder) != 0) check.placeOrAncestor(path);
        for (const wchar_t* name : {L"\\.zandorium", L"\\.zandorium\\pref_jre.cfg", L"\\.zandorium\\inst_jre.cfg"})
            check.appended(path, name);
    }
    for (const std::wstring& folder : writable) check.written(folder.c_str());
    if (!check.safe && !allowUnsafe)
        std::fputs("Not installed. Give the folders to administrators only, or install with /allow-unsafe-folders.\n",
                   stdout);
    std::fflush(stdout);
    return check.safe || allowUnsafe;
}

namespace {

void addFolder(std::vector<std::wstring>& folders, wchar_t* file) {
    cutAtLastBackslash(file);
    for (const std::wstring& known : folders)
        if (_wcsicmp(known.c_str(), file) == 0) return;
    folders.emplace_back(file);
}

// The folder of a redirect file, as the launcher hands its path to the Java side.
template <ConfigKey FileKey>
void addRedirectFolder(ConfigKey enabledKey, std::vector<std::wstring>& folders) {
    wchar_t setting[settingSize(FileKey)], path[textBufferSize];
    if (!getConfigFlag(enabledKey) || !readSetting<FileKey>(setting)) return;
    expandWString(setting, std::size(setting), false);
    if (setting[0] != L'$' && getFullPathW(path, setting, false, true)) addFolder(folders, path);
}

}  // namespace

void addLogFolders(std::vector<std::wstring>& folders) {
    addRedirectFolder<RedirectFile1>(RedirectFile1Enabled, folders);
    addRedirectFolder<RedirectFile2>(RedirectFile2Enabled, folders);
    wchar_t setting[settingSize(ConsoleLog)], path[textBufferSize];
    if (readSetting<ConsoleLog>(setting)) {
        expandWString(setting, std::size(setting), false);
        if (resolveSettingPath(path, setting)) addFolder(folders, path);
    }
}

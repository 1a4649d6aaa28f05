#include "unsafefolders.h"

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <utility>

#include "config.h"
#include "configkeys.h"
#include "environment.h"
#include "expand.h"
#include "folderrights.h"
#include "log.h"
#include "paths.h"
#include "syserror.h"

namespace {

AccountSid installingUser() {
    AccountSid sid;
    sid.found = processUserSid(sid.bytes);
    return sid;
}

AccountSid serviceAccount(const RegisteredAccount& account) {
    AccountSid sid;
    if (account.name[0]) lookUpAccount(account.name, sid);
    return sid;
}

void cutAtLastBackslash(wchar_t* path) {
    if (wchar_t* last = std::wcsrchr(path, L'\\')) *last = 0;
}

struct Check {
    AccountSid user;
    AccountSid service;
    std::vector<UnsafePlace> unsafe;

    // A place that does not exist (yet) is passed over.
    void place(const wchar_t* path) {
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return;
        wchar_t who[400];
        const char* how = "";
        if (!pathWritableByOthers(path, user.get(), service.get(), who, std::size(who), &how)) return;
        logError(L"unsafe folder %s: %s %S it", path, who, how);
        unsafe.push_back({path, who, how});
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
        logError(L"unsafe folder %s: it is a link", path);
        unsafe.push_back({path, L"", "", true});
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

void addFolder(std::vector<std::wstring>& folders, wchar_t* file) {
    cutAtLastBackslash(file);
    for (const std::wstring& known : folders)
        if (_wcsicmp(known.c_str(), file) == 0) return;
    folders.emplace_back(file);
}

}  // namespace

bool redirectFilePath(bool standardOutput, wchar_t* path) {
    wchar_t setting[textBufferSize];
    path[0] = 0;
    bool read = standardOutput ? getConfigFlag(RedirectFile2Enabled) && readSetting<RedirectFile2>(setting)
                               : getConfigFlag(RedirectFile1Enabled) && readSetting<RedirectFile1>(setting);
    if (!read) return false;
    expandWString(setting, std::size(setting), false);
    return setting[0] != L'$' && getFullPathW(path, setting, false, true);
}

void addLogFolders(std::vector<std::wstring>& folders) {
    wchar_t path[textBufferSize], setting[settingSize(ConsoleLog)];
    for (bool standardOutput : {false, true})
        if (redirectFilePath(standardOutput, path)) addFolder(folders, path);
    if (readSetting<ConsoleLog>(setting)) {
        expandWString(setting, std::size(setting), false);
        if (resolveSettingPath(path, setting)) addFolder(folders, path);
    }
}

std::vector<UnsafePlace> findUnsafePlaces(const RegisteredAccount& account, const std::vector<std::wstring>& writable) {
    Check check{installingUser(), serviceAccount(account), {}};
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
    // The folders the service writes into: a link planted there would redirect a write.
    std::vector<std::wstring> written = writable;
    addLogFolders(written);
    for (const std::wstring& folder : written) check.written(folder.c_str());
    return std::move(check.unsafe);
}

bool checkTrustedPlaces(const RegisteredAccount& account, const std::vector<std::wstring>& writable,
                        bool allowUnsafe) {
    std::vector<UnsafePlace> unsafe = findUnsafePlaces(account, writable);
    for (const UnsafePlace& place : unsafe) {
        char shown[textBufferSize];
        bool lossy = false;
        toAnsiPath(place.path.c_str(), shown, sizeof shown, &lossy);
        std::fputs(place.link ? "a link stands at " : "users may write ", stdout);
        std::fputs(shown, stdout);
        std::fputs(place.link ? ": the service would write where it points\n"
                              : ": they could replace what the service runs\n",
                   stdout);
    }
    if (!unsafe.empty() && !allowUnsafe)
        std::fputs("Not installed. Give the folders to administrators only, or install with /allow-unsafe-folders.\n",
                   stdout);
    std::fflush(stdout);
    return unsafe.empty() || allowUnsafe;
}

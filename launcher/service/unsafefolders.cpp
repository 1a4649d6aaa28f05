#include "unsafefolders.h"

#include <aclapi.h>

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
#include "syserror.h"

namespace {

struct Sid {
    alignas(DWORD) BYTE bytes[SECURITY_MAX_SID_SIZE];
    bool found = false;
    PSID get() { return found ? bytes : nullptr; }
};

Sid installingUser() {
    Sid sid;
    UniqueHandle token;
    alignas(DWORD) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    sid.found = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out()) &&
                GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &needed) &&
                CopySid(sizeof sid.bytes, sid.bytes, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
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
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD error = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, nullptr, nullptr, &descriptor);
        wchar_t who[400];
        const char* how = "";
        bool unsafe = error != ERROR_SUCCESS;
        if (unsafe) formatTextW(who, std::size(who), L"(rights not readable, error %S)", systemError(error).text);
        else
            unsafe = writableByOthers(descriptor, user.get(), service.get(), who, std::size(who), &how);
        LocalFree(descriptor);
        if (!unsafe) return;
        safe = false;
        logError(L"unsafe folder %s: %s %S it", path, who, how);
        char shown[textBufferSize];
        bool lossy = false;
        toAnsiPath(path, shown, sizeof shown, &lossy);
        std::fputs("users may write ", stdout);
        std::fputs(shown, stdout);
        std::fputs(": they could replace what the service runs\n", stdout);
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

// The folder of a redirect file, as the launcher hands its path to the Java side.
template <ConfigKey FileKey>
void redirectFolder(ConfigKey enabledKey, Check& check) {
    wchar_t setting[settingSize(FileKey)], path[textBufferSize];
    if (!getConfigFlag(enabledKey) || !readSetting<FileKey>(setting)) return;
    expandWString(setting, std::size(setting), false);
    if (setting[0] != L'$' && getFullPathW(path, setting, false, true)) check.folderOf(path);
}

}  // namespace

bool checkTrustedPlaces(const RegisteredAccount& account, const std::vector<std::wstring>& writable,
                        bool allowUnsafe) {
    Check check{installingUser(), serviceAccount(account)};
    wchar_t path[textBufferSize];
    copyTextW(path, textBufferSize, getExePathW());
    check.folderOf(path);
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
        for (const wchar_t* name : {L"\\.zandorium", L"\\.zandorium\\pref_jre.cfg", L"\\.zandorium\\inst_jre.cfg"})
            check.appended(path, name);
    }
    // The folders the service writes into: a link planted there would redirect a write.
    redirectFolder<RedirectFile1>(RedirectFile1Enabled, check);
    redirectFolder<RedirectFile2>(RedirectFile2Enabled, check);
    if (readSetting<ConsoleLog>(setting)) {
        expandWString(setting, textBufferSize, false);
        if (resolveSettingPath(path, setting)) check.folderOf(path);
    }
    for (const std::wstring& folder : writable) check.place(folder.c_str());
    if (!check.safe && !allowUnsafe)
        std::fputs("Not installed. Give the folders to administrators only, or install with /allow-unsafe-folders.\n",
                   stdout);
    std::fflush(stdout);
    return check.safe || allowUnsafe;
}

/*
 * Checks, before installation, the places the service reads from or writes into and gathers those
 * that accounts other than administrators could change. Check holds the installing user's and the
 * service account's SIDs and gives them to writableByOthers for each existing place, adding a
 * failure as an UnsafePlace. findUnsafePlaces builds the paths in a fixed order from the
 * launcher's path and its settings, and checkTrustedPlaces prints the result and decides whether
 * installation may go on.
 */
#include "unsafefolders.h"

#include <aclapi.h>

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

namespace {

AccountSid installingUser() {
    AccountSid sid;
    UniqueHandle token;
    // Room for TOKEN_USER and the largest SID it can point to; aligned for the structure's fields.
    alignas(DWORD) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    // Short-circuits at the first failing call, leaving found false.
    sid.found = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out()) &&
                GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &needed) &&
                CopySid(sizeof sid.bytes, sid.bytes, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    return sid;
}

AccountSid serviceAccount(const RegisteredAccount& account) {
    AccountSid sid;
    // An empty name leaves the SID not found.
    if (account.name[0]) lookUpAccount(account.name, sid);
    return sid;
}

void cutAtLastBackslash(wchar_t* path) {
    // A path without a backslash stays as it is, so the place itself is checked.
    if (wchar_t* last = std::wcsrchr(path, L'\\')) *last = 0;
}

struct Check {
    AccountSid user;
    AccountSid service;
    std::vector<UnsafePlace> unsafe;

    // A place that does not exist (yet) is passed over.
    void place(const wchar_t* path) {
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD error = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, nullptr, nullptr, &descriptor);
        wchar_t who[256];
        const char* how = "";
        // Rights that cannot be read count as unsafe, with the error in place of an account.
        bool isUnsafe = error != ERROR_SUCCESS;
        if (isUnsafe)
            formatTextW(who, std::size(who), L"(rights not readable, error %d)", static_cast<int>(error));
        else
            isUnsafe = writableByOthers(descriptor, user.get(), service.get(), who, std::size(who), &how);
        // Freed on both paths; after a failed read the pointer is still null.
        LocalFree(descriptor);
        if (!isUnsafe) return;
        logError(L"unsafe folder %s: %s %S it", path, who, how);
        unsafe.push_back({path, who, how});
    }

    void folderOf(wchar_t* file) {
        // Cuts the buffer in place: "C:\app\out.log" becomes "C:\app".
        cutAtLastBackslash(file);
        place(file);
    }

    // The file a setting names, with what it names appended (empty: the file itself).
    void appended(wchar_t* path, const wchar_t* tail) {
        size_t length = std::wcslen(path);
        // A tail that does not fit skips the place; the cut-back below lets the caller append
        // another tail to the same base.
        if (appendTextW(path, textBufferSize, tail)) place(path);
        path[length] = 0;
    }
};

// The folder of a redirect file.
void redirectFolder(bool standardOutput, Check& check) {
    wchar_t path[textBufferSize];
    if (redirectFilePath(standardOutput, path)) check.folderOf(path);
}

}  // namespace

bool redirectFilePath(bool standardOutput, wchar_t* path) {
    wchar_t setting[textBufferSize];
    // Cleared first, so a false return leaves an empty path.
    path[0] = 0;
    bool read = standardOutput ? getConfigFlag(RedirectFile2Enabled) && readSetting<RedirectFile2>(setting)
                               : getConfigFlag(RedirectFile1Enabled) && readSetting<RedirectFile1>(setting);
    if (!read) return false;
    expandWString(setting, std::size(setting), false);
    // A leading '$' left after expansion is a variable the Java side expands itself.
    return setting[0] != L'$' && getFullPathW(path, setting, false, true);
}

std::vector<UnsafePlace> findUnsafePlaces(const RegisteredAccount& account, const std::vector<std::wstring>& writable) {
    Check check{installingUser(), serviceAccount(account), {}};
    wchar_t path[textBufferSize];
    copyTextW(path, textBufferSize, getExePathW());
    check.folderOf(path);
    copyTextW(path, textBufferSize, getExePathW());
    // "C:\app\launcher.exe" gives "C:\app\launcher.vmoptions" here and
    // "C:\app\launcher.exe.vmoptions" below.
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
        // Drops a trailing backslash so the appended names, which start with one, do not double
        // it.
        if (length && path[length - 1] == L'\\') path[length - 1] = 0;
        for (const wchar_t* name : {L"\\.zandorium", L"\\.zandorium\\pref_jre.cfg", L"\\.zandorium\\inst_jre.cfg"})
            check.appended(path, name);
    }
    // The folders the service writes into: a link planted there would redirect a write.
    redirectFolder(false, check);
    redirectFolder(true, check);
    if (readSetting<ConsoleLog>(setting)) {
        expandWString(setting, textBufferSize, false);
        if (resolveSettingPath(path, setting)) check.folderOf(path);
    }
    for (const std::wstring& folder : writable) check.place(folder.c_str());
    return std::move(check.unsafe);
}

bool checkTrustedPlaces(const RegisteredAccount& account, const std::vector<std::wstring>& writable,
                        bool allowUnsafe) {
    std::vector<UnsafePlace> unsafe = findUnsafePlaces(account, writable);
    for (const UnsafePlace& place : unsafe) {
        char shown[textBufferSize];
        bool lossy = false;
        // A path that loses characters in the ANSI code page is printed as converted.
        toAnsiPath(place.path.c_str(), shown, sizeof shown, &lossy);
        std::fputs("users may write ", stdout);
        std::fputs(shown, stdout);
        std::fputs(": they could replace what the service runs\n", stdout);
    }
    if (!unsafe.empty() && !allowUnsafe)
        std::fputs("Not installed. Give the folders to administrators only, or install with /allow-unsafe-folders.\n",
                   stdout);
    std::fflush(stdout);
    // With allowUnsafe the places are still printed, and each was logged as an error in place().
    return unsafe.empty() || allowUnsafe;
}

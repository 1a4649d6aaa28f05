#include "serviceaccess.h"

#include <aclapi.h>

#include <cstring>
#include <cwchar>
#include <iterator>

#include "config.h"
#include "environment.h"
#include "log.h"
#include "paths.h"

namespace {

// Modify: read, write, run and delete, what a service needs on its logs and data, and
// less than full control (no changing the rights or the owner).
constexpr DWORD modifyRights = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

// Where the folders of an absolute path begin: behind "C:\" or "\\server\share\".
size_t rootLength(const wchar_t* path) {
    if (path[0] == L'\\' && path[1] == L'\\') {
        const wchar_t* p = path + 2;
        for (int separators = 0; *p && separators < 2; ++p)
            if (*p == L'\\') ++separators;
        return static_cast<size_t>(p - path);
    }
    return path[0] && path[1] == L':' && path[2] == L'\\' ? 3 : 0;
}

// `folder` made absolute below `base` into `full`; false when it would lie anywhere
// else (an absolute path, a drive, a stream or ".." that climbs out).
bool folderBelow(const wchar_t* base, const wchar_t* folder, wchar_t* full) {
    if (folder[0] == L'\\' || folder[0] == L'/' || std::wcschr(folder, L':')) return false;
    wchar_t joined[textBufferSize];
    if (!formatTextW(joined, textBufferSize, L"%s\\%s", base, folder)) return false;
    DWORD n = GetFullPathNameW(joined, textBufferSize, full, nullptr);
    if (n == 0 || n >= textBufferSize) return false;
    while (n > 0 && full[n - 1] == L'\\') full[--n] = 0;
    size_t b = std::wcslen(base);
    while (b > 0 && base[b - 1] == L'\\') --b;
    return n > b + 1 && _wcsnicmp(full, base, b) == 0 && full[b] == L'\\';
}

// Creates `path` and every missing folder above it; 0 or the Windows error. A file of
// the folder's name is an error too.
DWORD createFolders(wchar_t* path) {
    for (wchar_t* p = path + rootLength(path);; ++p) {
        if (*p && *p != L'\\') continue;
        wchar_t kept = *p;
        *p = 0;
        DWORD attributes = GetFileAttributesW(path);
        DWORD error = 0;
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (CreateDirectoryW(path, nullptr))
                logMessage(L"created folder %s", path);
            else
                error = GetLastError();
        } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            error = ERROR_ALREADY_EXISTS;
        }
        *p = kept;
        if (error || !kept) return error;
    }
}

// For the failure lines, which are 8-bit.
void shown(const wchar_t* path, char (&out)[textBufferSize]) { toAnsiPath(path, out, sizeof out, nullptr); }

}  // namespace

bool readServiceAccount(const char* service, RegisteredAccount& out, char (&failure)[failureLineSize]) {
    char word[settingSize(RunAsAccount)];
    readSetting<RunAsAccount>(word);
    out.account = serviceAccount(word[0] ? word : "LocalSystem", service);
    out.name[0] = 0;
    if (out.account.kind == ServiceAccountKind::Unknown) {
        formatText(failure, sizeof failure, "Unknown account '%s'.\n", word);
        return false;
    }
    if (!registersAccount(out.account)) return true;
    // "NT AUTHORITY\\" is the longest prefix and the name is the service name or the setting.
    static_assert(sizeof out.name >= 13 + textBufferSize && settingSize(RunAsAccount) <= textBufferSize);
    std::memcpy(out.name, out.account.prefix.data(), out.account.prefix.size());
    std::memcpy(out.name + out.account.prefix.size(), out.account.name.data(), out.account.name.size());
    out.name[out.account.prefix.size() + out.account.name.size()] = 0;
    logMessage(L"service account %S", out.name);
    return true;
}

bool findAccount(const char* name, AccountSid& sid, char (&failure)[failureLineSize]) {
    DWORD error = lookUpAccount(name, sid);
    if (error) formatText(failure, sizeof failure, "Could not find account '%s'. Error code: %d\n", name, static_cast<int>(error));
    return error == 0;
}

bool readWritableFolders(std::vector<std::wstring>& folders, char (&failure)[failureLineSize]) {
    folders.clear();
    wchar_t list[settingSize(WritableFolders)];
    readSetting<WritableFolders>(list);
    if (!list[0]) return true;
    // Without one the service runs in the system's folder; nothing there is the application's.
    wchar_t base[textBufferSize];
    if (!configuredWorkingDirectory(base)) {
        copyText(failure, sizeof failure, "Writable folders need a working directory (launcher.working-directory).\n");
        return false;
    }
    for (wchar_t* item = list; item;) {
        wchar_t* end = std::wcschr(item, L';');
        if (end) *end++ = 0;
        wchar_t full[textBufferSize];
        if (*item) {
            if (!folderBelow(base, item, full)) {
                char name[textBufferSize];
                shown(item, name);
                formatText(failure, sizeof failure, "Folder '%s' lies outside the working directory.\n", name);
                return false;
            }
            folders.emplace_back(full);
        }
        item = end;
    }
    return true;
}

DWORD buildFolderAccess(const wchar_t* folder, PSID sid, FolderAccess& access) {
    DWORD error = GetNamedSecurityInfoW(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        &access.previous, nullptr, access.previousDescriptor.out());
    if (error) return error;
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = modifyRights;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    PACL granted = nullptr;
    error = SetEntriesInAclW(1, &entry, access.previous, &granted);
    access.granted.reset(granted);
    return error;
}

bool setUpWritableFolders(const RegisteredAccount& account, std::vector<std::wstring>& folders,
                          char (&failure)[failureLineSize]) {
    if (folders.empty()) return true;
    // The account first: a name that cannot be looked up leaves no folder behind.
    AccountSid sid;
    bool grant = registersAccount(account.account);
    if (grant && !findAccount(account.name, sid, failure)) return false;
    char folder[textBufferSize];
    for (std::wstring& path : folders) {
        if (DWORD error = createFolders(path.data())) {
            shown(path.c_str(), folder);
            formatText(failure, sizeof failure, "Could not create folder '%s'. Error code: %d\n", folder,
                       static_cast<int>(error));
            return false;
        }
        logMessage(L"writable folder %s", path.c_str());
    }
    if (!grant) {
        logMessage(L"LocalSystem needs no rights on the writable folders");
        return true;
    }
    // Every new access list is built before the first is applied.
    std::vector<FolderAccess> access(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
        if (DWORD error = buildFolderAccess(folders[i].c_str(), sid.get(), access[i])) {
            shown(folders[i].c_str(), folder);
            formatText(failure, sizeof failure, "Could not read the rights of folder '%s'. Error code: %d\n", folder,
                       static_cast<int>(error));
            return false;
        }
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        wchar_t* path = folders[i].data();
        // A folder without an access list lets every account in already.
        if (!access[i].previous) {
            logMessage(L"%s has no access list: every account may write it", path);
            continue;
        }
        DWORD error = SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            static_cast<PACL>(access[i].granted.get()), nullptr);
        if (error) {
            // The folders granted so far get their old rights back.
            for (size_t j = 0; j < i; ++j)
                if (access[j].previous)
                    SetNamedSecurityInfoW(folders[j].data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, access[j].previous, nullptr);
            shown(path, folder);
            formatText(failure, sizeof failure, "Could not grant '%s' modify rights on folder '%s'. Error code: %d\n",
                       account.name, folder, static_cast<int>(error));
            return false;
        }
        logMessage(L"granted %S modify rights on %s", account.name, path);
    }
    return true;
}

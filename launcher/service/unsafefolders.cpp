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

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The folder of a redirect file, as the launcher hands its path to the Java side.
template <ConfigKey FileKey>
void addRedirectFolder(ConfigKey enabledKey, std::vector<std::wstring>& places) {
    wchar_t setting[settingSize(FileKey)], path[textBufferSize];
    if (!getConfigFlag(enabledKey) || !readSetting<FileKey>(setting)) return;
    expandWString(setting, std::size(setting), false);
    if (setting[0] == L'$' || !getFullPathW(path, setting, false, true)) return;
    cutAtLastBackslash(path);
    places.emplace_back(path);
}

// Every place, as a full path; what does not exist yet is skipped when checked.
std::vector<std::wstring> trustedPlaces(const std::vector<std::wstring>& writable) {
    std::vector<std::wstring> places;
    wchar_t path[textBufferSize];
    copyTextW(path, textBufferSize, exeDirW());
    cutAtLastBackslash(path);
    places.emplace_back(path);
    wchar_t workingDirectory[textBufferSize];
    bool hasWorkingDirectory = configuredWorkingDirectory(workingDirectory);
    if (hasWorkingDirectory) places.emplace_back(workingDirectory);
    std::wstring exe = getExePathW();
    places.push_back(exe.substr(0, exe.size() - 4) + L".vmoptions");
    places.push_back(exe + L".vmoptions");
    wchar_t setting[textBufferSize];
    readSetting<ApplicationDirectory>(setting);
    if (getFullPathW(path, setting, false, true)) {
        std::wstring appDir = path;
        if (!appDir.empty() && appDir.back() == L'\\') appDir.pop_back();
        for (const wchar_t* name : {L"\\.zandorium", L"\\.zandorium\\pref_jre.cfg", L"\\.zandorium\\inst_jre.cfg"})
            places.push_back(appDir + name);
    }
    // The folders the service writes into: a link planted there would redirect a write.
    addRedirectFolder<RedirectFile1>(RedirectFile1Enabled, places);
    addRedirectFolder<RedirectFile2>(RedirectFile2Enabled, places);
    if (readSetting<ConsoleLog>(setting)) {
        expandWString(setting, textBufferSize, false);
        // Relative to the working directory, where the service runs.
        std::wstring full = isRelativePathW(setting) && hasWorkingDirectory
                                ? std::wstring(workingDirectory) + L"\\" + setting
                                : std::wstring(setting);
        places.push_back(full.substr(0, full.find_last_of(L'\\')));
    }
    places.insert(places.end(), writable.begin(), writable.end());
    return places;
}

}  // namespace

bool checkTrustedPlaces(const RegisteredAccount& account, const std::vector<std::wstring>& writable,
                        bool allowUnsafe) {
    Sid user = installingUser();
    Sid service = serviceAccount(account);
    bool safe = true;
    for (const std::wstring& place : trustedPlaces(writable)) {
        if (!exists(place.c_str())) continue;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD error = GetNamedSecurityInfoW(place.c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            nullptr, nullptr, &descriptor);
        wchar_t who[256];
        const char* how = "";
        bool unsafe = error != ERROR_SUCCESS;
        if (unsafe)
            formatTextW(who, std::size(who), L"(rights not readable, error %d)", static_cast<int>(error));
        else
            unsafe = writableByOthers(descriptor, user.get(), service.get(), who, std::size(who), &how);
        LocalFree(descriptor);
        if (!unsafe) continue;
        safe = false;
        logError(L"unsafe folder %s: %s %S it", place.c_str(), who, how);
        char shown[textBufferSize];
        bool lossy = false;
        toAnsiPath(place.c_str(), shown, sizeof shown, &lossy);
        std::printf("users may write %s: they could replace what the service runs\n", shown);
    }
    std::fflush(stdout);
    if (safe || allowUnsafe) return true;
    std::printf("Not installed. Give the folders to administrators only, or install with /allow-unsafe-folders.\n");
    std::fflush(stdout);
    return false;
}

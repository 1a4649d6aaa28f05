#include "logfolder.h"

#include <aclapi.h>

#include "config.h"
#include "folderrights.h"
#include "owners.h"
#include "textbuf.h"

bool untrustedLogFolder(const wchar_t* folder, wchar_t* why, size_t whySize) {
    DWORD attributes = GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        copyTextW(why, whySize, L"it is a link");
        return true;
    }
    PSID owner = nullptr;
    LocalMemory descriptor;
    DWORD error = GetNamedSecurityInfoW(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                        nullptr, descriptor.out());
    if (error != ERROR_SUCCESS || !owner) {
        formatTextW(why, whySize, L"its owner cannot be read (error %d)", static_cast<int>(error));
        return true;
    }
    if (ownedByThisAccount(owner)) return false;
    wchar_t name[256];
    accountName(owner, name, 256);
    formatTextW(why, whySize, L"it belongs to %s", name);
    return true;
}

void createLogFolders(const wchar_t* path) {
    wchar_t folder[textBufferSize];
    if (!copyTextW(folder, textBufferSize, path)) return;
    PrivateSecurity security;
    bool secured = false, built = false;
    for (wchar_t* p = folder + 1; *p; ++p) {
        if (*p != L'\\' || p[-1] == L':' || p[-1] == L'\\') continue;
        *p = 0;
        if (GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES) {
            if (!built) secured = buildPrivateSecurity(security);
            built = true;
            CreateDirectoryW(folder, secured ? &security.attributes : nullptr);
        }
        *p = L'\\';
    }
}

SECURITY_ATTRIBUTES* logFileSecurity(PrivateSecurity& storage) {
    if (getConfigFlag(LogsReadableByUsers)) return nullptr;
    return buildPrivateSecurity(storage) ? &storage.attributes : nullptr;
}

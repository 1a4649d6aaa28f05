// The system's random source (RtlGenRandom behind rand_s), declared only on request.
#define _CRT_RAND_S
#include <stdlib.h>

#include "privatefolder.h"

#include <initializer_list>

#include "log.h"
#include "owners.h"

namespace {

bool processUser(BYTE* sid, DWORD size) {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return false;
    alignas(DWORD) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &needed)) return false;
    return CopySid(size, sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != FALSE;
}

bool wellKnown(WELL_KNOWN_SID_TYPE type, BYTE* sid) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    return CreateWellKnownSid(type, nullptr, sid, &size) != FALSE;
}

template <typename C, typename Create>
bool createPrivate(const C* path, Create create) {
    PrivateSecurity security;
    if (!buildPrivateSecurity(security)) return false;
    return create(path, &security.attributes) != FALSE;
}

}  // namespace

bool buildPrivateSecurity(PrivateSecurity& s) {
    if (!processUser(s.user, sizeof s.user) || !wellKnown(WinLocalSystemSid, s.system) ||
        !wellKnown(WinBuiltinAdministratorsSid, s.administrators)) {
        logError(L"accounts for a private folder not found (%d)", static_cast<int>(GetLastError()));
        return false;
    }
    auto* acl = reinterpret_cast<ACL*>(s.acl);
    bool built = InitializeAcl(acl, sizeof s.acl, ACL_REVISION) != FALSE;
    for (BYTE* sid : {s.user, s.system, s.administrators})
        built = built && AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                               FILE_ALL_ACCESS, sid);
    built = built && InitializeSecurityDescriptor(&s.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&s.descriptor, TRUE, acl, FALSE) &&
            SetSecurityDescriptorControl(&s.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    if (!built) {
        logError(L"access list for a private folder not built (%d)", static_cast<int>(GetLastError()));
        return false;
    }
    s.attributes = {sizeof s.attributes, &s.descriptor, FALSE};
    return true;
}

bool secureRandom(unsigned& value) { return rand_s(&value) == 0; }

bool createPrivateDirectory(const char* path) {
    return createPrivate(path, [](const char* p, SECURITY_ATTRIBUTES* a) { return CreateDirectoryA(p, a); });
}

bool createPrivateDirectoryW(const wchar_t* path) {
    return createPrivate(path, [](const wchar_t* p, SECURITY_ATTRIBUTES* a) { return CreateDirectoryW(p, a); });
}

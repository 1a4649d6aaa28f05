#include "privatefolder.h"

#include <cpuid.h>

#include <initializer_list>

#include "log.h"
#include "owners.h"

// RtlGenRandom, the system's random source, under its exported name.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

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

}  // namespace

bool buildPrivateSecurity(PrivateSecurity& s) {
    if (!processUser(s.user, sizeof s.user)) {
        logError(L"accounts for a private folder not found (%d)", static_cast<int>(GetLastError()));
        return false;
    }
    return buildPrivateSecurityFor(s, s.user);
}

bool buildPrivateSecurityFor(PrivateSecurity& s, PSID user) {
    if ((user != s.user && !CopySid(sizeof s.user, s.user, user)) || !wellKnown(WinLocalSystemSid, s.system) ||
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

namespace {

// The processor's own random source: no library to load, which keeps advapi32.dll out
// of a start that only probes a temporary folder. Some processors answer all ones
// forever after a resume; that counts as no answer.
__attribute__((target("rdrnd"))) bool processorRandom(unsigned& value) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_RDRND)) return false;
    for (int attempt = 0; attempt < 10; ++attempt)
        if (__builtin_ia32_rdrand32_step(&value) && value != 0xFFFFFFFFu) return true;
    return false;
}

}  // namespace

bool secureRandom(unsigned& value) {
    return processorRandom(value) || SystemFunction036(&value, sizeof value) != FALSE;
}

bool createPrivateDirectory(const char* path) {
    PrivateSecurity security;
    return buildPrivateSecurity(security) && CreateDirectoryA(path, &security.attributes);
}

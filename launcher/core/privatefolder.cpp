#include "privatefolder.h"

#include <cpuid.h>

#include <initializer_list>
#include <vector>

#include "folderrights.h"
#include "log.h"
#include "owners.h"

// RtlGenRandom, the system's random source, under its exported name.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace {

bool wellKnown(WELL_KNOWN_SID_TYPE type, BYTE* sid) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    return CreateWellKnownSid(type, nullptr, sid, &size) != FALSE;
}

}  // namespace

bool buildPrivateSecurity(PrivateSecurity& s) {
    if (!processUserSid(s.user)) {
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

namespace {

// GetFileSecurityW, not GetNamedSecurityInfoW: kernelbase.dll has it, so a start that
// checks a kept file loads no further library.
bool readSecurity(const wchar_t* path, std::vector<BYTE>& descriptor) {
    constexpr SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    descriptor.resize(1024);
    if (GetFileSecurityW(path, wanted, descriptor.data(), static_cast<DWORD>(descriptor.size()), &needed)) return true;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    descriptor.resize(needed);
    return GetFileSecurityW(path, wanted, descriptor.data(), needed, &needed) != FALSE;
}

}  // namespace

bool isPrivatePlace(const wchar_t* path, bool folder) {
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        logError(L"%s refused: a link", path);
        return false;
    }
    if (((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) {
        logError(L"%s refused: not a %s", path, folder ? L"folder" : L"file");
        return false;
    }
    alignas(DWORD) BYTE user[SECURITY_MAX_SID_SIZE];
    std::vector<BYTE> descriptor;
    bool read = processUserSid(user) && readSecurity(path, descriptor);
    if (!read) {
        logError(L"%s refused: its rights cannot be read (%d)", path, static_cast<int>(GetLastError()));
        return false;
    }
    wchar_t who[256];
    const char* how = "";
    bool others = writableByOthers(descriptor.data(), user, nullptr, who, 256, &how);
    if (others) logError(L"%s refused: %s %S it", path, who, how);
    return !others;
}

bool openKeptPrivateFolder(const wchar_t* path) {
    PrivateSecurity security;
    if (!buildPrivateSecurity(security)) return false;
    if (CreateDirectoryW(path, &security.attributes)) return true;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return isPrivatePlace(path, true);
    logError(L"folder %s not created (%d)", path, static_cast<int>(error));
    return false;
}

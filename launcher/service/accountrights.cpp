#include "accountrights.h"

#include <ntsecapi.h>
#include <sddl.h>

#include <cstring>
#include <cwchar>
#include <iterator>

#include "log.h"
#include "owners.h"
#include "textbuf.h"

namespace {

wchar_t logonRight[] = L"SeServiceLogonRight";

}  // namespace

DWORD lookUpAccount(const char* name, AccountSid& sid) {
    sid.found = false;
    char full[textBufferSize];
    // LookupAccountNameW does not take "." for this machine; the Service Control Manager does.
    if (name[0] == '.' && name[1] == '\\') {
        char computer[MAX_COMPUTERNAME_LENGTH + 1];
        DWORD size = sizeof computer;
        if (!GetComputerNameA(computer, &size)) return GetLastError();
        formatText(full, sizeof full, "%s%s", computer, name + 1);
    } else {
        copyText(full, sizeof full, name);
    }
    wchar_t wide[textBufferSize], domain[256];
    DWORD sidSize = sizeof sid.bytes, domainSize = 256;
    SID_NAME_USE use;
    if (!MultiByteToWideChar(CP_ACP, 0, full, -1, wide, static_cast<int>(std::size(wide))) ||
        !LookupAccountNameW(nullptr, wide, sid.bytes, &sidSize, domain, &domainSize, &use))
        return GetLastError();
    sid.found = true;
    return 0;
}

DWORD lookUpAccountOrSid(const char* text, AccountSid& sid) {
    if (std::strncmp(text, "S-1-", 4) != 0) return lookUpAccount(text, sid);
    sid.found = false;
    LocalMemory converted;
    PSID parsed = nullptr;
    if (!ConvertStringSidToSidA(text, &parsed)) return GetLastError();
    converted.reset(parsed);
    if (!CopySid(sizeof sid.bytes, sid.bytes, parsed)) return GetLastError();
    sid.found = true;
    return 0;
}

int grantServiceLogon(const char* name, PSID sid, DWORD& error) {
    LSA_OBJECT_ATTRIBUTES attributes{};
    LsaPolicy policy;
    NTSTATUS status = LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT, policy.out());
    logMessage(L"LsaOpenPolicy: 0x%08x", static_cast<unsigned>(status));
    if (status) {
        error = LsaNtStatusToWinError(status);
        return -1;
    }
    LsaRights rights;
    ULONG count = 0;
    status = LsaEnumerateAccountRights(policy.get(), sid, rights.out(), &count);
    // An account that holds no right at all is "not found" (0xc0000034).
    logMessage(L"LsaEnumerateAccountRights %S: 0x%08x, %d rights", name, static_cast<unsigned>(status),
               static_cast<int>(status ? 0 : count));
    for (ULONG i = 0; status == 0 && i < count; ++i) {
        const LSA_UNICODE_STRING& right = rights.get()[i];
        if (right.Length == std::wcslen(logonRight) * sizeof(wchar_t) &&
            std::wmemcmp(right.Buffer, logonRight, std::wcslen(logonRight)) == 0) {
            logMessage(L"%S may log on as a service already", name);
            return 0;
        }
    }
    LSA_UNICODE_STRING right{static_cast<USHORT>(std::wcslen(logonRight) * sizeof(wchar_t)),
                             static_cast<USHORT>(sizeof logonRight), logonRight};
    status = LsaAddAccountRights(policy.get(), sid, &right, 1);
    logMessage(L"LsaAddAccountRights %S SeServiceLogonRight: 0x%08x", name, static_cast<unsigned>(status));
    if (status) {
        error = LsaNtStatusToWinError(status);
        return -1;
    }
    return 1;
}

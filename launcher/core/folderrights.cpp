#include "folderrights.h"

#include <algorithm>

#include "textbuf.h"

namespace {

// Rights that let the holder replace, add, remove or re-permit what lies here.
constexpr ACCESS_MASK changingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                       WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

bool isAccount(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// Service identities (NT SERVICE\..., TrustedInstaller among them) are S-1-5-80-...
bool isServiceSid(PSID sid) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
    return authority && std::equal(nt.Value, nt.Value + 6, authority->Value) && *GetSidSubAuthorityCount(sid) > 0 &&
           *GetSidSubAuthority(sid, 0) == SECURITY_SERVICE_ID_BASE_RID;
}

bool isTrusted(PSID sid, PSID trusted, PSID alsoTrusted) {
    return isAccount(sid, WinLocalSystemSid) || isAccount(sid, WinBuiltinAdministratorsSid) ||
           isAccount(sid, WinLocalServiceSid) || isAccount(sid, WinNetworkServiceSid) ||
           isAccount(sid, WinCreatorOwnerSid) || isServiceSid(sid) || (trusted && EqualSid(sid, trusted)) ||
           (alsoTrusted && EqualSid(sid, alsoTrusted));
}

void name(PSID sid, wchar_t* who, size_t size) {
    wchar_t account[256], domain[256];
    DWORD accountSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, account, &accountSize, domain, &domainSize, &use)) {
        copyTextW(who, size, account);
        return;
    }
    // Unknown to this machine: the SID itself, S-1-<authority>-<sub authorities>.
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
    formatTextW(who, size, L"S-1-%d", static_cast<int>(authority->Value[5]));
    for (UCHAR i = 0; i < *GetSidSubAuthorityCount(sid); ++i) {
        wchar_t part[16];
        formatTextW(part, 16, L"-%u", static_cast<unsigned>(*GetSidSubAuthority(sid, i)));
        appendTextW(who, size, part);
    }
}

}  // namespace

bool writableByOthers(PSECURITY_DESCRIPTOR descriptor, PSID trusted, PSID alsoTrusted, wchar_t* who, size_t whoSize,
                      const char** how) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner && !isTrusted(owner, trusted, alsoTrusted)) {
        name(owner, who, whoSize);
        *how = "owns";
        return true;
    }
    BOOL present = FALSE;
    ACL* acl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted)) return false;
    // No list at all lets everyone do everything.
    if (!present || !acl) {
        copyTextW(who, whoSize, L"Everyone");
        *how = "may write";
        return true;
    }
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(acl, i, &entry)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // Entries only handed down apply to what is created inside, not to this.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (allowed->Header.AceFlags & INHERIT_ONLY_ACE) ||
            !(allowed->Mask & changingRights))
            continue;
        PSID sid = &allowed->SidStart;
        if (isTrusted(sid, trusted, alsoTrusted)) continue;
        name(sid, who, whoSize);
        *how = "may write";
        return true;
    }
    return false;
}

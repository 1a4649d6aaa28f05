// Who an account name stands for, and the one right a service account needs that
// Windows does not give by itself: logging on as a service.
#pragma once
#include <windows.h>

// A SID as LookupAccountNameW fills it in.
struct AccountSid {
    alignas(DWORD) BYTE bytes[SECURITY_MAX_SID_SIZE];
    bool found = false;
    PSID get() const { return found ? const_cast<BYTE*>(bytes) : nullptr; }
};

// Looks up an 8-bit account name as the Service Control Manager is given it; ".\name"
// names an account of this machine. 0 or the Windows error.
DWORD lookUpAccount(const char* name, AccountSid& sid);

// A name or a SID string ("S-1-5-32-545"); 0 or the Windows error.
DWORD lookUpAccountOrSid(const char* text, AccountSid& sid);

// Makes sure the account holds SeServiceLogonRight; each call and its result is
// logged. 0 when it held it already, 1 when it was granted now; -1 with the Windows
// error in `error` when the policy could not be read or changed.
int grantServiceLogon(const char* name, PSID sid, DWORD& error);

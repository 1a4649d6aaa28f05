// Folders that only the creating account, SYSTEM and Administrators may touch, under
// names no other user can predict: where a service running as LocalSystem puts files
// it will later load, in a temporary folder every user may write to.
#pragma once
#include <windows.h>

#include <cstddef>

// A protected access list (nothing inherited from the parent) with full control for the
// process's own user, SYSTEM and Administrators, inherited by everything inside.
struct PrivateSecurity {
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
    alignas(DWORD) BYTE acl[512];
    alignas(DWORD) BYTE user[SECURITY_MAX_SID_SIZE];
    alignas(DWORD) BYTE system[SECURITY_MAX_SID_SIZE];
    alignas(DWORD) BYTE administrators[SECURITY_MAX_SID_SIZE];
};

// False (and logged) when the account or the list cannot be read or built.
bool buildPrivateSecurity(PrivateSecurity& security);
// The same list with `user` (a service's account) in place of the process's own user.
bool buildPrivateSecurityFor(PrivateSecurity& security, PSID user);

// A number from the processor's or the system's random source, for names no other user
// can guess.
bool secureRandom(unsigned& value);

// Creates `path` new with the private access list; false when it exists in any form
// (folder, file or link) or cannot be created.
bool createPrivateDirectory(const char* path);

// Whether a user who is not an administrator may change a file or folder: through an
// entry of its access list that allows writing, or as its owner (who may always rewrite
// the list). Decided from the security descriptor alone, so it can be built in memory.
#pragma once
#include <windows.h>

#include <cstddef>

// True when someone other than SYSTEM, Administrators, a service account, `trusted`
// (the installing administrator, the service's own account; either may be null) may
// change what `descriptor` guards. `who` then names that account or group (or its SID)
// and `how` says "may write" or "owns".
bool writableByOthers(PSECURITY_DESCRIPTOR descriptor, PSID trusted, PSID alsoTrusted, wchar_t* who, size_t whoSize,
                      const char** how);

// The same for the file or folder at `path`; rights that cannot be read count as
// unsafe (`who` then says why).
bool pathWritableByOthers(const wchar_t* path, PSID trusted, PSID alsoTrusted, wchar_t* who, size_t whoSize,
                          const char** how);

// The account's name, or its SID (S-1-...) when this machine does not know it.
void accountName(PSID sid, wchar_t* who, size_t whoSize);

// The account this process runs as; false when its token cannot be read.
bool processUserSid(BYTE (&sid)[SECURITY_MAX_SID_SIZE]);

// Whether `owner` is this process's account, the owner its token gives what it creates
// (Administrators for an elevated administrator), SYSTEM or Administrators: an owner
// no other user could have given an object.
bool ownedByThisAccount(PSID owner);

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

// What /install checks before it registers a service that may run as LocalSystem at
// boot: the places whose content the service trusts (the launcher's folder, the
// working directory, the VM options files, the JRE choice files of the application
// directory) and the folders it writes into. A user who is not an administrator and
// may change one of them could make the service run, or write, what they choose.
#pragma once
#include <string>
#include <vector>

#include "serviceaccess.h"

// A redirect file of the Java side (standard output or error) as the launcher hands its
// path on: expanded and made absolute; false when it is off, or names a path the Java
// side expands itself ("$...").
bool redirectFilePath(bool standardOutput, wchar_t* path);

struct UnsafePlace {
    std::wstring path;
    std::wstring who;  // the account or group, or its SID, or why the rights are unknown
    const char* how;   // "may write" or "owns"; empty when the rights could not be read
};

// The places a user who is not an administrator may change, in the order they are
// checked; places that do not exist (yet) are passed over.
std::vector<UnsafePlace> findUnsafePlaces(const RegisteredAccount& account, const std::vector<std::wstring>& writable);
// Prints a line for each place a user may change; true when there is none, or when
// `allowUnsafe` (the unsafe places are then logged as errors and the service installed).
bool checkTrustedPlaces(const RegisteredAccount& account, const std::vector<std::wstring>& writable,
                        bool allowUnsafe);

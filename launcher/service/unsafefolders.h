// What /install checks before it registers a service that may run as LocalSystem at
// boot: the places whose content the service trusts (the launcher's folder, the
// working directory, the VM options files, the JRE choice files of the application
// directory) and the folders it writes into. A user who is not an administrator and
// may change one of them could make the service run, or write, what they choose.
#pragma once
#include <string>
#include <vector>

#include "serviceaccess.h"

// Adds the folders the service writes its logs into (the redirect files' and the
// console log's) to `folders`, each once.
void addLogFolders(std::vector<std::wstring>& folders);

// Prints a line for each place a user may change; true when there is none, or when
// `allowUnsafe` (the unsafe places are then logged as errors and the service installed).
bool checkTrustedPlaces(const RegisteredAccount& account, const std::vector<std::wstring>& writable,
                        bool allowUnsafe);

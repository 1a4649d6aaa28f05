// What /install registers about who the service is: the account it runs under and the
// folders that account may write. An account smaller than LocalSystem can write none
// of the application's folders until it is granted modify rights on them.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "accountrights.h"
#include "owners.h"
#include "serviceaccount.h"
#include "textbuf.h"

// A failure as /install prints it: a line that names the folder or account.
constexpr size_t failureLineSize = textBufferSize + 100;

struct RegisteredAccount {
    ServiceAccount account;
    // What CreateServiceA is given: empty for LocalSystem, which is registered as no name.
    char name[textBufferSize + 16];
};

// The account of the account setting (LocalSystem when none is given), registered
// under `service`; false with the failure line for a word no account stands for.
bool readServiceAccount(const char* service, RegisteredAccount& out, char (&failure)[failureLineSize]);

// The account's SID; false with the failure line "Could not find account ...".
bool findAccount(const char* name, AccountSid& sid, char (&failure)[failureLineSize]);

// The writable folders of the setting, as full paths below the working directory.
// False with the failure line when the setting names folders but no working directory
// is configured, or a folder lies outside it.
bool readWritableFolders(std::vector<std::wstring>& folders, char (&failure)[failureLineSize]);

// Creates the folders that are missing (with the folders above them) and grants the
// registered account modify rights on each, inherited by everything created inside;
// LocalSystem needs none. The account is looked up before any folder is created and
// every new access list is built before the first is applied; false with the failure
// line (the folders granted so far get their old rights back).
bool setUpWritableFolders(const RegisteredAccount& account, std::vector<std::wstring>& folders,
                          char (&failure)[failureLineSize]);

// A folder's access list before and after the grant.
struct FolderAccess {
    LocalMemory previousDescriptor;  // holds `previous`
    PACL previous = nullptr;
    LocalMemory granted;             // an ACL
};

// The folder's access list with an entry that allows `sid` modify rights on it and on
// what is created inside, the entries it had kept; 0 or the Windows error.
DWORD buildFolderAccess(const wchar_t* folder, PSID sid, FolderAccess& access);

// Where the service writes what the application prints. Its folders are created by
// /install for the administrators; one that has since become a link, or that another
// user owns, is refused at run time: its owner could read everything the service
// logs, or point the writes (and the rotation's renames) at files of their choice.
#pragma once
#include <windows.h>

#include <cstddef>

#include "privatefolder.h"

// True when the service must not write into `folder`: it is a link, or its owner is not
// this process's account, SYSTEM or Administrators. `why` then says which. A folder
// that does not exist is no reason (the writer creates it).
bool untrustedLogFolder(const wchar_t* folder, wchar_t* why, size_t whySize);

// Creates the missing folders of `path` (up to its last backslash) with the private
// access list, so that no user may read what is written there.
void createLogFolders(const wchar_t* path);

// The access list a new log file gets: this account, SYSTEM and Administrators only,
// unless the logs are readable by users (then null: the folder's list is inherited).
SECURITY_ATTRIBUTES* logFileSecurity(PrivateSecurity& storage);

// What the running service tells /status beyond the Service Control Manager's state:
// its child, restarts, last exit, readiness, health and the Java in use. The service
// keeps it as one text value, "name=value" lines, in a key of its own under its service
// key ("Status", volatile, readable and writable by SYSTEM, Administrators and the
// service's account only). A registry write never waits for a reader, and each write
// replaces the whole value, so a reader sees one record or the next, never a mix. The
// child adds the Java it runs in a second value. A record whose service process has
// ended (its id and creation time no longer match a live process) is stale.
#pragma once
#include <windows.h>

#include <map>
#include <string>

using StatusFields = std::map<std::string, std::string>;

// At installation, for a service that will run under `account` (not LocalSystem, which
// creates the key itself): the key, kept across restarts of Windows, with the same
// access list, since no other account may create keys under the service's key.
void prepareStatusRecord(const char* service, PSID account);
// Service side. Opens (creates) the key and writes the service process's identity
// and `fields`; later calls change fields and write the record again. Nothing is
// written when the key cannot be opened (logged once).
void openStatusRecord(const char* service, const StatusFields& fields);
void updateStatusRecord(const StatusFields& fields);
// The service's state changed (from its status reports): the state and since when.
void noteServiceState(DWORD state);

// Child side: the Java this child runs, for the service that started it.
void publishJavaInUse(const char* service, const char* home, const char* version);

// Command side: the record of `service`, and of its child's Java when it is the running
// child's; false when there is none. `live` is false when the process that wrote it
// has ended.
bool readStatusRecord(const char* service, StatusFields& fields, bool& live);

// The local time as the record shows it: "2026-12-13 09:20:11".
std::string localTimeText(const FILETIME& time);
std::string nowText();

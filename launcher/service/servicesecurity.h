// Who may control the service besides administrators, and what its token holds: the
// operators of service.controllers may query, start and stop it (nothing more), and
// service.privileges and service.sid-type make Windows strip the token down to what
// the application needs.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "accountrights.h"
#include "owners.h"
#include "serviceaccess.h"

// Query the configuration and the status, list dependents, interrogate, start, stop
// and read the access list: what /status, /start, /stop and /restart need, and not
// pausing, custom controls, changing or deleting the service.
constexpr DWORD controllerRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                                   SERVICE_START | SERVICE_STOP | SERVICE_INTERROGATE | READ_CONTROL;

struct Controller {
    std::string name;  // as the setting gives it
    AccountSid sid;
};

// The operators of the setting, each looked up; false with the failure line naming
// the first that does not resolve.
bool readControllers(std::vector<Controller>& controllers, char (&failure)[failureLineSize]);

// `current`'s access list with an entry allowing `controllerRights` for each operator
// (merged into an entry the account already has); 0 or the Windows error.
DWORD buildServiceAccess(PSECURITY_DESCRIPTOR current, std::vector<Controller>& controllers, LocalMemory& acl);

// Adds the operators to the service's access list, the entries Windows gave it kept;
// false with the failure line.
bool setControllers(SC_HANDLE service, std::vector<Controller>& controllers, char (&failure)[failureLineSize]);

// The accounts `descriptor` lets start or stop the service without letting them
// change it, SYSTEM aside: "CORP\Operators, S-1-5-21-1-2-3-1001"; empty when none.
void describeControllers(PSECURITY_DESCRIPTOR descriptor, char* text, size_t size);

// The controllers the service's access list names, as describeControllers writes
// them; empty when none or when the list cannot be read (logged).
void serviceControllers(SC_HANDLE service, char* text, size_t size);

// The privilege list of the setting in the double-NUL form Windows takes, each name
// checked; false with the failure line for a name this system does not know.
bool readPrivileges(std::vector<wchar_t>& list, char (&failure)[failureLineSize]);

// Registers the required privileges and the SID type when set. A Service Control
// Manager that does not know them (124) is reported and the installation goes on;
// any other refusal fails it, with the failure line.
bool setServiceToken(SC_HANDLE service, const std::vector<wchar_t>& privileges, char (&failure)[failureLineSize]);

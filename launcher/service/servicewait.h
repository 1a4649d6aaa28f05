// Waiting for the service to leave a pending state (/stop, /restart, /start's wait):
// woken by the service manager's status notification where the system has it, so the
// command returns the moment the service has stopped or runs; polling every 50 ms
// where it has not.
#pragma once
#include <windows.h>

// Waits while the service reports `pending`, as long as its checkpoint advances or its
// wait hint has not run out (and, with `watchProcess`, its process lives); false when
// the status cannot be read. `service` needs SERVICE_QUERY_STATUS.
bool waitWhilePending(SC_HANDLE service, DWORD pending, bool watchProcess, SERVICE_STATUS_PROCESS& status);

// Ended although the service manager still shows it pending, which Wine's does for a
// service process that died.
bool processEnded(DWORD processId);

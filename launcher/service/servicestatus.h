// The service's status record, which serviceMain's thread and the control handler's
// thread share: the lock also keeps each report in step with the record it reports, so
// an older state can never overwrite a newer one.
#pragma once
#include <windows.h>

#include "owners.h"

struct ServiceState {
    SERVICE_STATUS status{};
    SERVICE_STATUS_HANDLE handle = nullptr;
    HANDLE shutdownPipe = nullptr;  // the running child's standard input
    bool childRunning = false;
    bool requestWaiting = false;
    bool requestSent = false;  // to the running child
    HANDLE mainEnded = nullptr;
    // Set by every stop or shutdown request: ends a restart delay, starts the stop timeout.
    UniqueHandle stopRequested;
    bool limitedStop = false;  // [service] stop-timeout given
    unsigned long long stopTimeoutMs = 0;
};
using ServiceAccess = Guarded<ServiceState>::Access;

// The service's own exit codes (with ERROR_SERVICE_SPECIFIC_ERROR), each a failure for
// Windows' recovery actions.
constexpr DWORD serviceCodeChildNotStarted = 5000;
constexpr DWORD serviceCodeStopTimedOut = 5001;
constexpr DWORD serviceCodeStartTimedOut = 5002;

ServiceAccess lockServiceState();
bool reportStatus(const ServiceAccess& s);

// The status the service starts with: running (start-pending when `startPending`, until
// its child is ready), taking stop and shutdown (and the pre-shutdown notice when it
// has a time for it).
void beginServiceStatus(bool startPending);
bool isStartPending();
// While the start waits: the checkpoint moves on and the wait hint covers `leftMs`.
void reportStartProgress(unsigned long long leftMs);
// The child is ready: a start-pending service now runs.
void reportRunning();
// The child was not ready within the start timeout and the supervision ends: the
// service stops with a code of its own, a failure for Windows' recovery actions.
void reportStartTimedOut();
bool registerControlHandler();
void WINAPI serviceControlHandler(DWORD control);
// Lets waitForServiceMain return.
void signalServiceMainEnded();
// The dispatcher returns as soon as the service reports stopped, while serviceMain
// still finishes on its own thread: the entry waits for it, so the process never ends
// under it. A serviceMain that ends the process itself never lets this return.
void waitForServiceMain();

// The child could not be started: the service ends stopped with a code of its own
// instead of staying "running" without a child.
void reportStartFailure();
void reportStopped(const ServiceAccess& s);
// A child that ends with 0, or after a request, ends the service; any other end is
// left to the Service Control Manager as a failure.
void reportChildEnd(DWORD exitCode);
// The child ended with a code [service.exit-codes] lists as "stop" (`ownCode`: the code
// becomes the service's own) or "success" (a clean stop).
void reportListedEnd(DWORD exitCode, bool ownCode);
// The child had to be ended: the service stops with a code of its own, which counts as
// a failure for Windows' recovery actions.
void reportStopTimedOut();
// Called while the child still has time to stop: the checkpoint moves on and the wait
// hint covers the time left, so a client waiting on the stop keeps waiting.
void reportStopProgress(unsigned long long leftMs);
void reportStopDuringDelay();

// For a fatal error in a process the Service Control Manager may have started: reports
// the service stopped with the launcher's exit code as its service-specific code. False
// when the process was not started as a service.
bool reportFatalToServiceManager();

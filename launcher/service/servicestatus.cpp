/*
 * Keeps the service's SERVICE_STATUS in one guarded record and sends each change to the Service
 * Control Manager while holding that record's lock. beginServiceStatus fills the record, and only
 * then may registerControlHandler obtain the status handle and send the first report. After that,
 * the control handler, the start and stop supervision and the child's end all move the state under
 * the same lock. Stop, pre-shutdown and shutdown requests make the service stop-pending, pass the
 * request on through deliverRequest and set the stopRequested event. reportFatalToServiceManager
 * runs a separate minimal dispatcher, so a process that failed early can still report stopped with
 * an error code.
 */
#include "servicestatus.h"

#include <algorithm>

#include "childprocess.h"
#include "config.h"
#include "eventlog.h"
#include "events.h"
#include "log.h"
#include "process.h"
#include "statusrecord.h"

namespace {

// Service-specific exit codes, always sent together with ERROR_SERVICE_SPECIFIC_ERROR; they are
// the same values servicestatus.h publishes.
constexpr DWORD childStartFailure = 5000;
constexpr DWORD stopTimedOut = 5001;
constexpr DWORD startTimedOut = 5002;
// What ending the child and the stopped report may take after the stop timeout.
constexpr unsigned long long stopMarginMs = 5000;
constexpr DWORD launcherFailureExitCode = 1;

// A function-local static, so the record exists on first use from whichever thread gets there
// first.
Guarded<ServiceState>& serviceState() {
    static Guarded<ServiceState> s;
    return s;
}

// A wait hint that covers the time a stop or start may still take.
DWORD waitHintFor(unsigned long long leftMs) {
    // Example: leftMs 30000 gives a hint of 35000 ms. The clamp keeps the sum at or below
    // 0xFFFFFFFE, so a huge timeout still yields a large hint instead of wrapping to a small one
    // when cast to DWORD.
    return static_cast<DWORD>(std::min<unsigned long long>(leftMs + stopMarginMs, 0xFFFFFFFEull));
}

// With a pre-shutdown time registered the service takes Windows' early notice of a
// shutdown, and has that long to stop instead of the few seconds of the shutdown itself.
bool takesPreshutdown() { return getConfigInt(PreshutdownSeconds) > 0; }

// Windows delivers the pre-shutdown notice only to a handler registered the extended
// way; it stands for serviceControlHandler there.
DWORD WINAPI extendedControlHandler(DWORD control, DWORD, void*, void*) {
    serviceControlHandler(control);
    // The extended handler must return a code; NO_ERROR is returned for every control, including
    // those serviceControlHandler does nothing with.
    return NO_ERROR;
}

// Handler for reportFatalServiceMain's registration: that service only ever reports stopped, so no
// control needs any action.
void WINAPI ignoreControl(DWORD) {}

void WINAPI reportFatalServiceMain(DWORD argc, LPSTR* argv) {
    // The name is taken from the manager's argv[0]. Without a handle no status can be sent, so the
    // function simply returns.
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerA(argc > 0 ? argv[0] : "", ignoreControl);
    if (!handle) return;
    // dwControlsAccepted stays 0, so the stopped report accepts no controls.
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32;
    status.dwCurrentState = SERVICE_STOPPED;
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = launcherFailureExitCode;
    SetServiceStatus(handle, &status);
}

}  // namespace

// Callers keep the returned access for as long as they read or change the record; reportStatus
// takes it as a parameter so it is only ever called with the lock held.
ServiceAccess lockServiceState() { return serviceState().lock(); }

bool reportStatus(const ServiceAccess& s) {
    // The state goes to noteServiceState first, so it sees the same state Windows is sent, even
    // when SetServiceStatus then fails.
    noteServiceState(s->status.dwCurrentState);
    return SetServiceStatus(s->handle, &s->status) != FALSE;
}

void beginServiceStatus(bool startPending) {
    ServiceAccess s = lockServiceState();
    // Manual-reset and unsignalled. waitForServiceMain blocks on it until signalServiceMainEnded
    // sets it; if creation fails the handle is null and both functions do nothing.
    s->mainEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s->status.dwServiceType = SERVICE_WIN32;
    s->status.dwCurrentState = startPending ? SERVICE_START_PENDING : SERVICE_RUNNING;
    s->status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    if (takesPreshutdown()) s->status.dwControlsAccepted |= SERVICE_ACCEPT_PRESHUTDOWN;
    s->status.dwWin32ExitCode = 0;
    s->status.dwServiceSpecificExitCode = 0;
    s->status.dwCheckPoint = 0;
    // A 50 s hint covers the time before the first progress report; the start and stop paths
    // replace it.
    s->status.dwWaitHint = 50000;
    // Manual-reset: once a stop sets it, it stays set for every waiter, whether that is the
    // restart delay or the stop timeout.
    s->stopRequested.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // -1 when stop-timeout is absent, which leaves limitedStop false. 0 gives a limited stop with
    // no time at all; 30 gives 30000 ms.
    long long timeout = getConfigNumber(StopTimeout, -1);
    s->limitedStop = timeout >= 0;
    s->stopTimeoutMs = timeout > 0 ? static_cast<unsigned long long>(timeout) * 1000 : 0;
}

bool registerControlHandler() {
    SERVICE_STATUS_HANDLE handle = takesPreshutdown()
                                       ? RegisterServiceCtrlHandlerExA(serviceName, extendedControlHandler, nullptr)
                                       : RegisterServiceCtrlHandlerA(serviceName, serviceControlHandler);
    if (!handle) return false;
    ServiceAccess s = lockServiceState();
    s->handle = handle;
    // This first report sends whatever beginServiceStatus put in the record, so that call must
    // come before this one.
    reportStatus(s);
    return true;
}

void WINAPI serviceControlHandler(DWORD control) {
    logMessage(L"control handler request %d", static_cast<int>(control));
    ServiceAccess s = lockServiceState();
    SERVICE_STATUS& status = s->status;
    // The pre-shutdown notice stops the application like a stop request.
    bool stopping = control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_PRESHUTDOWN ||
                    control == SERVICE_CONTROL_SHUTDOWN;
    // Only with a stop timeout does the hint change, to the timeout plus the margin (30 s gives
    // 35000 ms); without one the earlier hint stays.
    if (stopping && s->limitedStop) status.dwWaitHint = waitHintFor(s->stopTimeoutMs);
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_PRESHUTDOWN) {
        status.dwCurrentState = SERVICE_STOP_PENDING;
        // Stop-pending is reported before the request goes to the child, so a client that queries
        // right away already sees the stop.
        if (!reportStatus(s)) logMessage(L"SetServiceStatus 2 failed %d", static_cast<int>(GetLastError()));
        deliverRequest(s);
    } else if (control == SERVICE_CONTROL_SHUTDOWN) {
        // Only the shutdown branch advances the checkpoint before reporting stop-pending.
        ++status.dwCheckPoint;
        status.dwCurrentState = SERVICE_STOP_PENDING;
        if (!reportStatus(s)) logMessage(L"SetServiceStatus 1 failed %d", static_cast<int>(GetLastError()));
        deliverRequest(s);
    } else if (!reportStatus(s)) {
        logMessage(L"SetServiceStatus 3 failed %d", static_cast<int>(GetLastError()));
    }
    // Set last, after the state and the request: a waiter woken by it already finds the service
    // stop-pending. It is skipped when the event could not be created.
    if (stopping && s->stopRequested) SetEvent(s->stopRequested.get());
}

void signalServiceMainEnded() {
    HANDLE ended = lockServiceState()->mainEnded;
    if (ended) SetEvent(ended);
}

void waitForServiceMain() {
    // The handle is copied and the lock released before waiting; holding the lock here would block
    // the control handler and every report until serviceMain ends.
    HANDLE ended = lockServiceState()->mainEnded;
    if (ended) WaitForSingleObject(ended, INFINITE);
}

void reportStartFailure() {
    ServiceAccess s = lockServiceState();
    // ERROR_SERVICE_SPECIFIC_ERROR makes Windows read dwServiceSpecificExitCode, here 5000.
    s->status.dwCurrentState = SERVICE_STOPPED;
    s->status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    s->status.dwServiceSpecificExitCode = childStartFailure;
    reportStatus(s);
}

void reportStopped(const ServiceAccess& s) {
    s->status.dwCurrentState = SERVICE_STOPPED;
    // Only the state changes here. Exit codes already put in the record, as by reportStopTimedOut
    // or reportStartTimedOut, go out with this report; otherwise they are still 0 from
    // beginServiceStatus.
    if (!reportStatus(s)) logMessage(L"SetServiceStatus 10 failed %d", static_cast<int>(GetLastError()));
    logMessage(L"service stopped set");
}

void reportChildEnd(DWORD exitCode) {
    ServiceAccess s = lockServiceState();
    // Example: exit 1 while running reports nothing here, while exit 0, or any exit during
    // stop-pending, reports stopped.
    if (exitCode == 0 || s->status.dwCurrentState == SERVICE_STOP_PENDING) reportStopped(s);
}

void reportStopTimedOut() {
    // The timeout is read under a short lock that is released before writing the event log, then
    // the lock is taken again for the report; 30000 ms is logged as 30.
    unsigned long long timeoutMs = lockServiceState()->stopTimeoutMs;
    reportServiceEvent(EVENTLOG_ERROR_TYPE, EVENT_STOP_TIMED_OUT, {static_cast<long long>(timeoutMs / 1000)});
    ServiceAccess s = lockServiceState();
    s->status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    s->status.dwServiceSpecificExitCode = stopTimedOut;
    reportStopped(s);
}

void reportStopProgress(unsigned long long leftMs) {
    ServiceAccess s = lockServiceState();
    SERVICE_STATUS& status = s->status;
    // Progress is only reported during a stop; once the service has reported stopped, a late call
    // sends nothing.
    if (status.dwCurrentState != SERVICE_STOP_PENDING) return;
    ++status.dwCheckPoint;
    status.dwWaitHint = waitHintFor(leftMs);
    if (!reportStatus(s)) logMessage(L"SetServiceStatus 4 failed %d", static_cast<int>(GetLastError()));
}

bool isStartPending() { return lockServiceState()->status.dwCurrentState == SERVICE_START_PENDING; }

void reportStartProgress(unsigned long long leftMs) {
    ServiceAccess s = lockServiceState();
    SERVICE_STATUS& status = s->status;
    // Likewise only during the start; after reportRunning or a stop, calls do nothing.
    if (status.dwCurrentState != SERVICE_START_PENDING) return;
    ++status.dwCheckPoint;
    status.dwWaitHint = waitHintFor(leftMs);
    if (!reportStatus(s)) logMessage(L"SetServiceStatus 5 failed %d", static_cast<int>(GetLastError()));
}

void reportRunning() {
    ServiceAccess s = lockServiceState();
    SERVICE_STATUS& status = s->status;
    // Only a start-pending service moves to running; a stop that arrived during the start has
    // already made it stop-pending, and that state is kept.
    if (status.dwCurrentState != SERVICE_START_PENDING) return;
    status.dwCurrentState = SERVICE_RUNNING;
    // Checkpoint and hint are cleared, as a state that is not pending carries neither.
    status.dwCheckPoint = 0;
    status.dwWaitHint = 0;
    if (!reportStatus(s)) logMessage(L"SetServiceStatus 6 failed %d", static_cast<int>(GetLastError()));
    logMessage(L"service running");
}

void reportStartTimedOut() {
    ServiceAccess s = lockServiceState();
    s->status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    s->status.dwServiceSpecificExitCode = startTimedOut;
    reportStopped(s);
}

void reportStopDuringDelay() {
    logMessage(L"stop request during the restart delay");
    // The temporary access keeps the lock held until reportStopped returns.
    reportStopped(lockServiceState());
}

bool reportFatalToServiceManager() {
    // StartServiceCtrlDispatcherA fails when the Service Control Manager did not start this
    // process, which is what makes the result false.
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(""), reportFatalServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) != FALSE;
}

#include "serviceruntime.h"

#include <algorithm>
#include <cstring>

#include "argquote.h"
#include "cmdline.h"
#include "config.h"
#include "consolelog.h"
#include "eventlog.h"
#include "events.h"
#include "healthmonitor.h"
#include "log.h"
#include "owners.h"
#include "priorityclass.h"
#include "process.h"
#include "restartpolicy.h"
#include "textbuf.h"

namespace {

constexpr size_t childCommandLineLimit = 11999;
constexpr DWORD childStartFailure = 5000;
constexpr DWORD stopTimedOut = 5001;
// What ending the child and the stopped report may take after the stop timeout.
constexpr unsigned long long stopMarginMs = 5000;
constexpr DWORD progressIntervalMs = 1000;
constexpr DWORD endedChildWaitMs = 10000;
// How long the child's last output may take to reach the console log once it ended:
// a process the child started may still hold the pipe open.
constexpr DWORD lastOutputWaitMs = 2000;
constexpr DWORD launcherFailureExitCode = 1;
// How long an unhealthy child may take to stop when no stop timeout is set.
constexpr unsigned long long healthStopMs = 30000;
const char priorityKey[] = "SOFTWARE\\korvel-software\\tarvo\\priority";

// The status record and the stop pipe are shared by serviceMain and the control
// handler, which run on different threads; the lock also keeps each report in step
// with the record it reports, so an older state can never overwrite a newer one.
struct ServiceState {
    CRITICAL_SECTION lock;
    SERVICE_STATUS status{};
    SERVICE_STATUS_HANDLE handle = nullptr;
    HANDLE shutdownPipe = nullptr;
    bool childRunning = false;
    bool requestWaiting = false;
    bool requestSent = false;  // to the running child
    HANDLE mainEnded = nullptr;
    // Set by every stop or shutdown request: ends a restart delay, starts the stop timeout.
    UniqueHandle stopRequested;
    bool limitedStop = false;  // [service] stop-timeout given
    unsigned long long stopTimeoutMs = 0;
    ServiceState() { InitializeCriticalSection(&lock); }
};

ServiceState& state() {
    static ServiceState s;
    return s;
}

struct Locked : Held {
    Locked() : Held(state().lock) {}
};

bool report() { return SetServiceStatus(state().handle, &state().status) != FALSE; }

// The child could not be started: the service ends stopped with a code of its own
// instead of staying "running" without a child.
void reportStartFailure() {
    Locked hold;
    state().status.dwCurrentState = SERVICE_STOPPED;
    state().status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    state().status.dwServiceSpecificExitCode = childStartFailure;
    report();
}

// A wait hint that covers the time a stop may still take.
DWORD stopWaitHint(unsigned long long leftMs) {
    return static_cast<DWORD>(std::min<unsigned long long>(leftMs + stopMarginMs, 0xFFFFFFFEull));
}

// Called under the lock.
void reportStopped() {
    state().status.dwCurrentState = SERVICE_STOPPED;
    if (!report()) logMessage(L"SetServiceStatus 10 failed %d", static_cast<int>(GetLastError()));
    logMessage(L"service stopped set");
}

// Called under the lock: a request that comes before the child runs waits for it.
void deliverRequest() {
    if (state().childRunning) {
        state().requestWaiting = false;
        sendShutdownRequest(0);
    } else {
        state().requestWaiting = true;
        logMessage(L"stop request kept until the child runs");
    }
}

// `parentEnd` is the end that stays with the service process: the child must not inherit it.
bool createPipe(UniqueHandle& read, UniqueHandle& write, const UniqueHandle& parentEnd, const wchar_t* createError,
                const wchar_t* inheritError) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read.out(), write.out(), &inherit, 0)) {
        logMessage(createError, static_cast<int>(GetLastError()));
        return false;
    }
    if (!SetHandleInformation(parentEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
        logMessage(inheritError, static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

DWORD readPriorityClass(const char* name) {
    DWORD priority = NORMAL_PRIORITY_CLASS;
    RegistryKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, priorityKey, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return priority;
    DWORD value = 0, size = sizeof value;
    if (RegQueryValueExA(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        size == sizeof value) {
        logMessage(L"using priority %d", static_cast<int>(value));
        // Only a class: other creation flags (breaking away from the job, a new
        // console) are not the registry's to choose.
        priority = priorityClassOf(value);
        if (priority != value) logError(L"priority %d is no priority class: normal priority", static_cast<int>(value));
    }
    return priority;
}

// A job that ends the child (and whatever it started) when the service process ends
// in any way, so a killed service never leaves a JVM holding the application's ports.
UniqueHandle createChildJob() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        logError(L"could not create the child's job (%d)", static_cast<int>(GetLastError()));
        return job;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        logError(L"could not set the child's job limits (%d)", static_cast<int>(GetLastError()));
        job.reset();
    }
    return job;
}

bool widenAnsi(const char* text, std::wstring& out, const wchar_t* what) {
    wchar_t buffer[textBufferSize];
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, textBufferSize) == 0) {
        logError(L"%s longer than %d characters refused", what, static_cast<int>(textBufferSize - 1));
        return false;
    }
    out = buffer;
    return true;
}

void WINAPI ignoreControl(DWORD) {}

void WINAPI reportFatalServiceMain(DWORD argc, LPSTR* argv) {
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerA(argc > 0 ? argv[0] : "", ignoreControl);
    if (!handle) return;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32;
    status.dwCurrentState = SERVICE_STOPPED;
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = launcherFailureExitCode;
    SetServiceStatus(handle, &status);
}

// With a pre-shutdown time registered the service takes Windows' early notice of a
// shutdown, and has that long to stop instead of the few seconds of the shutdown itself.
bool takesPreshutdown() { return getConfigInt(PreshutdownSeconds) > 0; }

// The status the service starts with: running, taking stop and shutdown (and the
// pre-shutdown notice when it has a time for it).
void beginServiceStatus() {
    Locked hold;
    ServiceState& s = state();
    s.mainEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s.status.dwServiceType = SERVICE_WIN32;
    s.status.dwCurrentState = SERVICE_RUNNING;
    s.status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    if (takesPreshutdown()) s.status.dwControlsAccepted |= SERVICE_ACCEPT_PRESHUTDOWN;
    s.status.dwWin32ExitCode = 0;
    s.status.dwServiceSpecificExitCode = 0;
    s.status.dwCheckPoint = 0;
    s.status.dwWaitHint = 50000;
    s.stopRequested.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    long long timeout = getConfigNumber(StopTimeout, -1);
    s.limitedStop = timeout >= 0;
    s.stopTimeoutMs = timeout > 0 ? static_cast<unsigned long long>(timeout) * 1000 : 0;
}

// Windows delivers the pre-shutdown notice only to a handler registered the extended
// way; it stands for serviceControlHandler there.
DWORD WINAPI extendedControlHandler(DWORD control, DWORD, void*, void*) {
    serviceControlHandler(control);
    return NO_ERROR;
}

bool registerControlHandler() {
    SERVICE_STATUS_HANDLE handle = takesPreshutdown()
                                       ? RegisterServiceCtrlHandlerExA(serviceName, extendedControlHandler, nullptr)
                                       : RegisterServiceCtrlHandlerA(serviceName, serviceControlHandler);
    if (!handle) return false;
    Locked hold;
    state().handle = handle;
    report();
    return true;
}

// Starts the child with its standard input and output on pipes, inside `job`, and
// hands its input to the control handler; a request that came meanwhile goes to it now.
// `drain` is the thread that reads the child's output.
bool startChild(std::wstring& commandLine, HANDLE job, ProcessHandles& child, UniqueHandle& drain) {
    UniqueHandle outRead, outWrite, inRead, inWrite;
    if (!createPipe(outRead, outWrite, outRead, L"CreatePipe error (%d)", L"SetHandleInformation error (%d)") ||
        !createPipe(inRead, inWrite, inWrite, L"CreatePipe error 2 (%d)", L"SetHandleInformation error 2 (%d)"))
        return false;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead.get();
    startup.hStdOutput = outWrite.get();
    startup.hStdError = outWrite.get();

    DWORD priorityClass = readPriorityClass(serviceName);
    PROCESS_INFORMATION started{};
    // Suspended until it is in the job, so nothing it starts can escape the job.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        priorityClass | DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &startup, &started)) {
        logMessage(L"could not start process %s (%d)", commandLine.c_str(), static_cast<int>(GetLastError()));
        return false;
    }
    child = ownProcess(started);
    logMessage(L"child process %d started", static_cast<int>(child.id));
    if (job && !AssignProcessToJobObject(job, child.process.get()))
        logError(L"could not put the child into its job (%d)", static_cast<int>(GetLastError()));
    ResumeThread(child.thread.get());

    outWrite.reset();
    inRead.reset();
    drain.reset(CreateThread(nullptr, 0, childOutputConsumer, outRead.release(), 0, nullptr));
    Locked hold;
    ServiceState& s = state();
    s.shutdownPipe = inWrite.release();
    s.childRunning = true;
    s.requestSent = false;
    if (s.status.dwCurrentState != SERVICE_STOP_PENDING) {
        s.status.dwCurrentState = SERVICE_RUNNING;
        report();
    }
    if (s.requestWaiting) deliverRequest();
    return true;
}

// The running child failed its health checks: said in the log and the Event Log.
void reportUnhealthy() {
    char check[textBufferSize], error[256];
    describeHealthCheck(check, sizeof check);
    lastHealthFailure(error, sizeof error);
    logError(L"unhealthy: %S failed %d times in a row, last: %S; restarting the child", check,
             static_cast<int>(healthFailuresInRow()), error);
    wchar_t wideCheck[textBufferSize], wideError[256], times[16];
    widenBytes(wideCheck, textBufferSize, check);
    widenBytes(wideError, 256, error);
    formatTextW(times, 16, L"%d", static_cast<int>(healthFailuresInRow()));
    reportServiceEventTexts(EVENTLOG_WARNING_TYPE, EVENT_UNHEALTHY, {wideCheck, times, wideError});
}

// Waits for the child's end. With a stop timeout, a stop request hands the child to
// stopChild; `stoppedInTime` is false when it had to be ended through its job. A child
// found unhealthy is stopped the same way (`unhealthy` set), with the stop timeout, or
// healthStopMs when none is set.
DWORD waitForChild(const ProcessHandles& child, HANDLE job, bool& stoppedInTime, bool& unhealthy) {
    HANDLE stopRequested;
    bool limited;
    unsigned long long timeoutMs;
    {
        Locked hold;
        stopRequested = state().stopRequested.get();
        limited = state().limitedStop && stopRequested;
        timeoutMs = state().stopTimeoutMs;
    }
    stoppedInTime = true;
    unhealthy = false;
    HANDLE ends[3] = {child.process.get()};
    DWORD count = 1;
    if (limited) ends[count++] = stopRequested;
    HANDLE health = healthFailedEvent();
    if (health) ends[count++] = health;
    DWORD which = WaitForMultipleObjects(count, ends, FALSE, INFINITE) - WAIT_OBJECT_0;
    if (which < count && ends[which] == stopRequested) {
        stoppedInTime = stopChild(child, job, timeoutMs);
    } else if (which < count && ends[which] == health) {
        unhealthy = true;
        reportUnhealthy();
        stopChild(child, job, state().limitedStop ? timeoutMs : healthStopMs);
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(child.process.get(), &exitCode)) exitCode = 0;
    logMessage(L"process terminated with exit code %d", static_cast<int>(exitCode));
    return exitCode;
}

// The child has ended: a request now waits for the next one, and a stop line that never
// went is dropped with its pipe. True when a stop or shutdown request came.
bool takeChildEnd() {
    Locked hold;
    ServiceState& s = state();
    s.childRunning = false;
    UniqueHandle unused(s.shutdownPipe);
    s.shutdownPipe = nullptr;
    return s.status.dwCurrentState == SERVICE_STOP_PENDING;
}

// A child that ends with 0, or after a request, ends the service; any other end is
// left to the Service Control Manager as a failure.
void reportChildEnd(DWORD exitCode) {
    Locked hold;
    if (exitCode == 0 || state().status.dwCurrentState == SERVICE_STOP_PENDING) reportStopped();
}

// The child had to be ended: the service stops with a code of its own, which counts as
// a failure for Windows' recovery actions.
void reportStopTimedOut() {
    unsigned long long timeoutMs;
    {
        Locked hold;
        timeoutMs = state().stopTimeoutMs;
    }
    reportServiceEvent(EVENTLOG_ERROR_TYPE, EVENT_STOP_TIMED_OUT, {static_cast<long long>(timeoutMs / 1000)});
    Locked hold;
    state().status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    state().status.dwServiceSpecificExitCode = stopTimedOut;
    reportStopped();
}

// Called while the child still has time to stop: the checkpoint moves on and the wait
// hint covers the time left, so a client waiting on the stop keeps waiting.
void reportStopProgress(unsigned long long leftMs) {
    Locked hold;
    SERVICE_STATUS& status = state().status;
    if (status.dwCurrentState != SERVICE_STOP_PENDING) return;
    ++status.dwCheckPoint;
    status.dwWaitHint = stopWaitHint(leftMs);
    if (!report()) logMessage(L"SetServiceStatus 4 failed %d", static_cast<int>(GetLastError()));
}

void giveUp(const RestartPolicy& policy, const RestartDecision& decision) {
    long long windowSeconds = static_cast<long long>(policy.windowMs / 1000);
    logError(L"giving up after %d restarts within %I64d s", static_cast<int>(decision.restarts), windowSeconds);
    reportServiceEvent(EVENTLOG_ERROR_TYPE, EVENT_GAVE_UP, {static_cast<long long>(decision.restarts), windowSeconds});
}

// The delay before a restart; false when a stop or shutdown request ended it.
bool waitToRestart(const RestartPolicy& policy, const RestartDecision& decision) {
    long long delaySeconds = static_cast<long long>(decision.delayMs / 1000);
    long long windowSeconds = static_cast<long long>(policy.windowMs / 1000);
    logMessage(L"restarting in %I64d s (restart %d, at most %d within %I64d s)", delaySeconds,
               static_cast<int>(decision.restarts), static_cast<int>(std::min<uint64_t>(policy.limit, 0x7FFFFFFF)),
               windowSeconds);
    reportServiceEvent(EVENTLOG_WARNING_TYPE, EVENT_RESTARTING,
                       {delaySeconds, static_cast<long long>(decision.restarts), static_cast<long long>(policy.limit),
                        windowSeconds});
    HANDLE stopRequested;
    {
        Locked hold;
        stopRequested = state().stopRequested.get();
    }
    unsigned long long left = decision.delayMs;
    do {
        DWORD piece = static_cast<DWORD>(std::min<unsigned long long>(left, 0x7FFFFFFF));
        if (stopRequested && WaitForSingleObject(stopRequested, piece) == WAIT_OBJECT_0) return false;
        if (!stopRequested) Sleep(piece);
        left -= piece;
    } while (left > 0);
    Locked hold;
    return state().status.dwCurrentState != SERVICE_STOP_PENDING;
}

void reportStopDuringDelay() {
    logMessage(L"stop request during the restart delay");
    Locked hold;
    reportStopped();
}

}  // namespace

bool buildChildCommandLine(const wchar_t* ownCommandLine, const char* name, DWORD argc, LPSTR* argv,
                           std::wstring& line) {
    ArgumentVector own;
    splitCommandLine(ownCommandLine, own);
    line.clear();
    std::wstring piece;
    if (!own.empty()) appendProgramWord(line, own[0]);
    if (!widenAnsi(name, piece, L"service name")) return false;
    appendQuotedWord(line, piece);
    for (size_t i = 1; i < own.size(); ++i) appendQuotedWord(line, own[i]);
    for (DWORD i = 1; i < argc; ++i) {
        if (!widenAnsi(argv[i], piece, L"start argument")) return false;
        appendQuotedWord(line, piece);
    }
    line += L" __zdr_restart";
    if (line.size() > childCommandLineLimit) {
        logError(L"child command line of %d characters refused (at most %d)", static_cast<int>(line.size()),
                 static_cast<int>(childCommandLineLimit));
        return false;
    }
    return true;
}

void waitForServiceMain() {
    HANDLE ended;
    {
        Locked hold;
        ended = state().mainEnded;
    }
    if (ended) WaitForSingleObject(ended, INFINITE);
}

void WINAPI serviceMain(DWORD argc, LPSTR* argv) {
    logMessage(L"service main");
    struct SignalEnd {
        ~SignalEnd() { SetEvent(state().mainEnded); }
    } signalEnd;
    beginServiceStatus();
    size_t nameLength = argc >= 1 && argv[0] ? std::strlen(argv[0]) : 0;
    copyText(serviceName, sizeof serviceName, nameLength >= 1 && nameLength < textBufferSize ? argv[0] : "unknown");
    logMessage(L"service name is '%S'", serviceName);
    if (!registerControlHandler()) return;

    std::wstring commandLine;
    UniqueHandle job = createChildJob();
    if (!buildChildCommandLine(GetCommandLineW(), serviceName, argc, argv, commandLine)) {
        reportStartFailure();
        return;
    }
    bool keepingOutput = openConsoleLog();
    HealthSettings health;
    if (readHealthSettings(health)) startHealthMonitor(health);
    RestartPolicy policy = readRestartPolicy();
    RestartHistory history(policy);
    for (bool first = true;; first = false) {
        ProcessHandles child;
        UniqueHandle drain;
        if (!startChild(commandLine, job.get(), child, drain)) {
            reportStartFailure();
            return;
        }
        if (first) {
            logMessage(L"registering ConsoleCtrlHandler");
            SetConsoleCtrlHandler(consoleCtrlHandler, TRUE);
        }
        healthChildStarted();
        ULONGLONG started = GetTickCount64();
        bool stoppedInTime = true, unhealthy = false;
        DWORD exitCode = waitForChild(child, job.get(), stoppedInTime, unhealthy);
        healthChildEnded();
        if (keepingOutput && drain) WaitForSingleObject(drain.get(), lastOutputWaitMs);
        bool stopRequested = takeChildEnd();
        if (unhealthy && !stopRequested) {
            // A new child at once: an unhealthy one is no crash to back off from.
            RestartDecision decision = decideHealthRestart(policy, history, GetTickCount64());
            if (decision.action == ChildEndAction::GiveUp) {
                giveUp(policy, decision);
                break;
            }
            logMessage(L"restarting the unhealthy child (restart %d within %I64d s)",
                       static_cast<int>(decision.restarts), static_cast<long long>(policy.windowMs / 1000));
            continue;
        }
        if (!stoppedInTime) {
            reportStopTimedOut();
            break;
        }
        if (!stopRequested && exitCode != 0)
            reportServiceEvent(EVENTLOG_ERROR_TYPE, EVENT_CHILD_ENDED, {static_cast<long long>(exitCode)});
        ULONGLONG now = GetTickCount64();
        RestartDecision decision = decideRestart(policy, history, exitCode, stopRequested, now - started, now);
        if (decision.action == ChildEndAction::End) {
            reportChildEnd(exitCode);
            break;
        }
        if (decision.action == ChildEndAction::GiveUp) {
            giveUp(policy, decision);
            break;
        }
        if (!waitToRestart(policy, decision)) {
            reportStopDuringDelay();
            break;
        }
    }
    logMessage(L"exiting");
    TerminateProcess(GetCurrentProcess(), 0);
}

bool stopChild(const ProcessHandles& child, HANDLE job, unsigned long long timeoutMs) {
    {
        Locked hold;
        if (!state().requestSent) deliverRequest();
    }
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        unsigned long long left = deadline > now ? deadline - now : 0;
        reportStopProgress(left);
        DWORD wait = static_cast<DWORD>(std::min<unsigned long long>(left, progressIntervalMs));
        if (WaitForSingleObject(child.process.get(), wait) == WAIT_OBJECT_0) return true;
        if (left == 0) break;
    }
    logError(L"no stop within %I64d s: ending the child through its job", static_cast<long long>(timeoutMs / 1000));
    if (!job || !TerminateJobObject(job, 1)) {
        logError(L"could not end the child's job (%d)", static_cast<int>(GetLastError()));
        TerminateProcess(child.process.get(), 1);
    }
    if (WaitForSingleObject(child.process.get(), endedChildWaitMs) != WAIT_OBJECT_0)
        logError(L"the child has not ended %d ms later", static_cast<int>(endedChildWaitMs));
    return false;
}

void WINAPI serviceControlHandler(DWORD control) {
    logMessage(L"control handler request %d", static_cast<int>(control));
    Locked hold;
    SERVICE_STATUS& status = state().status;
    // The pre-shutdown notice stops the application like a stop request.
    bool stopping = control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_PRESHUTDOWN ||
                    control == SERVICE_CONTROL_SHUTDOWN;
    if (stopping && state().limitedStop) status.dwWaitHint = stopWaitHint(state().stopTimeoutMs);
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_PRESHUTDOWN) {
        status.dwCurrentState = SERVICE_STOP_PENDING;
        if (!report()) logMessage(L"SetServiceStatus 2 failed %d", static_cast<int>(GetLastError()));
        deliverRequest();
    } else if (control == SERVICE_CONTROL_SHUTDOWN) {
        ++status.dwCheckPoint;
        status.dwCurrentState = SERVICE_STOP_PENDING;
        if (!report()) logMessage(L"SetServiceStatus 1 failed %d", static_cast<int>(GetLastError()));
        deliverRequest();
    } else if (!report()) {
        logMessage(L"SetServiceStatus 3 failed %d", static_cast<int>(GetLastError()));
    }
    if (stopping && state().stopRequested) SetEvent(state().stopRequested.get());
}

void sendShutdownRequest(unsigned char code) {
    logMessage(L"sending shutdown1 %d", static_cast<int>(code));
    state().requestSent = true;
    char line[8];
    formatText(line, sizeof line, "%d\n", static_cast<int>(code));
    HANDLE& pipe = state().shutdownPipe;
    DWORD written = 0;
    if (!pipe || !WriteFile(pipe, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr)) {
        DWORD error = pipe ? GetLastError() : ERROR_INVALID_HANDLE;
        logMessage(L"sending shutdown failed");
        logMessage(L"error code %d", static_cast<int>(error));
    }
    // A later request finds no pipe and is logged as a failed send.
    UniqueHandle closed(pipe);
    pipe = nullptr;
    logMessage(L"shutdown sent");
}

DWORD WINAPI childOutputConsumer(void* readHandle) {
    logMessage(L"consuming output");
    UniqueHandle pipe(static_cast<HANDLE>(readHandle));
    char buffer[6000];
    DWORD got = 0;
    while (ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) keepConsoleOutput(buffer, got);
    pipe.reset();
    logMessage(L"consuming output done");
    return 0;
}

BOOL WINAPI consoleCtrlHandler(DWORD) {
    logMessage(L"ConsoleCtrlHandler event");
    return TRUE;
}

bool reportFatalToServiceManager() {
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(""), reportFatalServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) != FALSE;
}

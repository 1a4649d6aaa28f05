#include "serviceruntime.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "childprocess.h"
#include "config.h"
#include "consolecontrol.h"
#include "consolelog.h"
#include "eventlog.h"
#include "events.h"
#include "healthmonitor.h"
#include "joblimits.h"
#include "log.h"
#include "outputtail.h"
#include "owners.h"
#include "process.h"
#include "restartpolicy.h"
#include "servicestatus.h"
#include "startready.h"
#include "statusrecord.h"
#include "unsafefolders.h"
#include "textbuf.h"

namespace {

// How long the child's last output may take to reach the console log once it ended:
// a process the child started may still hold the pipe open.
constexpr DWORD lastOutputWaitMs = 2000;
// How long an unhealthy child may take to stop when no stop timeout is set.
constexpr unsigned long long healthStopMs = 30000;

// The running child failed its health checks or its watchdog: said in the log and the
// Event Log.
void reportUnhealthy() {
    char check[textBufferSize], error[256];
    int times = static_cast<int>(describeUnhealthy(check, sizeof check, error, sizeof error));
    logError(L"unhealthy: %S failed %d times in a row, last: %S; restarting the child", check, times, error);
    wchar_t wideCheck[textBufferSize], wideError[256], timesText[16];
    widenBytes(wideCheck, textBufferSize, check);
    widenBytes(wideError, 256, error);
    formatTextW(timesText, 16, L"%d", times);
    reportServiceEventTexts(EVENTLOG_WARNING_TYPE, EVENT_UNHEALTHY, {wideCheck, timesText, wideError});
}

// Waits for the child's end. With a stop timeout, a stop request hands the child to
// stopChild; `stoppedInTime` is false when it had to be ended through its job. A child
// found unhealthy is stopped the same way (`unhealthy` set), with the stop timeout, or
// healthStopMs when none is set.
DWORD waitForChild(const ProcessHandles& child, HANDLE job, bool& stoppedInTime, bool& unhealthy) {
    HANDLE stopRequested;
    bool limitedStop;
    unsigned long long timeoutMs;
    {
        ServiceAccess s = lockServiceState();
        stopRequested = s->stopRequested.get();
        limitedStop = s->limitedStop;
        timeoutMs = s->stopTimeoutMs;
    }
    stoppedInTime = true;
    unhealthy = false;
    HANDLE ends[3] = {child.process.get()};
    DWORD count = 1;
    if (limitedStop && stopRequested) ends[count++] = stopRequested;
    HANDLE health = healthFailedEvent();
    if (health) ends[count++] = health;
    DWORD which = WaitForMultipleObjects(count, ends, FALSE, INFINITE) - WAIT_OBJECT_0;
    if (which < count && ends[which] == stopRequested) {
        stoppedInTime = stopChild(child, job, timeoutMs);
    } else if (which < count && ends[which] == health) {
        unhealthy = true;
        reportUnhealthy();
        stopChild(child, job, limitedStop ? timeoutMs : healthStopMs);
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(child.process.get(), &exitCode)) exitCode = 0;
    logMessage(L"process terminated with exit code %d", static_cast<int>(exitCode));
    return exitCode;
}

enum class StartOutcome { Ready, Ended, Stopping, TimedOut };

// While the service is start-pending: waits for the child to be ready, to end, for a
// stop request or for the start timeout, moving the checkpoint on every second.
StartOutcome waitUntilReady(const ProcessHandles& child, const StartWait& wait) {
    HANDLE ready = childReadyEvent();
    HANDLE stopRequested = lockServiceState()->stopRequested.get();
    HANDLE ends[3] = {child.process.get(), ready, stopRequested};
    ULONGLONG deadline = GetTickCount64() + wait.timeoutMs;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        unsigned long long left = deadline > now ? deadline - now : 0;
        if (left == 0) return StartOutcome::TimedOut;
        reportStartProgress(left);
        DWORD piece = static_cast<DWORD>(std::min<unsigned long long>(left, 1000));
        DWORD which = WaitForMultipleObjects(stopRequested ? 3 : 2, ends, FALSE, piece);
        if (which == WAIT_OBJECT_0 + 1) return StartOutcome::Ready;
        if (which == WAIT_OBJECT_0 + 2) return StartOutcome::Stopping;
        if (which == WAIT_OBJECT_0) return StartOutcome::Ended;
        if (which == WAIT_FAILED) return StartOutcome::Ended;
    }
}

// The child was not ready in time: said in the log and the Event Log, and it is
// stopped like a stop request would (the stop timeout, or healthStopMs without one).
void stopUnreadyChild(const ProcessHandles& child, HANDLE job, const StartWait& wait) {
    long long seconds = static_cast<long long>(wait.timeoutMs / 1000);
    const wchar_t* what = wait.when == ReadyWhen::Health ? L"a passing health check" : L"TarvoService.ready()";
    logError(L"not ready within %I64d s (waiting for %s): stopping the child", seconds, what);
    wchar_t secondsText[24];
    formatTextW(secondsText, 24, L"%I64d", seconds);
    reportServiceEventTexts(EVENTLOG_ERROR_TYPE, EVENT_START_TIMED_OUT, {secondsText, what});
    bool limitedStop;
    unsigned long long stopMs;
    {
        ServiceAccess s = lockServiceState();
        limitedStop = s->limitedStop;
        stopMs = s->stopTimeoutMs;
    }
    if (!limitedStop) stopMs = healthStopMs;
    reportStartProgress(stopMs);
    stopChild(child, job, stopMs);
}

// A child that ended on its own with a failure: its exit code, and its last lines when
// nothing else kept them.
void reportChildFailed(DWORD exitCode) {
    std::wstring output = outputTailText();
    if (output.empty()) {
        reportServiceEvent(EVENTLOG_ERROR_TYPE, EVENT_CHILD_ENDED, {static_cast<long long>(exitCode)});
        return;
    }
    logError(L"the child's last output:\r\n%s", output.c_str());
    wchar_t code[16];
    formatTextW(code, 16, L"%d", static_cast<int>(exitCode));
    reportServiceEventTexts(EVENTLOG_ERROR_TYPE, EVENT_CHILD_ENDED_OUTPUT, {code, output.c_str()});
}

void giveUp(const RestartPolicy& policy, const RestartDecision& decision) {
    long long windowSeconds = static_cast<long long>(policy.windowMs / 1000);
    logError(L"giving up after %d restarts within %I64d s", static_cast<int>(decision.restarts), windowSeconds);
    reportServiceEvent(EVENTLOG_ERROR_TYPE, EVENT_GAVE_UP, {static_cast<long long>(decision.restarts), windowSeconds});
}

// The delay before a restart, counted from the child's end (`passedMs` ago); false when a
// stop or shutdown request ended it.
bool waitToRestart(const RestartPolicy& policy, const RestartDecision& decision, unsigned long long passedMs) {
    long long delaySeconds = static_cast<long long>(decision.delayMs / 1000);
    long long windowSeconds = static_cast<long long>(policy.windowMs / 1000);
    logMessage(L"restarting in %I64d s (restart %d, at most %d within %I64d s)", delaySeconds,
               static_cast<int>(decision.restarts), static_cast<int>(std::min<uint64_t>(policy.limit, 0x7FFFFFFF)),
               windowSeconds);
    reportServiceEvent(EVENTLOG_WARNING_TYPE, EVENT_RESTARTING,
                       {delaySeconds, static_cast<long long>(decision.restarts), static_cast<long long>(policy.limit),
                        windowSeconds});
    HANDLE stopRequested = lockServiceState()->stopRequested.get();
    unsigned long long left = decision.delayMs > passedMs ? decision.delayMs - passedMs : 0;
    do {
        DWORD piece = static_cast<DWORD>(std::min<unsigned long long>(left, 0x7FFFFFFF));
        if (stopRequested && WaitForSingleObject(stopRequested, piece) == WAIT_OBJECT_0) return false;
        if (!stopRequested) Sleep(piece);
        left -= piece;
    } while (left > 0);
    return lockServiceState()->status.dwCurrentState != SERVICE_STOP_PENDING;
}

// What /status shows of the service from its start on: how it is supervised and where
// its output goes.
void openStatus(const StartWait& startWait, const HealthSettings* health, const RestartPolicy& policy) {
    openStatusRecord(serviceName);
    const char* ready[] = {"started", "health", "signal"};
    char text[textBufferSize] = "";
    if (health) describeHealthTarget(health->target, text, sizeof text);
    setStatus(StatusField::HealthCheck, text);
    setStatus(StatusField::Ready, ready[static_cast<int>(startWait.when)]);
    setStatus(StatusField::IsReady, "false");
    setStatusNumber(StatusField::Restarts, 0);
    setStatusNumber(StatusField::RestartLimit, policy.mode == RestartMode::Never ? 0 : policy.limit);
    setStatusNumber(StatusField::RestartWindowSeconds, policy.windowMs / 1000);
    wchar_t path[textBufferSize];
    auto setPath = [&](StatusField field, bool present) {
        if (present && WideCharToMultiByte(CP_ACP, 0, path, -1, text, sizeof text, nullptr, nullptr))
            setStatus(field, text);
    };
    setPath(StatusField::ConsoleLog, consoleLogPath(path));
    setPath(StatusField::StdoutFile, redirectFilePath(true, path));
    setPath(StatusField::StderrFile, redirectFilePath(false, path));
    if (const wchar_t* log = logFilePath()) setPath(StatusField::DiagnosticLog, copyTextW(path, textBufferSize, log));
    noteServiceState(lockServiceState()->status.dwCurrentState);
}

void publishChild(DWORD childId, bool ready) {
    setStatusNumber(StatusField::ChildPid, childId);
    setStatus(StatusField::LastChildPid, "");
    setStatusTime(StatusField::ChildStarted);
    setStatus(StatusField::IsReady, ready ? "true" : "false");
    writeStatus();
}

void publishRestarts(const RestartHistory& history) {
    setStatusNumber(StatusField::Restarts, history.restarts.size());
    writeStatus();
}

void publishChildEnd(DWORD childId, DWORD exitCode, const RestartHistory& history) {
    setStatusNumber(StatusField::ChildPid, 0);
    setStatusNumber(StatusField::LastChildPid, childId);
    setStatus(StatusField::ChildStarted, "");
    setStatus(StatusField::IsReady, "false");
    setStatusNumber(StatusField::LastExitCode, exitCode);
    setStatusTime(StatusField::LastExitTime);
    publishRestarts(history);
}

}  // namespace

void WINAPI serviceMain(DWORD argc, LPSTR* argv) {
    logMessage(L"service main");
    struct SignalEnd {
        ~SignalEnd() { signalServiceMainEnded(); }
    } signalEnd;
    HealthSettings health;
    bool watching = readHealthSettings(health);
    JobLimits limits = readJobLimits();
    StartWait startWait = readStartWait(health.hasCheck);
    beginServiceStatus(startWait.when != ReadyWhen::Started);
    size_t nameLength = argc >= 1 && argv[0] ? std::strlen(argv[0]) : 0;
    copyText(serviceName, sizeof serviceName, nameLength >= 1 && nameLength < textBufferSize ? argv[0] : "unknown");
    logMessage(L"service name is '%S'", serviceName);
    RestartPolicy policy = readRestartPolicy();
    openStatus(startWait, health.hasCheck ? &health : nullptr, policy);
    if (!registerControlHandler()) return;

    std::wstring commandLine;
    UniqueHandle job = createChildJob();
    applyJobLimits(job.get(), limits);
    health.job = job.get();
    health.memoryRestart = job ? limits.memoryRestart : 0;
    health.memoryChecks = limits.memoryRestartChecks;
    if (!buildChildCommandLine(GetCommandLineW(), serviceName, argc, argv, commandLine)) {
        reportStartFailure();
        return;
    }
    bool keepingOutput = openConsoleLog();
    // Without any of them, the JVM's last words would be lost with its pipe.
    bool keepingTail =
        !keepingOutput && !getConfigFlag(RedirectFile1Enabled) && !getConfigFlag(RedirectFile2Enabled);
    if (watching || health.memoryRestart) startHealthMonitor(health);
    RestartHistory history(policy);
    for (bool first = true;; first = false) {
        ProcessHandles child;
        UniqueHandle drain;
        bool pending = isStartPending();
        if ((pending || health.watchdogMs) && !prepareChildReady(startWait.when, health.watchdogMs)) {
            reportStartFailure();
            return;
        }
        healthChildStarting(job.get());
        beginOutputTail(keepingTail);
        if (!startChild(commandLine, job.get(), child, drain)) {
            reportStartFailure();
            return;
        }
        if (first) ignoreConsoleControls();
        publishChild(child.id, !pending);
        healthChildStarted(pending && startWait.when == ReadyWhen::Health, child.id);
        ULONGLONG started = GetTickCount64();
        StartOutcome start = pending ? waitUntilReady(child, startWait) : StartOutcome::Ready;
        if (start == StartOutcome::Ready) {
            reportRunning();
            setStatus(StatusField::IsReady, "true");
            writeStatus();
        }
        if (start == StartOutcome::TimedOut) stopUnreadyChild(child, job.get(), startWait);
        bool stoppedInTime = true, unhealthy = false;
        DWORD exitCode = waitForChild(child, job.get(), stoppedInTime, unhealthy);
        ULONGLONG ended = GetTickCount64();
        healthChildEnded();
        // The tail is shown only for a failure.
        if ((keepingOutput || (keepingTail && exitCode != 0)) && drain)
            WaitForSingleObject(drain.get(), lastOutputWaitMs);
        bool stopRequested = takeChildEnd();
        if (limits.memory && jobHitMemoryLimit()) {
            logError(L"the child asked for more than its memory limit of %I64d bytes", static_cast<long long>(limits.memory));
            reportServiceEvent(EVENTLOG_ERROR_TYPE, EVENT_MEMORY_LIMIT,
                               {static_cast<long long>(limits.memory), static_cast<long long>(exitCode)});
        }
        publishChildEnd(child.id, exitCode, history);
        if (unhealthy && !stopRequested) {
            // A new child at once: an unhealthy one is no crash to back off from.
            RestartDecision decision = decideHealthRestart(policy, history, GetTickCount64());
            if (decision.action == ChildEndAction::GiveUp) {
                giveUp(policy, decision);
                break;
            }
            publishRestarts(history);
            logMessage(L"restarting the unhealthy child (restart %d within %I64d s)",
                       static_cast<int>(decision.restarts), static_cast<long long>(policy.windowMs / 1000));
            continue;
        }
        if (!stoppedInTime) {
            reportStopTimedOut();
            break;
        }
        bool timedOut = start == StartOutcome::TimedOut && !stopRequested;
        // An end the application chose: its code says what follows.
        ExitCodeAction listed = stopRequested || timedOut ? ExitCodeAction::Unlisted
                                                          : findExitCodeAction(policy.exitCodes, exitCode);
        if (listed == ExitCodeAction::Stop || listed == ExitCodeAction::Success) {
            reportListedEnd(exitCode, listed == ExitCodeAction::Stop);
            break;
        }
        if (!stopRequested && exitCode != 0 && !timedOut && listed == ExitCodeAction::Unlisted)
            reportChildFailed(exitCode);
        ULONGLONG now = GetTickCount64();
        // A child that was never ready failed, whatever it ended with.
        DWORD endCode = timedOut && exitCode == 0 ? 1 : exitCode;
        RestartDecision decision = decideRestart(policy, history, endCode, stopRequested, now - started, now, listed);
        if (decision.action == ChildEndAction::GiveUp) giveUp(policy, decision);
        if (decision.action != ChildEndAction::Restart && timedOut) {
            reportStartTimedOut();
            break;
        }
        if (decision.action == ChildEndAction::End) {
            reportChildEnd(exitCode);
            break;
        }
        if (decision.action == ChildEndAction::GiveUp) break;
        publishRestarts(history);
        reportStartProgress(decision.delayMs + startWait.timeoutMs);
        if (!waitToRestart(policy, decision, GetTickCount64() - ended)) {
            reportStopDuringDelay();
            break;
        }
    }
    logMessage(L"exiting");
    TerminateProcess(GetCurrentProcess(), 0);
}

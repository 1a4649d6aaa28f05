/*
 * Runs the health check, the watchdog and the memory measure for the running child on one
 * background thread, and turns enough failures in a row into a set event. serviceMain's thread
 * reports starts, ends and alive calls; each report updates the shared ChildHealth under its lock,
 * bumps the generation and signals the wake event. The watching thread copies that state, sleeps
 * until the earliest deadline, runs whatever is due outside the lock, and hands the outcome to
 * record, recordMissedAlive or checkMemory. Each of those drops a result whose generation no
 * longer matches, so a check that straddles a restart never counts against the new child.
 * startHealthMonitor must run first: every child notification does nothing while the failed event
 * is null.
 */
#include "healthmonitor.h"

#include <algorithm>

#include "config.h"
#include "healthcheck.h"
#include "joblimits.h"
#include "log.h"
#include "owners.h"
#include "startready.h"
#include "statusrecord.h"
#include "textbuf.h"

namespace {

// Caps the check interval while a start awaits readiness: with an interval of 10000 ms, startup
// checks still come every 1000 ms.
constexpr ULONGLONG readinessCheckMs = 1000;

// Set once before the watching thread starts, read by both threads.
struct Monitor {
    // Copied by startHealthMonitor before the thread exists and never written again, so both
    // threads read it without the lock.
    HealthSettings settings;
    UniqueHandle wake;    // auto-reset: a child started or ended
    UniqueHandle failed;  // manual-reset: the running child is unhealthy
};

// What the watching thread and serviceMain's thread change.
struct ChildHealth {
    unsigned generation = 0;  // counts the children's starts and ends; a check of an older one is dropped
    bool childRunning = false;
    bool awaitingReady = false;
    ULONGLONG childStarted = 0;
    unsigned failedInRow = 0;
    // The last failing check's text, kept so describeUnhealthy can report it after the service
    // thread sees the event.
    char lastError[256] = "";
    AnswerWitness witness;  // who may answer for the running child
    // The watchdog: armed by the child's first alive line; missed periods since the last.
    bool aliveArmed = false;
    ULONGLONG lastAlive = 0;
    unsigned missedInRow = 0;
    // Consecutive measures above memoryRestart; it is compared with memoryChecks, not with
    // failures.
    unsigned memoryAboveInRow = 0;
    unsigned long long committed = 0;
    // What tripped countFailure last; healthChildStarted does not reset it, so it stays readable
    // until the next failure.
    UnhealthyCause cause = UnhealthyCause::Check;
};

// failedInRow is passed in rather than read, so record can publish the count a failure is about to
// reach.
void publishHealth(bool healthy, const char* error, unsigned failedInRow) {
    setStatus(StatusField::HealthPassing, healthy ? "true" : "false");
    setStatus(StatusField::HealthLastResult, healthy ? "passed" : error);
    setStatusTime(StatusField::HealthLastCheck);
    setStatusNumber(StatusField::HealthFailuresInRow, failedInRow);
    writeStatus();
}

// A function-local static, built on the first call; C++ makes that initialization thread-safe.
Monitor& monitor() {
    static Monitor m;
    return m;
}

Guarded<ChildHealth>& childHealth() {
    static Guarded<ChildHealth> h;
    return h;
}

// Seconds as milliseconds; `fallbackSeconds` when absent (0 is a value of its own: no grace).
unsigned millisecondsSetting(ConfigKey key, long long fallbackSeconds) {
    // The bound keeps the product within unsigned: 4294967 * 1000 = 4294967000. A negative or
    // larger value falls back, so -5 with a fallback of 10 gives 10000.
    long long seconds = getConfigNumber(key, fallbackSeconds);
    return seconds >= 0 && seconds <= 4294967 ? static_cast<unsigned>(seconds * 1000)
                                              : static_cast<unsigned>(fallbackSeconds * 1000);
}

// The child failed a check or the watchdog `inRow` times in a row: unhealthy once
// that reaches the count the settings allow.
bool countFailure(ChildHealth& h, unsigned inRow, UnhealthyCause cause) {
    Monitor& m = monitor();
    // Check and watchdog share `failures`; memory has its own count. With failures at 3, the third
    // failure in a row makes the child unhealthy.
    if (inRow < (cause == UnhealthyCause::Memory ? m.settings.memoryChecks : m.settings.failures)) return false;
    h.childRunning = false;  // no more checks until the next child
    h.cause = cause;
    // The manual-reset event stays set until healthChildStarted or healthChildEnded resets it, so
    // the service thread sees it however late it waits.
    SetEvent(m.failed.get());
    return true;
}

// Records one check's outcome for the child of `generation`; true when it made the
// child unhealthy.
bool record(unsigned generation, bool healthy, const char* error) {
    Monitor& m = monitor();
    Guarded<ChildHealth>::Access h = childHealth().lock();
    // Drops the result of a check begun before a start or end, or for a child already declared
    // unhealthy.
    if (generation != h->generation || !h->childRunning) return false;
    // While awaiting readiness a failure publishes 0. Otherwise it publishes the count it will
    // reach: two earlier failures publish 3.
    publishHealth(healthy, error, healthy || h->awaitingReady ? 0 : h->failedInRow + 1);
    if (h->awaitingReady) {
        if (!healthy) {
            logMessage(L"health check failed while starting: %S", error);
            return false;
        }
        logMessage(L"health check passed: the application is ready");
        h->awaitingReady = false;
        // Restarting the clock here makes the grace time count from readiness: watch next waits
        // until childStarted + graceMs.
        h->childStarted = GetTickCount64();
        markChildReady();
        return false;
    }
    if (healthy) {
        if (h->failedInRow > 0) logMessage(L"health check passes again after %d failed", static_cast<int>(h->failedInRow));
        h->failedInRow = 0;
        return false;
    }
    ++h->failedInRow;
    copyText(h->lastError, sizeof h->lastError, error);
    logError(L"health check failed (%d of %d): %S", static_cast<int>(h->failedInRow),
             static_cast<int>(m.settings.failures), error);
    return countFailure(*h, h->failedInRow, UnhealthyCause::Check);
}

// When the armed watchdog's next period ends; 0 when it is not armed.
ULONGLONG watchdogDue(const ChildHealth& h) {
    unsigned ms = monitor().settings.watchdogMs;
    // Each missed period moves the deadline one period further. With watchdogMs 30000 and
    // lastAlive T, the first miss is due at T+30000 and the second at T+60000, so missedInRow
    // counts periods, not loop passes.
    return h.aliveArmed ? h.lastAlive + static_cast<ULONGLONG>(ms) * (h.missedInRow + 1) : 0;
}

// A period of the watchdog passed without an alive line.
void recordMissedAlive(unsigned generation) {
    Monitor& m = monitor();
    Guarded<ChildHealth>::Access h = childHealth().lock();
    if (generation != h->generation || !h->childRunning) return;
    ULONGLONG due = watchdogDue(*h);
    // Rechecked under the lock because watch read the deadline earlier; an alive call since then
    // moved lastAlive and cleared missedInRow.
    if (!due || GetTickCount64() < due) return;  // an alive line came meanwhile
    ++h->missedInRow;
    logError(L"watchdog: no TarvoService.alive() within %d s (%d of %d)", static_cast<int>(m.settings.watchdogMs / 1000),
             static_cast<int>(h->missedInRow), static_cast<int>(m.settings.failures));
    countFailure(*h, h->missedInRow, UnhealthyCause::Watchdog);
}

// One measure of the job's committed memory against the restart limit.
void checkMemory(unsigned generation) {
    Monitor& m = monitor();
    unsigned long long committed = 0;
    // Measured before the lock is taken, since it opens every process of the job. A measure that
    // fails is logged and counts neither way.
    if (!jobCommittedMemory(m.settings.job, committed)) {
        logError(L"the job's committed memory cannot be measured (%d)", static_cast<int>(GetLastError()));
        return;
    }
    Guarded<ChildHealth>::Access h = childHealth().lock();
    if (generation != h->generation || !h->childRunning) return;
    h->committed = committed;
    // A measure at or below the limit clears the run, so only consecutive measures above it count.
    if (committed <= m.settings.memoryRestart) {
        h->memoryAboveInRow = 0;
        return;
    }
    ++h->memoryAboveInRow;
    logError(L"committed memory %I64d bytes above memory-restart %I64d bytes (%d of %d)",
             static_cast<long long>(committed), static_cast<long long>(m.settings.memoryRestart),
             static_cast<int>(h->memoryAboveInRow), static_cast<int>(m.settings.memoryChecks));
    countFailure(*h, h->memoryAboveInRow, UnhealthyCause::Memory);
}

// Each pass does at most one thing, in this order: a missed watchdog period, a memory measure, or
// else a wait or one health check. It then starts over from a fresh copy of the state. nextCheck
// and nextMemoryCheck belong to this thread alone.
DWORD WINAPI watch(void*) {
    Monitor& m = monitor();
    ULONGLONG nextCheck = 0, nextMemoryCheck = 0;
    for (;;) {
        unsigned generation;
        bool running, awaiting;
        ULONGLONG started, aliveDue;
        AnswerWitness witness;
        {
            // Copying under the lock lets the slow check below run without holding it; the copied
            // generation tags that check's result.
            Guarded<ChildHealth>::Access h = childHealth().lock();
            generation = h->generation;
            witness = h->witness;
            running = h->childRunning;
            awaiting = h->awaitingReady;
            started = h->childStarted;
            aliveDue = watchdogDue(*h);
        }
        ULONGLONG now = GetTickCount64();
        if (running && aliveDue && now >= aliveDue) {
            recordMissedAlive(generation);
            // Loops back to reread the state, since recordMissedAlive may have ended the watch of
            // this child.
            continue;
        }
        bool measuring = running && m.settings.memoryRestart && m.settings.job;
        if (measuring && now >= nextMemoryCheck) {
            checkMemory(generation);
            nextMemoryCheck = now + m.settings.intervalMs;
            continue;
        }
        // Folds the next memory measure into aliveDue, so the wait below also ends for it.
        if (measuring && (!aliveDue || nextMemoryCheck < aliveDue)) aliveDue = nextMemoryCheck;
        // Grace counts from the start only once the child is ready.
        ULONGLONG due = !running || !m.settings.hasCheck ? ~0ull : awaiting ? 0 : started + m.settings.graceMs;
        // due is ~0 (never) with no running child or no check, 0 while awaiting readiness, else
        // started + graceMs. A later nextCheck wins: with started 1000 and grace 60000, due is
        // 61000, and after a check at 61000 with a 10000 ms interval it is 71000.
        if (due != ~0ull && nextCheck > due) due = nextCheck;
        if (now < due) {
            // Woken early by a start, an end or the watchdog's arming: look at the new state.
            ULONGLONG until = aliveDue && running && aliveDue < due ? aliveDue : due;
            // Waits until the earlier of the check and the watchdog or memory deadline; with
            // nothing due the wait is INFINITE, and only the wake event ends it.
            WaitForSingleObject(m.wake.get(), until == ~0ull ? INFINITE : static_cast<DWORD>(until - now));
            continue;
        }
        char error[256];
        // Runs without the lock and may take up to timeoutMs, judged against the copied witness.
        bool healthy = runHealthCheck(m.settings.target, m.settings.timeoutMs, error, sizeof error, &witness);
        record(generation, healthy, error);
        // A start waits for the first check that passes: that one comes within a second
        // of the application listening, whatever the interval.
        nextCheck = now + (awaiting ? std::min<ULONGLONG>(m.settings.intervalMs, readinessCheckMs) : m.settings.intervalMs);
    }
}

}  // namespace

bool readHealthSettings(HealthSettings& settings) {
    char tcp[settingSize(HealthTcp)];
    char http[settingSize(HealthHttp)];
    readSetting<HealthTcp>(tcp);
    readSetting<HealthHttp>(http);
    // When both settings are filled, the HTTP one is used.
    bool isHttp = http[0] != 0;
    if (tcp[0] || http[0]) {
        const char* reason = parseHealthTarget(isHttp ? http : tcp, isHttp, settings.target);
        if (reason) logError(L"health check %S %S: no checks", isHttp ? http : tcp, reason);
        settings.hasCheck = !reason;
    }
    // The watchdog defaults to 0 seconds, which means none.
    settings.watchdogMs = millisecondsSetting(Watchdog, 0);
    settings.intervalMs = millisecondsSetting(HealthInterval, 10);
    settings.timeoutMs = millisecondsSetting(HealthTimeout, 5);
    settings.graceMs = millisecondsSetting(HealthGrace, 60);
    long long failures = getConfigNumber(HealthFailures, 3);
    // Zero, negative or above a million falls back to 3.
    settings.failures = failures > 0 && failures <= 1000000 ? static_cast<unsigned>(failures) : 3;
    // An explicit 0 interval or timeout falls back to the default, unlike grace, where 0 means no
    // grace.
    if (settings.intervalMs == 0) settings.intervalMs = 10000;
    if (settings.timeoutMs == 0) settings.timeoutMs = 5000;
    return settings.hasCheck || settings.watchdogMs > 0;
}

bool startHealthMonitor(const HealthSettings& settings) {
    Monitor& m = monitor();
    // Copied before the thread is created, so watch never sees settings change.
    m.settings = settings;
    m.wake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m.failed.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle thread;
    if (m.wake && m.failed) thread.reset(CreateThread(nullptr, 0, watch, nullptr, 0, nullptr));
    char check[textBufferSize];
    describeHealthCheck(check, sizeof check);
    if (!thread) {
        logError(L"health checks cannot run (%d): no checks", static_cast<int>(GetLastError()));
        // Releasing the failed event makes every child notification, and healthFailedEvent, behave
        // as though no monitor runs.
        m.failed.reset();
        return false;
    }
    if (settings.hasCheck)
        logMessage(L"health check %S every %d s, %d s to answer, %d failed in a row, %d s of grace", check,
                   static_cast<int>(settings.intervalMs / 1000), static_cast<int>(settings.timeoutMs / 1000),
                   static_cast<int>(settings.failures), static_cast<int>(settings.graceMs / 1000));
    if (settings.watchdogMs)
        logMessage(L"watchdog: TarvoService.alive() at least every %d s once called, %d missed in a row",
                   static_cast<int>(settings.watchdogMs / 1000), static_cast<int>(settings.failures));
    if (settings.memoryRestart)
        logMessage(L"memory: a restart above %I64d committed bytes, %d checks in a row, one every %d s",
                   static_cast<long long>(settings.memoryRestart), static_cast<int>(settings.memoryChecks),
                   static_cast<int>(settings.intervalMs / 1000));
    return true;
}

HANDLE healthFailedEvent() { return monitor().failed.get(); }

void healthChildStarting(HANDLE job) {
    Monitor& m = monitor();
    if (!m.failed) return;
    // A program that holds the port accepts at once; a short look is enough.
    constexpr unsigned lookMs = 1000;
    // Runs before the child exists, so an answer now comes from some other program.
    bool taken = portAnswers(m.settings.target, lookMs);
    if (taken)
        logError(L"health check port %d answers before the application started: another program holds it, and "
                 L"where the answering process cannot be learned its answers do not count",
                 static_cast<int>(m.settings.target.port));
    Guarded<ChildHealth>::Access h = childHealth().lock();
    // Replaces the whole witness, which clears childId until healthChildStarted sets it.
    h->witness = {job, taken};
}

void healthChildStarted(bool awaitReady, unsigned long childId) {
    Monitor& m = monitor();
    if (!m.failed) return;
    Guarded<ChildHealth>::Access h = childHealth().lock();
    // A new generation makes record drop any check still in flight for the previous child.
    ++h->generation;
    h->witness.childId = childId;
    h->childRunning = true;
    h->awaitingReady = awaitReady;
    h->childStarted = GetTickCount64();
    h->failedInRow = 0;
    h->aliveArmed = false;
    h->missedInRow = 0;
    h->memoryAboveInRow = 0;
    // Reset before the wake, so the service thread waits on a clear event for the new child.
    ResetEvent(m.failed.get());
    SetEvent(m.wake.get());
}

void healthChildEnded() {
    Monitor& m = monitor();
    if (!m.failed) return;
    Guarded<ChildHealth>::Access h = childHealth().lock();
    ++h->generation;
    h->childRunning = false;
    ResetEvent(m.failed.get());
    SetEvent(m.wake.get());
}

// Ignored without a watchdog or a running child. Only the first call after a start wakes the
// thread, so its wait includes the new deadline; later calls just move lastAlive, which watch
// rereads when its wait ends.
void noteChildAlive() {
    Monitor& m = monitor();
    if (!m.failed || !m.settings.watchdogMs) return;
    Guarded<ChildHealth>::Access h = childHealth().lock();
    if (!h->childRunning) return;
    bool arming = !h->aliveArmed;
    if (h->missedInRow > 0) logMessage(L"watchdog: TarvoService.alive() again after %d missed", static_cast<int>(h->missedInRow));
    h->aliveArmed = true;
    h->lastAlive = GetTickCount64();
    h->missedInRow = 0;
    if (arming) {
        logMessage(L"watchdog armed by the first TarvoService.alive()");
        SetEvent(m.wake.get());
    }
}

UnhealthyCause unhealthyCause() { return childHealth().lock()->cause; }

unsigned long long lastCommittedMemory() { return childHealth().lock()->committed; }

// Returns the in-row count of whichever cause tripped: failedInRow, memoryAboveInRow or
// missedInRow.
unsigned describeUnhealthy(char* check, size_t checkSize, char* error, size_t errorSize) {
    Guarded<ChildHealth>::Access h = childHealth().lock();
    if (h->cause == UnhealthyCause::Check) {
        describeHealthCheck(check, checkSize);
        copyText(error, errorSize, h->lastError);
        return h->failedInRow;
    }
    if (h->cause == UnhealthyCause::Memory) {
        formatText(check, checkSize, "memory-restart %I64u bytes", monitor().settings.memoryRestart);
        formatText(error, errorSize, "%I64u bytes committed", h->committed);
        return h->memoryAboveInRow;
    }
    unsigned seconds = monitor().settings.watchdogMs / 1000;
    formatText(check, checkSize, "watchdog %u s", seconds);
    formatText(error, errorSize, "no TarvoService.alive() within %u s", seconds);
    return h->missedInRow;
}

void describeHealthCheck(char* text, size_t size) { describeHealthTarget(monitor().settings.target, text, size); }

void describeHealthTarget(const HealthTarget& t, char* text, size_t size) {
    if (t.http)
        formatText(text, size, "http http://%s:%d%s", t.host, static_cast<int>(t.port), t.path);
    else
        formatText(text, size, "tcp %s:%d", t.host, static_cast<int>(t.port));
}

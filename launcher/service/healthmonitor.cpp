#include "healthmonitor.h"

#include "config.h"
#include "healthcheck.h"
#include "log.h"
#include "owners.h"
#include "startready.h"
#include "statusrecord.h"
#include "textbuf.h"

namespace {

// Set once before the watching thread starts, read by both threads.
struct Monitor {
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
    char lastError[256] = "";
};

void publishHealth(bool healthy, const char* error, unsigned failedInRow) {
    setStatus(StatusField::HealthPassing, healthy ? "true" : "false");
    setStatus(StatusField::HealthLastResult, healthy ? "passed" : error);
    setStatusTime(StatusField::HealthLastCheck);
    setStatusNumber(StatusField::HealthFailuresInRow, failedInRow);
    writeStatus();
}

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
    long long seconds = getConfigNumber(key, fallbackSeconds);
    return seconds >= 0 && seconds <= 4294967 ? static_cast<unsigned>(seconds * 1000)
                                              : static_cast<unsigned>(fallbackSeconds * 1000);
}

// Records one check's outcome for the child of `generation`; true when it made the
// child unhealthy.
bool record(unsigned generation, bool healthy, const char* error) {
    Monitor& m = monitor();
    Guarded<ChildHealth>::Access h = childHealth().lock();
    if (generation != h->generation || !h->childRunning) return false;
    publishHealth(healthy, error, healthy || h->awaitingReady ? 0 : h->failedInRow + 1);
    if (h->awaitingReady) {
        if (!healthy) {
            logMessage(L"health check failed while starting: %S", error);
            return false;
        }
        logMessage(L"health check passed: the application is ready");
        h->awaitingReady = false;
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
    if (h->failedInRow < m.settings.failures) return false;
    h->childRunning = false;  // no more checks until the next child
    SetEvent(m.failed.get());
    return true;
}

DWORD WINAPI watch(void*) {
    Monitor& m = monitor();
    ULONGLONG nextCheck = 0;
    for (;;) {
        unsigned generation;
        bool running, awaiting;
        ULONGLONG started;
        {
            Guarded<ChildHealth>::Access h = childHealth().lock();
            generation = h->generation;
            running = h->childRunning;
            awaiting = h->awaitingReady;
            started = h->childStarted;
        }
        ULONGLONG now = GetTickCount64();
        if (!running) {
            WaitForSingleObject(m.wake.get(), INFINITE);
            continue;
        }
        // Grace counts from the start only once the child is ready.
        ULONGLONG due = awaiting ? 0 : started + m.settings.graceMs;
        if (nextCheck > due) due = nextCheck;
        if (now < due) {
            // Woken early by a start or an end: look at the new state.
            WaitForSingleObject(m.wake.get(), static_cast<DWORD>(due - now));
            continue;
        }
        char error[256];
        bool healthy = runHealthCheck(m.settings.target, m.settings.timeoutMs, error, sizeof error);
        record(generation, healthy, error);
        nextCheck = now + m.settings.intervalMs;
    }
}

}  // namespace

bool readHealthSettings(HealthSettings& settings) {
    char tcp[settingSize(HealthTcp)];
    char http[settingSize(HealthHttp)];
    readSetting<HealthTcp>(tcp);
    readSetting<HealthHttp>(http);
    if (!tcp[0] && !http[0]) return false;
    bool isHttp = http[0] != 0;
    if (const char* reason = parseHealthTarget(isHttp ? http : tcp, isHttp, settings.target)) {
        logError(L"health check %S %S: no checks", isHttp ? http : tcp, reason);
        return false;
    }
    settings.intervalMs = millisecondsSetting(HealthInterval, 10);
    settings.timeoutMs = millisecondsSetting(HealthTimeout, 5);
    settings.graceMs = millisecondsSetting(HealthGrace, 60);
    long long failures = getConfigNumber(HealthFailures, 3);
    settings.failures = failures > 0 && failures <= 1000000 ? static_cast<unsigned>(failures) : 3;
    if (settings.intervalMs == 0) settings.intervalMs = 10000;
    if (settings.timeoutMs == 0) settings.timeoutMs = 5000;
    return true;
}

bool startHealthMonitor(const HealthSettings& settings) {
    Monitor& m = monitor();
    m.settings = settings;
    m.wake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m.failed.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle thread;
    if (m.wake && m.failed) thread.reset(CreateThread(nullptr, 0, watch, nullptr, 0, nullptr));
    char check[textBufferSize];
    describeHealthCheck(check, sizeof check);
    if (!thread) {
        logError(L"health checks cannot run (%d): no checks", static_cast<int>(GetLastError()));
        m.failed.reset();
        return false;
    }
    logMessage(L"health check %S every %d s, %d s to answer, %d failed in a row, %d s of grace", check,
               static_cast<int>(settings.intervalMs / 1000), static_cast<int>(settings.timeoutMs / 1000),
               static_cast<int>(settings.failures), static_cast<int>(settings.graceMs / 1000));
    return true;
}

HANDLE healthFailedEvent() { return monitor().failed.get(); }

void healthChildStarted(bool awaitReady) {
    Monitor& m = monitor();
    if (!m.failed) return;
    Guarded<ChildHealth>::Access h = childHealth().lock();
    ++h->generation;
    h->childRunning = true;
    h->awaitingReady = awaitReady;
    h->childStarted = GetTickCount64();
    h->failedInRow = 0;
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

unsigned healthFailuresInRow() { return childHealth().lock()->failedInRow; }

void lastHealthFailure(char* text, size_t size) { copyText(text, size, childHealth().lock()->lastError); }

void describeHealthCheck(char* text, size_t size) { describeHealthTarget(monitor().settings.target, text, size); }

void describeHealthTarget(const HealthTarget& t, char* text, size_t size) {
    if (t.http)
        formatText(text, size, "http http://%s:%d%s", t.host, static_cast<int>(t.port), t.path);
    else
        formatText(text, size, "tcp %s:%d", t.host, static_cast<int>(t.port));
}

// Watches whether the running child still answers: one thread for the whole service
// process runs a check every interval once the child's grace time is over, and sets an
// event when enough checks in a row failed. The service process then restarts the child.
// The watchdog (service.watchdog) counts the same way: once the application has called
// TarvoService.alive(), every period without a call is one failed check. So does the
// job's committed memory above [service.limits] memory-restart, one check per interval.
#pragma once
#include <windows.h>

#include <cstddef>

#include "healthcheck.h"
#include "healthtarget.h"

struct HealthSettings {
    bool hasCheck = false;
    HealthTarget target;
    unsigned watchdogMs = 0;  // 0: no watchdog
    HANDLE job = nullptr;     // the child's job, whose memory is measured
    unsigned long long memoryRestart = 0;  // bytes; 0: not measured
    unsigned memoryChecks = 3;
    unsigned intervalMs = 10000;
    unsigned timeoutMs = 5000;
    unsigned failures = 3;  // failed checks in a row that make the child unhealthy
    unsigned graceMs = 60000;
};

// The [service.health] settings and the watchdog; false when neither a check (whose
// target still parses: logged otherwise) nor the watchdog is set, and nothing is watched.
bool readHealthSettings(HealthSettings& settings);

// Starts the watching thread; false (logged) when it cannot run.
bool startHealthMonitor(const HealthSettings& settings);
// Set when the running child is unhealthy; null while no monitor runs.
HANDLE healthFailedEvent();
// A new child is about to start in `job`: only processes of the job may answer its
// checks, and a port that answers already belongs to another program.
void healthChildStarting(HANDLE job);
// A new child runs: its grace time starts, the count of failed checks too. With
// `awaitReady` checks start at once and the first that passes marks the child ready
// (startready.h); failed ones do not count until then, and the grace time starts then.
// `childId` is the child's process id, whose answers always count.
void healthChildStarted(bool awaitReady, unsigned long childId);
// The child ended: no check counts for it any more, and the event is cleared.
void healthChildEnded();
// The running child called TarvoService.alive(): the first call arms the watchdog.
void noteChildAlive();
enum class UnhealthyCause { Check, Watchdog, Memory };
UnhealthyCause unhealthyCause();
// The memory the job had committed at the last check, in bytes.
unsigned long long lastCommittedMemory();
// What made the child unhealthy: the check ("tcp 127.0.0.1:8080", "http
// http://127.0.0.1:8080/health" or "watchdog 30 s"), how many times in a row it failed
// and what it said last ("HTTP status 503", "connection refused", ...).
unsigned describeUnhealthy(char* check, size_t checkSize, char* error, size_t errorSize);
// The check alone, for the log.
void describeHealthCheck(char* text, size_t size);
void describeHealthTarget(const HealthTarget& target, char* text, size_t size);

// Watches whether the running child still answers: one thread for the whole service
// process runs a check every interval once the child's grace time is over, and sets an
// event when enough checks in a row failed. The service process then restarts the child.
#pragma once
#include <windows.h>

#include <cstddef>

#include "healthtarget.h"

struct HealthSettings {
    HealthTarget target;
    unsigned intervalMs = 10000;
    unsigned timeoutMs = 5000;
    unsigned failures = 3;  // failed checks in a row that make the child unhealthy
    unsigned graceMs = 60000;
};

// The [service.health] settings; false when no check is configured (or its target no
// longer parses: logged), and nothing is watched.
bool readHealthSettings(HealthSettings& settings);

// Starts the watching thread; false (logged) when it cannot run.
bool startHealthMonitor(const HealthSettings& settings);
// Set when the running child is unhealthy; null while no monitor runs.
HANDLE healthFailedEvent();
// A new child runs: its grace time starts, the count of failed checks too. With
// `awaitReady` checks start at once and the first that passes marks the child ready
// (startready.h); failed ones do not count until then, and the grace time starts then.
void healthChildStarted(bool awaitReady);
// The child ended: no check counts for it any more, and the event is cleared.
void healthChildEnded();
// How many checks in a row have failed for the running child.
unsigned healthFailuresInRow();
// What the last failed check said ("HTTP status 503", "connection refused", ...).
void lastHealthFailure(char* text, size_t size);
// "tcp 127.0.0.1:8080" or "http http://127.0.0.1:8080/health", for the log and events.
void describeHealthCheck(char* text, size_t size);
void describeHealthTarget(const HealthTarget& target, char* text, size_t size);

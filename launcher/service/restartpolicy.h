// When the service process starts its application again after the child ended: the
// restart setting, the delay that doubles from one restart to the next, and the limit
// after which it gives up and leaves the service's recovery to Windows. Pure logic on
// times the caller measures, so any caller (a stop, a failed health check) decides the
// same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exitcodes.h"

enum class RestartMode { Never = 0, OnFailure = 1, Always = 2 };

struct RestartPolicy {
    RestartMode mode = RestartMode::Never;
    uint64_t delayMs = 1000;      // before the first restart
    uint64_t delayMaxMs = 60000;  // the doubling stops here
    uint64_t resetMs = 60000;     // a child that ran this long starts the delay over
    uint64_t limit = 5;           // restarts allowed within the window
    uint64_t windowMs = 300000;
    std::vector<ExitCodeRule> exitCodes;  // [service.exit-codes]
};

// The [service] restart settings; an absent one takes its default.
RestartPolicy readRestartPolicy();

struct RestartHistory {
    explicit RestartHistory(const RestartPolicy& policy);
    uint64_t nextDelayMs;
    std::vector<uint64_t> restarts;  // times of the restarts still within the window, oldest first
};

enum class ChildEndAction {
    End,      // the service ends as it always did: stopped after 0 or a request, else no report
    Restart,  // a new child after `delayMs`
    GiveUp,   // too many restarts: the service process ends without a stopped report
};

struct RestartDecision {
    ChildEndAction action = ChildEndAction::End;
    uint64_t delayMs = 0;
    size_t restarts = 0;  // restarts within the window: this one included, or those that made it give up
};

// `ranMs`: how long the child ran; `nowMs`: a monotonic clock. Records a restart in
// `history`. `listed`: what [service.exit-codes] says about the end; a code listed as
// "restart" is restarted whatever the mode, one listed as "stop" or "success" never.
RestartDecision decideRestart(const RestartPolicy& policy, RestartHistory& history, uint32_t exitCode,
                              bool stopRequested, uint64_t ranMs, uint64_t nowMs,
                              ExitCodeAction listed = ExitCodeAction::Unlisted);

// An unhealthy child is restarted at once, whatever the restart setting, but the restart
// counts toward the limit like any other.
RestartDecision decideHealthRestart(const RestartPolicy& policy, RestartHistory& history, uint64_t nowMs);

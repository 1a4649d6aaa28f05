#include "restartpolicy.h"

#include <algorithm>

#include "config.h"
#include "log.h"

namespace {

uint64_t secondsSetting(ConfigKey key, uint64_t fallbackSeconds) {
    long long seconds = getConfigNumber(key, static_cast<long long>(fallbackSeconds));
    return seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0;
}

// Records a restart at `nowMs` unless the limit within the window is reached; the
// decision says which (a restart at once, or giving up).
bool countRestart(const RestartPolicy& policy, RestartHistory& history, uint64_t nowMs, RestartDecision& decision) {
    std::erase_if(history.restarts, [&](uint64_t at) { return nowMs - at >= policy.windowMs; });
    if (history.restarts.size() >= policy.limit) {
        decision.action = ChildEndAction::GiveUp;
        decision.restarts = history.restarts.size();
        return false;
    }
    history.restarts.push_back(nowMs);
    decision.action = ChildEndAction::Restart;
    decision.restarts = history.restarts.size();
    return true;
}

}  // namespace

RestartPolicy readRestartPolicy() {
    RestartPolicy policy;
    int mode = getConfigInt(ServiceRestart);
    policy.mode = mode == 1 ? RestartMode::OnFailure : mode == 2 ? RestartMode::Always : RestartMode::Never;
    policy.delayMs = secondsSetting(RestartDelay, 1);
    policy.delayMaxMs = secondsSetting(RestartDelayMax, 60);
    policy.resetMs = secondsSetting(RestartReset, 60);
    long long limit = getConfigNumber(RestartLimit, 5);
    policy.limit = limit > 0 ? static_cast<uint64_t>(limit) : 0;
    policy.windowMs = secondsSetting(RestartWindow, 300);
    char codes[settingSize(ExitCodes)];
    if (readSetting<ExitCodes>(codes) > 0)
        if (const char* reason = parseExitCodeRules(codes, policy.exitCodes))
            logError(L"exit codes '%S' refused: the text %S; the restart setting decides every end", codes, reason);
    return policy;
}

RestartHistory::RestartHistory(const RestartPolicy& policy)
    : nextDelayMs(std::min(policy.delayMs, policy.delayMaxMs)) {}

RestartDecision decideRestart(const RestartPolicy& policy, RestartHistory& history, uint32_t exitCode,
                              bool stopRequested, uint64_t ranMs, uint64_t nowMs, ExitCodeAction listed) {
    RestartDecision decision;
    if (stopRequested || listed == ExitCodeAction::Stop || listed == ExitCodeAction::Success) return decision;
    if (listed != ExitCodeAction::Restart &&
        (policy.mode == RestartMode::Never || (policy.mode == RestartMode::OnFailure && exitCode == 0)))
        return decision;
    if (ranMs >= policy.resetMs) history.nextDelayMs = std::min(policy.delayMs, policy.delayMaxMs);
    if (!countRestart(policy, history, nowMs, decision)) return decision;
    decision.delayMs = history.nextDelayMs;
    history.nextDelayMs = history.nextDelayMs > policy.delayMaxMs / 2 ? policy.delayMaxMs : history.nextDelayMs * 2;
    return decision;
}

RestartDecision decideHealthRestart(const RestartPolicy& policy, RestartHistory& history, uint64_t nowMs) {
    RestartDecision decision;
    countRestart(policy, history, nowMs, decision);
    return decision;
}

#include "recovery.h"

#include <cstring>

#include "config.h"
#include "log.h"

namespace {

// Windows starts counting failures from the first action again after a day without one.
constexpr long long defaultResetSeconds = 86400;
constexpr unsigned long long maxDelaySeconds = 0xFFFFFFFFull / 1000;

bool parseAction(const char* text, size_t length, SC_ACTION& action) {
    const char restart[] = "restart ";
    const size_t prefix = sizeof restart - 1;
    if (length == 4 && std::strncmp(text, "none", 4) == 0) {
        action = {SC_ACTION_NONE, 0};
        return true;
    }
    if (length <= prefix || std::strncmp(text, restart, prefix) != 0) return false;
    unsigned long long seconds = 0;
    for (size_t i = prefix; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        seconds = seconds * 10 + static_cast<unsigned>(text[i] - '0');
        if (seconds > maxDelaySeconds) return false;
    }
    action = {SC_ACTION_RESTART, static_cast<DWORD>(seconds * 1000)};
    return true;
}

}  // namespace

bool buildFailureActions(FailureActions& out) {
    char text[settingSize(RecoveryActions)];
    if (readSetting<RecoveryActions>(text) == 0) return false;
    out.actions.clear();
    for (const char* p = text;;) {
        const char* end = std::strchr(p, ';');
        size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        SC_ACTION action;
        if (!parseAction(p, length, action)) {
            logError(L"failure actions '%S' refused: not \"restart N\" or \"none\"", text);
            return false;
        }
        out.actions.push_back(action);
        if (!end) break;
        p = end + 1;
    }
    long long reset = getConfigNumber(RecoveryReset, defaultResetSeconds);
    out.record = {};
    out.record.dwResetPeriod = reset > 0 ? static_cast<DWORD>(reset) : 0;
    out.record.cActions = static_cast<DWORD>(out.actions.size());
    out.record.lpsaActions = out.actions.data();
    return true;
}

void setFailureActions(SC_HANDLE service) {
    FailureActions failure;
    if (!buildFailureActions(failure)) return;
    if (ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure.record))
        logMessage(L"failure actions set: %d action(s), reset after %d s", static_cast<int>(failure.record.cActions),
                   static_cast<int>(failure.record.dwResetPeriod));
    else
        logError(L"failure actions could not be set (%d)", static_cast<int>(GetLastError()));
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    if (ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag))
        logMessage(L"failure actions flag set");
    else
        logError(L"failure actions flag could not be set (%d)", static_cast<int>(GetLastError()));
}

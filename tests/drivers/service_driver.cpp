// Commands for the service units that Wine cannot show through its SCM: its
// CreateServiceA keeps only the first name of a dependency list, and its
// ChangeServiceConfig2W stores no failure actions, so what the launcher hands them is
// read here directly.
#include <cstring>

#include "driver.h"
#include "recovery.h"
#include "servicecontrol.h"

namespace {

// Each item in brackets, or "none" when the launcher passes no list at all.
int dependencies(const DriverArgs&) {
    std::unique_ptr<char[]> list = buildDependencyList();
    std::string text;
    if (!list) {
        text = "none";
    } else {
        for (const char* p = list.get(); *p; p += std::strlen(p) + 1) text += "[" + std::string(p) + "]";
    }
    printResult("list", text);
    return 0;
}

// The SERVICE_FAILURE_ACTIONSW record: "none" when the launcher sets none, else the
// reset period and each action as type/delay in milliseconds.
int failureActions(const DriverArgs&) {
    FailureActions failure;
    if (!buildFailureActions(failure)) {
        printResult("actions", "none");
        return 0;
    }
    const SERVICE_FAILURE_ACTIONSW& record = failure.record;
    std::string actions;
    for (DWORD i = 0; i < record.cActions; ++i)
        actions += "[" + std::to_string(record.lpsaActions[i].Type) + "/" + std::to_string(record.lpsaActions[i].Delay) + "]";
    printResult("actions", actions);
    printResult("reset", static_cast<long long>(record.dwResetPeriod));
    printResult("reboot-message", record.lpRebootMsg ? "set" : "null");
    printResult("command", record.lpCommand ? "set" : "null");
    return 0;
}

}  // namespace

const std::map<std::wstring, DriverCommand> driverCommands = {{L"dependencies", dependencies},
                                                              {L"failure-actions", failureActions}};

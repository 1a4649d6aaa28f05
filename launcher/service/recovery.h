// Windows' own recovery of the service ([service] recovery, recovery-reset): the
// failure actions /install registers, with the flag that makes a stop reported with an
// error code count as a failure too, not only a process that ends while running.
#pragma once
#include <windows.h>

#include <vector>

// The record ChangeServiceConfig2W takes; it points into `actions`, so it is filled in
// place and never copied.
struct FailureActions {
    FailureActions() = default;
    FailureActions(const FailureActions&) = delete;
    FailureActions& operator=(const FailureActions&) = delete;
    std::vector<SC_ACTION> actions;
    SERVICE_FAILURE_ACTIONSW record{};
};

// The actions the settings name ("restart N" in seconds, "none"); false without the
// setting, or when a stored action is not one the launcher knows (logged).
bool buildFailureActions(FailureActions& out);
// Registers the actions and the flag for `service`. Every outcome is logged; none fails
// the installation.
void setFailureActions(SC_HANDLE service);

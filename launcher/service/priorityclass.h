// The priority class the service gives its child, from the value an administrator
// set in the registry.
#pragma once
#include <windows.h>

// `value` cut to its priority-class bits; NORMAL_PRIORITY_CLASS when they name no
// class or several. No other process-creation flag passes.
DWORD priorityClassOf(DWORD value);

#pragma once

#include <windows.h>

#include <delayimp.h>

// What a delay-loaded import does when its library or function is missing: the registry
// functions imported from kernelbase.dll are taken from advapi32.dll instead (systems
// before Windows 8 keep them there only); anything else stays a failure.
FARPROC WINAPI delayLoadFailure(unsigned notify, PDelayLoadInfo info);

#pragma once

#include <windows.h>

#include <delayimp.h>

// The delay-load helper's hook for the functions imported from kernelbase.dll:
// the library every process has loaded (Windows 7 and later) is taken as it is, never
// searched for; where it is missing (Vista) or lacks one of them (before
// Windows 8), advapi32.dll serves instead. Any other library is loaded as usual, and any
// other failure stays a failure.
FARPROC WINAPI kernelbaseImportHook(unsigned notify, PDelayLoadInfo info);

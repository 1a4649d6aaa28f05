#include <windows.h>

#include "cmdline.h"
#include "delayload.h"
#include "entry.h"

// The delay-load helper asks this hook when a delay-loaded import cannot be resolved.
PfnDliHook __pfnDliFailureHook2 = delayLoadFailure;

int main() { return launcherEntry(GetModuleHandleW(nullptr), commandLineTail(GetCommandLineA())); }

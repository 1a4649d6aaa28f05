#include <windows.h>

#include "cmdline.h"
#include "delayload.h"
#include "entry.h"

// The delay-load helper calls these before loading a library and when an import fails.
PfnDliHook __pfnDliNotifyHook2 = kernelbaseImportHook;
PfnDliHook __pfnDliFailureHook2 = kernelbaseImportHook;

int main() { return launcherEntry(GetModuleHandleW(nullptr), commandLineTail(GetCommandLineA())); }

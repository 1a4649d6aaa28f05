// Service control commands run from the command line: they register, remove, start,
// stop and query the one service this executable stands for. Results are exit codes;
// every outcome is one line on standard output.
#pragma once
#include <windows.h>

#include <memory>

// Refuses (1) when users may change a place the service trusts, unless
// `allowUnsafeFolders`; refuses a service of the name that runs another program.
int installService(DWORD startType, bool interactive, bool allowUnsafeFolders);
int uninstallService(bool verbose);
// With `wait`, follows the start until the service runs or has stopped (as long as its
// checkpoint advances or its wait hint has not run out) and says which; 1 unless it runs.
int startService(bool wait);
// Stops the service (waiting) and starts it (waiting).
int restartService();
int stopService(bool verbose);

// One line of a command's output: `format` with at most one text, flushed at once.
void say(const char* format, const char* argument = nullptr);

// Waits while the service reports stop-pending, as long as its checkpoint advances or
// its wait hint has not run out; true when it ended stopped.
bool waitForServiceStop(SC_HANDLE service);

// Key 149's comma-separated names in CreateServiceA's double-NUL form; nullptr when
// the key names no service.
std::unique_ptr<char[]> buildDependencyList();

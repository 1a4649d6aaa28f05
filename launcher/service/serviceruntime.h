// The service process: what the Service Control Manager runs. It starts the service
// child (a second copy of this executable with the restart marker), relays a stop as
// the line "0" on the child's standard input, and ends when the child ends, unless the
// restart setting has it start a new child.
#pragma once
#include <windows.h>

#include <string>

#include "owners.h"

void WINAPI serviceMain(DWORD argc, LPSTR* argv);
// The dispatcher returns as soon as the service reports stopped, while serviceMain
// still finishes on its own thread: the entry waits for it, so the process never ends
// under it. A serviceMain that ends the process itself never lets this return.
void waitForServiceMain();
void WINAPI serviceControlHandler(DWORD control);
void sendShutdownRequest(unsigned char code);
// Ends the child the way a stop does: the stop line (unless it went already), then up to
// `timeoutMs` for the child to end by itself (while the service is stop-pending, every
// second advances the checkpoint with a wait hint that covers the time left), then
// through its job, which ends whatever the child started too. True when the child
// ended by itself.
bool stopChild(const ProcessHandles& child, HANDLE job, unsigned long long timeoutMs);
DWORD WINAPI childOutputConsumer(void* readHandle);

// Keeps console control events (Ctrl-C, Ctrl-Break, close, logoff, shutdown) from
// ending the service child: the service process decides when it stops.
BOOL WINAPI consoleCtrlHandler(DWORD event);

// The child's command line from the process's own command line, the service name and
// the start arguments; false (and logged) when a piece or the whole line does not fit.
bool buildChildCommandLine(const wchar_t* ownCommandLine, const char* name, DWORD argc, LPSTR* argv,
                           std::wstring& line);

// For a fatal error in a process the Service Control Manager may have started: reports
// the service stopped with the launcher's exit code as its service-specific code. False
// when the process was not started as a service.
bool reportFatalToServiceManager();

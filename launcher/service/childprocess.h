// The service child: a second copy of this executable with the restart marker, started
// with its standard input and output on pipes, inside a job, at the priority the
// registry sets for the service; a stop reaches it as the line "0" on its input.
#pragma once
#include <windows.h>

#include <string>

#include "owners.h"
#include "servicestatus.h"

// The child's command line from the process's own command line, the service name and
// the start arguments; false (and logged) when a piece or the whole line does not fit.
bool buildChildCommandLine(const wchar_t* ownCommandLine, const char* name, DWORD argc, LPSTR* argv,
                           std::wstring& line);

// A job that ends the child (and whatever it started) when the service process ends
// in any way, so a killed service never leaves a JVM holding the application's ports.
UniqueHandle createChildJob();
// Starts the child with its standard input and output on pipes, inside `job`, and
// hands its input to the control handler; a request that came meanwhile goes to it now.
// `drain` is the thread that reads the child's output.
bool startChild(std::wstring& commandLine, HANDLE job, ProcessHandles& child, UniqueHandle& drain);
DWORD WINAPI childOutputConsumer(void* readHandle);

// A request that comes before the child runs waits for it.
void deliverRequest(const ServiceAccess& s);
void sendShutdownRequest(const ServiceAccess& s, unsigned char code);
// Ends the child the way a stop does: the stop line (unless it went already), then up to
// `timeoutMs` for the child to end by itself (while the service is stop-pending, every
// second advances the checkpoint with a wait hint that covers the time left), then
// through its job, which ends whatever the child started too. True when the child
// ended by itself.
bool stopChild(const ProcessHandles& child, HANDLE job, unsigned long long timeoutMs);
// The child has ended: a request now waits for the next one, and a stop line that never
// went is dropped with its pipe. True when a stop or shutdown request came.
bool takeChildEnd();

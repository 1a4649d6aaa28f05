// The launcher itself with one addition for tests, for controls that Wine's Service
// Control Manager cannot deliver when a test needs them: it never delivers the system
// shutdown (and refuses it from a client), and it delivers a stop only about 0.1 s after
// the request, too late to land while the child is being started. This copy hands the
// control handler a shutdown or a stop the moment the test sets the named event
// "tarvo-test-shutdown-<pid>" or "tarvo-test-stop-<pid>". Everything else (the SCM, the
// status reports, the pipe and the child) is the real thing.
#include <windows.h>

#include <string>

#include "cmdline.h"
#include "entry.h"
#include "serviceruntime.h"

namespace {

DWORD WINAPI deliverControls(void*) {
    std::wstring pid = std::to_wstring(GetCurrentProcessId());
    HANDLE events[] = {CreateEventW(nullptr, FALSE, FALSE, (L"tarvo-test-shutdown-" + pid).c_str()),
                       CreateEventW(nullptr, FALSE, FALSE, (L"tarvo-test-stop-" + pid).c_str())};
    for (;;) {
        DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0) serviceControlHandler(SERVICE_CONTROL_SHUTDOWN);
        else if (which == WAIT_OBJECT_0 + 1) serviceControlHandler(SERVICE_CONTROL_STOP);
        else return 1;
    }
}

void startThread(LPTHREAD_START_ROUTINE body) {
    HANDLE thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
}

}  // namespace

int main() {
    startThread(deliverControls);
    return launcherEntry(GetModuleHandleW(nullptr), commandLineTail(GetCommandLineA()));
}

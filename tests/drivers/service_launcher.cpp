// The launcher itself with one addition for tests, for controls that Wine's Service
// Control Manager cannot deliver when a test needs them: it never delivers the system
// shutdown or the pre-shutdown notice (and refuses both from a client), and it delivers
// a stop only about 0.1 s after the request, too late to land while the child is being
// started. This copy hands the control handler a shutdown, a stop or a pre-shutdown
// notice the moment the test sets the named event "tarvo-test-shutdown-<pid>",
// "tarvo-test-stop-<pid>" or "tarvo-test-preshutdown-<pid>". Everything else (the SCM,
// the status reports, the pipe and the child) is the real thing.
#include <windows.h>

#include <string>

#include "cmdline.h"
#include "entry.h"
#include "servicestatus.h"

namespace {

DWORD WINAPI deliverControls(void*) {
    std::wstring pid = std::to_wstring(GetCurrentProcessId());
    HANDLE events[] = {CreateEventW(nullptr, FALSE, FALSE, (L"tarvo-test-shutdown-" + pid).c_str()),
                       CreateEventW(nullptr, FALSE, FALSE, (L"tarvo-test-stop-" + pid).c_str()),
                       CreateEventW(nullptr, FALSE, FALSE, (L"tarvo-test-preshutdown-" + pid).c_str())};
    const DWORD controls[] = {SERVICE_CONTROL_SHUTDOWN, SERVICE_CONTROL_STOP, SERVICE_CONTROL_PRESHUTDOWN};
    for (;;) {
        DWORD which = WaitForMultipleObjects(3, events, FALSE, INFINITE) - WAIT_OBJECT_0;
        if (which >= 3) return 1;
        serviceControlHandler(controls[which]);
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

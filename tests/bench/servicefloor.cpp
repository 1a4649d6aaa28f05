// The floor of the service process's memory: a service that registers its handler,
// reports RUNNING and waits for its stop, and nothing else. Same static runtime as the
// launcher, so the figure beside it is what the launcher's service process adds.
#include <windows.h>

namespace {

SERVICE_STATUS_HANDLE statusHandle;
SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
HANDLE stopped;

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    if (code == SERVICE_CONTROL_STOP) SetEvent(stopped);
    return NO_ERROR;
}

void WINAPI serviceMain(DWORD, wchar_t** arguments) {
    statusHandle = RegisterServiceCtrlHandlerExW(arguments[0], control, nullptr);
    if (!statusHandle) return;
    SetServiceStatus(statusHandle, &status);
    WaitForSingleObject(stopped, INFINITE);
    status.dwCurrentState = SERVICE_STOPPED;
    SetServiceStatus(statusHandle, &status);
}

}  // namespace

int wmain() {
    stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wchar_t name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

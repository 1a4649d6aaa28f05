#include "consolecontrol.h"

#include <windows.h>

#include "log.h"

namespace {

BOOL WINAPI consoleCtrlHandler(DWORD) {
    logMessage(L"ConsoleCtrlHandler event");
    return TRUE;
}

}  // namespace

void ignoreConsoleControls() {
    logMessage(L"registering ConsoleCtrlHandler");
    SetConsoleCtrlHandler(consoleCtrlHandler, TRUE);
}

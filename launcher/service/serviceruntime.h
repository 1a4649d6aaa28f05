// The service process: what the Service Control Manager runs. It starts the service
// child, relays a stop to it, and ends when the child ends, unless the restart setting
// or a failed health check has it start a new child.
#pragma once
#include <windows.h>

void WINAPI serviceMain(DWORD argc, LPSTR* argv);

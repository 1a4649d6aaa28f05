// The process entry: prepares the startup environment and decides from the command
// line whether this process runs a service command, the Java application, or the
// service. The only unit that knows every subsystem.
#pragma once
#include <windows.h>

int launcherEntry(HINSTANCE instance, const char* commandLineTail);

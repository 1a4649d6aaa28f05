// Keeps console control events (Ctrl-C, Ctrl-Break, close, logoff, shutdown) from ending
// this process: the service process decides when the service and its child stop. Both
// the service process and the service child register it.
#pragma once

void ignoreConsoleControls();

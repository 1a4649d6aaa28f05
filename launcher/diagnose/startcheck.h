// /check: what a start of the service would do on this machine, told without starting
// anything. The JVM search, the class path and the folder check are the launcher's own,
// run with a listener that prints each step; nothing is installed, no JVM is created,
// no included file is extracted and no diagnostic log is needed.
#pragma once

// Prints the report on standard output; 0 when a start would reach main, 1 otherwise.
int checkStart();

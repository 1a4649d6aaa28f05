// The child's drained output kept in a file ([service] console-log) instead of thrown
// away: what the JVM itself writes (its warnings, a failed start, a fatal error's
// summary) never reaches the Java side's redirect files. Rotated at a size, with a
// number of older files kept. Keeping never holds up the drain: a file that cannot be
// opened or written is reported once and the output is discarded from then on.
#pragma once
#include <cstddef>

// Where the setting puts the file (expanded, made absolute); false without the setting
// or when the path does not fit (logged).
bool consoleLogPath(wchar_t* path);
// Opens (or continues) the file the setting names; false without the setting or when
// the file cannot be opened (logged).
bool openConsoleLog();
// Appends a piece of the child's output; called by the draining threads of every child.
void keepConsoleOutput(const char* data, size_t size);

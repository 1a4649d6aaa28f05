// Diagnostic log, switched on by TARVO_LOG=yes or ZANDORIUM_LOG=yes. Formats are
// wide printf formats: %s wide string, %S 8-bit string, %d, %I64d, %p.
#pragma once
#include <cstddef>

// The most characters one line carries; a longer line is cut there and ends with
// "... (N more characters)", N being the characters left out.
constexpr size_t maxLogLineLength = 2000;
// The most characters of one variable text (an expanded line, a value) quoted in a
// line that is written many times for one input, such as every expansion step.
constexpr size_t maxLoggedTextLength = 80;

void logMessage(const wchar_t* format, ...);
void logError(const wchar_t* format, ...);
// Lines logged between these two calls (they nest) reach the file together at the
// release instead of one write each: for a loop that logs every step and calls nothing
// that could end the process or wait, such as a variable expansion.
void holdLogLines();
void releaseLogLines();
// Whether lines are written (decided on the first use, which this call may be): lets
// a caller skip preparing the texts of many lines.
bool logIsOn();
// The log file's path, or nullptr while logging is off or not yet decided.
const wchar_t* logFilePath();
// Room for a text cut by loggedText: the characters kept, the mark and the terminator.
constexpr size_t loggedTextSize = maxLoggedTextLength + 48;
// Writes `text` of `length` characters into `out` (loggedTextSize units) for a log
// line: whole when it has at most maxLoggedTextLength characters, otherwise cut there
// and followed by "... (N more characters)". Only the characters kept are read.
const wchar_t* loggedText(wchar_t* out, const wchar_t* text, size_t length);
const char* loggedText(char* out, const char* text, size_t length);

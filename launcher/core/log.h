// Diagnostic log, switched on by TARVO_LOG=yes or ZANDORIUM_LOG=yes. Formats are
// wide printf formats: %s wide string, %S 8-bit string, %d, %I64d, %p.
#pragma once
#include <cstddef>
#include <string>

// The most characters one line carries; a longer line is cut and ends with
// logCutFormat, which says how many characters were left out.
constexpr size_t maxLogLineLength = 2000;
// The most characters of one variable text (an expanded line, a value) quoted in a
// line that is written many times for one input, such as every expansion step.
constexpr size_t maxLoggedTextLength = 80;
constexpr const wchar_t* logCutFormat = L"... (%d more characters)";

void logMessage(const wchar_t* format, ...);
void logError(const wchar_t* format, ...);
// The log file's path, or nullptr while logging is off or not yet decided.
const wchar_t* logFilePath();
// `text` of `length` characters for a log line: whole when it has at most
// maxLoggedTextLength characters, otherwise cut there and followed by logCutFormat.
std::wstring loggedText(const wchar_t* text, size_t length);
std::string loggedText(const char* text, size_t length);

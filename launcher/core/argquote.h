// Command lines in the convention of the C runtime and CommandLineToArgvW: the form in
// which the service hands its words to the child, so that blanks, quotes of either kind
// and backslashes arrive as they were sent.
#pragma once
#include <string>

#include "wordsplit.h"

// Appends `program` as the first word: in double quotes, taken as it is (a Windows
// path holds no double quote, and the first word knows no escapes).
void appendProgramWord(std::wstring& line, const std::wstring& program);
// Appends `word` after a blank, quoted and escaped where its characters need it.
void appendQuotedWord(std::wstring& line, const std::wstring& word);
// Splits `line` back into the words that the two functions above wrote.
void splitQuotedCommandLine(const wchar_t* line, ArgumentVector& words);

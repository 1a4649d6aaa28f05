// Splitting of command lines and configured option texts into words. Standard library
// only: the pack tool quotes option words with the same rules and checks them here.
#pragma once
#include <string>
#include <vector>

using ArgumentVector = std::vector<std::wstring>;

// Appends the words of `line` to `arguments`. Double or single quotes group text,
// there is no escape character, and runs of spaces produce no empty words.
void splitCommandLine(const wchar_t* line, ArgumentVector& arguments);

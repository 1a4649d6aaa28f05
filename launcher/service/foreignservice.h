// A service of the same name that belongs to another program: /install leaves it alone.
#pragma once
#include <windows.h>

#include <cstddef>

// The program of a registered command line: the text inside a leading pair of double
// quotes, or up to the first blank. False when it does not fit `size`.
bool programOfCommandLine(const char* line, char* program, size_t size);

// True when `name` is registered with a program other than this executable; `program`
// then holds that program for the message.
bool isForeignService(SC_HANDLE manager, const char* name, char* program, size_t size);

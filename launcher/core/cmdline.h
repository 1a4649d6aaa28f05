// The command line of the launcher process: its tail, the command word and the words after it.
#pragma once
#include <cstddef>

#include "wordsplit.h"

// Removes the word `option` (and the blank before it) from the words after the command
// word; true when it was there.
bool takeCommandOption(char* command, const char* option);

// Cuts `command` (the text after "/", "-" or "--") down to the command word. A
// "non-interactive" word clears `interactive`; any other text after the word becomes
// the service name.
void parseCommandWords(char* command, char* serviceName, size_t size, bool& interactive);

// The process command line without the program name and the blanks after it.
const char* commandLineTail(const char* commandLine);

// The command words a user types after "/", "-" or "--": one table that the entry
// dispatches through and /help prints, each command with its line of help.
#pragma once
#include <cstdio>

// The words that may follow a command word.
struct CommandWords {
    bool interactive = true;          // cleared by "non-interactive"
    bool allowUnsafeFolders = false;  // "/allow-unsafe-folders"
    bool json = false;                // "json" after /status
};

struct Command {
    const char* word;  // as /help shows it; typed in any case
    const char* help;  // one line
    // The action, its result the exit code; nullptr for a run word, which the entry
    // handles with the rest of the command line.
    int (*run)(const CommandWords&);
};

// The command `word` names, regardless of case; nullptr when none does.
const Command* findCommand(const char* word);

// "Usage: NAME.exe /install | ... | /help" with the executable's base name.
void printUsage(std::FILE* stream);
// The usage, every command with its line, the words that may follow and the exit codes.
void printHelp();

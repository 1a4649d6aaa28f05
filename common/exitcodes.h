// What the service does when its application ends with a listed exit code, the table
// [service.exit-codes]: a code or a range "10-19" to "restart", "stop" or "success".
// Stored as one text, "10-19=restart;3=stop". Portable: the pack tool writes and reads
// the same form the launcher parses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum class ExitCodeAction {
    Unlisted,  // the restart setting decides
    Restart,   // a new child, whatever the restart setting
    Stop,      // the service stops with the code as its own, no restart
    Success,   // the service stops cleanly, no restart
};

struct ExitCodeRule {
    uint32_t low = 0;
    uint32_t high = 0;
    ExitCodeAction action = ExitCodeAction::Unlisted;
};

// "3" or "10-19": decimal codes of 0 to 4294967295 without leading zeros, the low end
// first; false for anything else.
bool parseExitCodeRange(const char* text, size_t length, uint32_t& low, uint32_t& high);
// "restart", "stop" or "success"; nullptr for Unlisted.
const char* exitCodeActionWord(ExitCodeAction action);
ExitCodeAction exitCodeActionOf(const char* word, size_t length);

// The stored text as rules; nullptr when it parses, else why not (the rules are then
// empty). Overlapping rules are refused: one code has one meaning.
const char* parseExitCodeRules(const char* text, std::vector<ExitCodeRule>& rules);
ExitCodeAction findExitCodeAction(const std::vector<ExitCodeRule>& rules, uint32_t code);

#include "exitcodes.h"

#include <cstring>

namespace {

const char* const actionWords[] = {nullptr, "restart", "stop", "success"};

bool parseCode(const char* text, size_t length, uint32_t& code) {
    if (length == 0 || length > 10 || (length > 1 && text[0] == '0')) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (value > 0xFFFFFFFFull) return false;
    code = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

bool parseExitCodeRange(const char* text, size_t length, uint32_t& low, uint32_t& high) {
    const char* dash = static_cast<const char*>(std::memchr(text, '-', length));
    if (!dash) {
        if (!parseCode(text, length, low)) return false;
        high = low;
        return true;
    }
    size_t first = static_cast<size_t>(dash - text);
    return parseCode(text, first, low) && parseCode(dash + 1, length - first - 1, high) && low <= high;
}

const char* exitCodeActionWord(ExitCodeAction action) { return actionWords[static_cast<int>(action)]; }

ExitCodeAction exitCodeActionOf(const char* word, size_t length) {
    for (int i = 1; i < 4; ++i)
        if (std::strlen(actionWords[i]) == length && std::memcmp(actionWords[i], word, length) == 0)
            return static_cast<ExitCodeAction>(i);
    return ExitCodeAction::Unlisted;
}

const char* parseExitCodeRules(const char* text, std::vector<ExitCodeRule>& rules) {
    rules.clear();
    const char* reason = nullptr;
    for (const char* p = text; *text && p && !reason;) {
        const char* end = std::strchr(p, ';');
        size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        const char* equals = static_cast<const char*>(std::memchr(p, '=', length));
        ExitCodeRule rule;
        if (!equals || !parseExitCodeRange(p, static_cast<size_t>(equals - p), rule.low, rule.high))
            reason = "holds no exit code or range";
        else if ((rule.action = exitCodeActionOf(equals + 1, length - static_cast<size_t>(equals - p) - 1)) ==
                 ExitCodeAction::Unlisted)
            reason = "holds an action other than restart, stop or success";
        for (const ExitCodeRule& other : rules)
            if (!reason && rule.low <= other.high && other.low <= rule.high) reason = "lists a code twice";
        rules.push_back(rule);
        p = end ? end + 1 : nullptr;
    }
    if (reason) rules.clear();
    return reason;
}

ExitCodeAction findExitCodeAction(const std::vector<ExitCodeRule>& rules, uint32_t code) {
    for (const ExitCodeRule& rule : rules)
        if (code >= rule.low && code <= rule.high) return rule.action;
    return ExitCodeAction::Unlisted;
}

#include "argquote.h"

namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool needsQuotes(const std::wstring& word) {
    return word.empty() || word.find_first_of(L" \t\n\v\"") != std::wstring::npos;
}

}  // namespace

void appendProgramWord(std::wstring& line, const std::wstring& program) {
    line += L'"';
    line += program;
    line += L'"';
}

void appendQuotedWord(std::wstring& line, const std::wstring& word) {
    if (!line.empty()) line += L' ';
    if (!needsQuotes(word)) {
        line += word;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < word.size() && word[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        // Backslashes count only before a quote: before the closing one they are doubled,
        // before a quote of the word doubled plus one that escapes the quote itself.
        if (i == word.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (word[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += word[i];
    }
    line += L'"';
}

void splitQuotedCommandLine(const wchar_t* line, ArgumentVector& words) {
    const wchar_t* p = line;
    // The program word ends at the closing quote or the first blank; no escapes.
    std::wstring program;
    if (*p == L'"') {
        for (++p; *p && *p != L'"'; ++p) program += *p;
        if (*p) ++p;
    } else {
        for (; *p && !isBlank(*p); ++p) program += *p;
    }
    words.push_back(std::move(program));
    for (;;) {
        while (isBlank(*p)) ++p;
        if (!*p) return;
        std::wstring word;
        bool quoted = false;
        for (; *p && (quoted || !isBlank(*p)); ++p) {
            size_t backslashes = 0;
            while (*p == L'\\') {
                ++backslashes;
                ++p;
            }
            if (*p == L'"') {
                word.append(backslashes / 2, L'\\');
                if (backslashes % 2)
                    word += L'"';
                else
                    quoted = !quoted;
                continue;
            }
            word.append(backslashes, L'\\');
            if (!*p) break;
            if (!quoted && isBlank(*p)) break;
            word += *p;
        }
        words.push_back(std::move(word));
    }
}

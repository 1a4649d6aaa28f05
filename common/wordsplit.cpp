#include "wordsplit.h"

#include <cwchar>

void splitCommandLine(const wchar_t* line, ArgumentVector& arguments) {
    const wchar_t* rest = line;
    while (*rest) {
        const wchar_t* dq = std::wcschr(rest, L'"');
        const wchar_t* sq = std::wcschr(rest, L'\'');
        const wchar_t* space = std::wcschr(rest, L' ');
        if (*rest == L' ') {
            ++rest;
            continue;
        }
        bool spaceFirst = space && (!dq || space < dq) && (!sq || space < sq);
        if (spaceFirst) {
            arguments.emplace_back(rest, space);
            rest = space + 1;
            continue;
        }
        const wchar_t* open = (dq && (!sq || dq < sq)) ? dq : sq;
        if (!open) {
            arguments.emplace_back(rest);
            return;
        }
        const wchar_t* close = std::wcschr(open + 1, *open);
        std::wstring word(rest, open);
        if (close) {
            word.append(open + 1, close);
            rest = close + 1;
            if (*rest == L' ') ++rest;
        } else {
            word.append(open + 1);
            rest = open + std::wcslen(open);
        }
        arguments.push_back(std::move(word));
    }
}

#include "syserror.h"

#include <windows.h>

#include <cstring>

#include "textbuf.h"

void describeSystemError(unsigned long code, char* text, size_t size) {
    char words[1024];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, code, 0, words, sizeof words, nullptr);
    // The width mask turns the text's line ends into blanks: trimmed off its end.
    while (n > 0 && static_cast<unsigned char>(words[n - 1]) <= ' ') --n;
    words[n < sizeof words ? n : sizeof words - 1] = 0;
    if (n == 0)
        formatText(text, size, "%lu", code);
    else
        formatText(text, size, "%lu: %s", code, words);
}

SystemErrorText systemError(unsigned long code) {
    SystemErrorText result;
    describeSystemError(code, result.text, sizeof result.text);
    return result;
}

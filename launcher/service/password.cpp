#include "password.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// Restores the console's input mode however the read ends.
struct EchoOff {
    HANDLE input;
    DWORD mode;
    ~EchoOff() { SetConsoleMode(input, mode); }
};

// Reads up to the end of the line into `text`; false when it does not fit.
bool readConsoleLine(HANDLE input, wchar_t* text, size_t size) {
    size_t length = 0;
    wchar_t c = 0;
    DWORD read = 0;
    bool fits = true;
    while (ReadConsoleW(input, &c, 1, &read, nullptr) && read == 1 && c != L'\r' && c != L'\n') {
        if (length + 1 < size)
            text[length++] = c;
        else
            fits = false;
    }
    text[length] = 0;
    // The line feed after the carriage return stays in the console's buffer otherwise.
    if (read == 1 && c == L'\r') ReadConsoleW(input, &c, 1, &read, nullptr);
    c = 0;
    return fits;
}

// One line of a pipe or file, byte by byte so that nothing after it is taken.
bool readInputLine(HANDLE input, wchar_t* text, size_t size) {
    // Up to four UTF-8 bytes per character.
    char bytes[Password::longest * 4 + 1];
    size_t length = 0;
    char c = 0;
    DWORD read = 0;
    bool fits = true;
    while (ReadFile(input, &c, 1, &read, nullptr) && read == 1 && c != '\n') {
        if (length + 1 < sizeof bytes)
            bytes[length++] = c;
        else
            fits = false;
    }
    c = 0;
    if (length && bytes[length - 1] == '\r') --length;
    size_t start = length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    int n = 0;
    if (length > start) {
        int count = static_cast<int>(length - start);
        n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes + start, count, text, static_cast<int>(size - 1));
        if (n == 0) n = MultiByteToWideChar(CP_ACP, 0, bytes + start, count, text, static_cast<int>(size - 1));
        if (n == 0) fits = false;
    }
    text[n] = 0;
    SecureZeroMemory(bytes, sizeof bytes);
    return fits;
}

}  // namespace

void Password::wipe() { SecureZeroMemory(text_, sizeof text_); }

bool askPassword(const char* account, Password& password, bool& tooLong) {
    password.wipe();
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    bool fits;
    if (input && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode)) {
        std::fputs("Password for ", stdout);
        std::fputs(account, stdout);
        std::fputs(":", stdout);
        std::fflush(stdout);
        {
            EchoOff restore{input, mode};
            SetConsoleMode(input, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
            fits = readConsoleLine(input, password.text_, sizeof password.text_ / sizeof(wchar_t));
        }
        // The typed line feed was not echoed.
        std::fputs("\n", stdout);
        std::fflush(stdout);
    } else {
        fits = readInputLine(input, password.text_, sizeof password.text_ / sizeof(wchar_t));
    }
    tooLong = !fits;
    if (!fits) password.wipe();
    return fits && !password.empty();
}

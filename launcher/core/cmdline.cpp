#include "cmdline.h"

#include <cstring>

#include "log.h"
#include "textbuf.h"

const char* commandLineTail(const char* commandLine) {
    const char* p = commandLine;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p == '"') ++p;
    } else {
        while (static_cast<unsigned char>(*p) > 32) ++p;
    }
    while (*p && static_cast<unsigned char>(*p) <= 32) ++p;
    return p;
}

bool takeCommandOption(char* command, const char* option) {
    size_t length = std::strlen(option);
    for (char* p = std::strchr(command, ' '); p; p = std::strchr(p + 1, ' ')) {
        if (std::strncmp(p + 1, option, length) != 0 || (p[1 + length] != ' ' && p[1 + length] != 0)) continue;
        std::memmove(p, p + 1 + length, std::strlen(p + 1 + length) + 1);
        return true;
    }
    return false;
}

void parseCommandWords(char* command, char* serviceName, size_t size, bool& interactive) {
    char* p = std::strchr(command, ' ');
    while (p && std::strlen(p) >= 2) {
        if (!std::strncmp(p + 1, "non-interactive", 15)) {
            *p = 0;
            interactive = false;
            p += 16;
            continue;
        }
        if (!copyText(serviceName, size, p + 1))
            logError(L"service name cut to %d bytes", static_cast<int>(size - 1));
        *p = 0;
        return;
    }
    // A lone trailing blank after the word would otherwise hide a valid command.
    if (p && p[0] == ' ' && p[1] == 0) *p = 0;
}

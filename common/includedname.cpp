#include "includedname.h"

#include <cstring>

namespace {

bool sameLetters(const char* text, const char* lowerCase, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerCase[i]) return false;
    }
    return true;
}

// Names that Windows opens as devices in any directory, with or without an extension.
bool isDeviceName(const char* part, size_t length) {
    size_t stem = 0;
    while (stem < length && part[stem] != '.') ++stem;
    while (stem > 0 && part[stem - 1] == ' ') --stem;
    static const char* devices[] = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
    for (const char* device : devices)
        if (stem == std::strlen(device) && sameLetters(part, device, stem)) return true;
    return stem == 4 && (sameLetters(part, "com", 3) || sameLetters(part, "lpt", 3)) && part[3] >= '0' &&
           part[3] <= '9';
}

const char* partProblem(const char* part, size_t length) {
    if (length == 0) return "has an empty path step (a leading, doubled or trailing backslash)";
    bool onlyDotsAndBlanks = true;
    for (size_t i = 0; i < length; ++i)
        if (part[i] != '.' && part[i] != ' ') onlyDotsAndBlanks = false;
    if (onlyDotsAndBlanks) return "has a path step made only of dots and blanks, such as \"..\"";
    if (isDeviceName(part, length)) return "names a device";
    return nullptr;
}

}  // namespace

const char* includedFileNameProblem(const char* name) {
    if (!*name) return "is empty";
    if (std::strchr(name, ':')) return "holds a colon (a drive or a stream)";
    if (std::strchr(name, '/')) return "holds a slash; the separator is a backslash";
    for (const char* part = name;;) {
        const char* slash = std::strchr(part, '\\');
        size_t length = slash ? static_cast<size_t>(slash - part) : std::strlen(part);
        if (const char* why = partProblem(part, length)) return why;
        if (!slash) return nullptr;
        part = slash + 1;
    }
}

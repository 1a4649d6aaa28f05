#include "ansipath.h"

#include <windows.h>

unsigned fileApiCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

bool toAnsiPath(const wchar_t* src, char* dst, size_t size, bool* lossy) {
    BOOL usedDefault = FALSE;
    unsigned cp = fileApiCodePage();
    bool utf8 = GetACP() == CP_UTF8 && cp == CP_ACP;
    int n = WideCharToMultiByte(cp, 0, src, -1, dst, static_cast<int>(size), utf8 ? nullptr : "?",
                                utf8 ? nullptr : &usedDefault);
    if (lossy) *lossy = usedDefault != FALSE;
    if (n <= 0) {
        if (size) dst[0] = 0;
        return false;
    }
    return true;
}

bool fromAnsiPath(const char* src, wchar_t* dst, size_t size) {
    int n = MultiByteToWideChar(fileApiCodePage(), 0, src, -1, dst, static_cast<int>(size));
    if (n <= 0) {
        if (size) dst[0] = 0;
        return false;
    }
    return true;
}

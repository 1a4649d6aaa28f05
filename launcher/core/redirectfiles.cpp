#include "redirectfiles.h"

#include "config.h"
#include "expand.h"
#include "paths.h"
#include "textbuf.h"

std::wstring redirectFileName(ConfigKey enabledKey, ConfigKey fileKey) {
    static_assert(settingSize(RedirectFile1) == textBufferSize && settingSize(RedirectFile2) == textBufferSize);
    if (!getConfigFlag(enabledKey)) return L"";
    wchar_t text[textBufferSize];
    getConfigStringW(fileKey, text, textBufferSize);
    expandWString(text, textBufferSize, false);
    // An empty name stays empty: made absolute it would name the executable's directory.
    if (text[0] == L'$' || text[0] == 0) return text;
    wchar_t full[textBufferSize];
    getFullPathW(full, text, false, true);
    return full;
}

#include "foreignservice.h"

#include <cstring>
#include <cwchar>

#include "log.h"
#include "owners.h"
#include "paths.h"
#include "textbuf.h"

namespace {

// Both in their long wide form: the 8-bit path may be the short one.
bool isThisExecutable(const char* program) {
    if (_stricmp(program, getExePath()) == 0) return true;
    wchar_t wide[textBufferSize], longForm[textBufferSize];
    if (!fromAnsiPath(program, wide, textBufferSize)) return false;
    DWORD n = GetLongPathNameW(wide, longForm, textBufferSize);
    const wchar_t* compared = n > 0 && n < textBufferSize ? longForm : wide;
    return _wcsicmp(compared, getExePathW()) == 0;
}

}  // namespace

bool programOfCommandLine(const char* line, char* program, size_t size) {
    const char* start = line;
    const char* end;
    if (*start == '"') {
        ++start;
        end = std::strchr(start, '"');
        if (!end) end = start + std::strlen(start);
    } else {
        end = start;
        while (*end && *end != ' ' && *end != '\t') ++end;
    }
    size_t length = static_cast<size_t>(end - start);
    if (length >= size) {
        if (size) program[0] = 0;
        return false;
    }
    std::memcpy(program, start, length);
    program[length] = 0;
    return true;
}

bool isForeignService(SC_HANDLE manager, const char* name, char* program, size_t size) {
    ServiceHandle service(OpenServiceA(manager, name, SERVICE_QUERY_CONFIG));
    if (!service) return false;
    // QUERY_SERVICE_CONFIGA is followed by its strings; DWORD storage keeps it aligned.
    DWORD storage[2 * textBufferSize / sizeof(DWORD)];
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(storage);
    DWORD needed = 0;
    if (!QueryServiceConfigA(service.get(), config, sizeof storage, &needed)) {
        // Whatever it is, it cannot be shown to be ours.
        logError(L"configuration of the existing service not read (%d)", static_cast<int>(GetLastError()));
        copyText(program, size, "(unknown)");
        return true;
    }
    const char* line = config->lpBinaryPathName ? config->lpBinaryPathName : "";
    if (!programOfCommandLine(line, program, size)) {
        copyText(program, size, "(too long)");
        return true;
    }
    return !isThisExecutable(program);
}

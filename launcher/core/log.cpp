#include "log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <io.h>
#include <string>

#include "paths.h"
#include "textbuf.h"

namespace {

struct LogState {
    CRITICAL_SECTION lock;
    bool initialised = false;
    bool hasPath = false;
    wchar_t path[textBufferSize] = {};
    // Open from the first line to the end of the process: under Wine an open and a
    // close cost some hundred times a write, and a log of many lines would slow the run
    // it records. Every line is flushed, so nothing is lost when the process dies.
    FILE* stream = nullptr;
    LogState() { InitializeCriticalSection(&lock); }
};

LogState& state() {
    static LogState s;
    return s;
}

bool variableSaysYes(const char* name) {
    char value[textBufferSize];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value && std::strcmp(value, "yes") == 0;
}

FILE* openLog(const wchar_t* path, const wchar_t* mode) {
    FILE* stream = _wfopen(path, mode);
    // Processes this one starts must not hold its log open.
    if (stream) SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), HANDLE_FLAG_INHERIT, 0);
    return stream;
}

void openFirstFile(LogState& s) {
    if (!variableSaysYes("TARVO_LOG") && !variableSaysYes("ZANDORIUM_LOG")) return;

    wchar_t dir[textBufferSize];
    getTempDirW(dir, false);
    if (dir[0] == 0) {
        copyTextW(dir, textBufferSize, L"c:\\");
    } else {
        size_t len = wcslen(dir);
        if (dir[len - 1] != L'\\' && dir[len - 1] != L'/') appendTextW(dir, textBufferSize, L"\\");
    }
    for (int n = 1;; ++n) {
        formatTextW(s.path, textBufferSize, L"%szdr_nlog_%d.log", dir, n);
        if (n >= 1000 || !fileExistsW(s.path)) break;
    }
    s.hasPath = true;
    s.stream = openLog(s.path, L"w,ccs=UTF-8");
    if (!s.stream) {
        copyTextW(s.path, textBufferSize, L"c:\\zdr_nlog");
        s.stream = openLog(s.path, L"w,ccs=UTF-8");
    }
    if (s.stream) {
        wchar_t exe[textBufferSize];
        DWORD n = GetModuleFileNameW(nullptr, exe, textBufferSize);
        exe[n < textBufferSize ? n : textBufferSize - 1] = 0;
        time_t now = time(nullptr);
        const char* when = ctime(&now);
        std::wstring header = std::wstring(L"Started executable ") + exe + L" at ";
        for (const char* p = when ? when : "\n"; *p; ++p) header += static_cast<wchar_t>(static_cast<unsigned char>(*p));
        header += L"\n";
        fputws(header.c_str(), s.stream);
        fflush(s.stream);
    }
}

std::wstring cutMark(size_t leftOut) {
    wchar_t mark[64];
    formatTextW(mark, 64, logCutFormat, static_cast<int>(leftOut));
    return mark;
}

void cutLine(std::wstring& line) {
    size_t leftOut = line.size() - maxLogLineLength;
    line.resize(maxLogLineLength);
    line += cutMark(leftOut);
}

void writeLine(bool isError, const wchar_t* format, va_list args) {
    LogState& s = state();
    EnterCriticalSection(&s.lock);
    if (s.hasPath && !s.stream) s.stream = openLog(s.path, L"a,ccs=UTF-8");
    if (!s.initialised) {
        s.initialised = true;
        openFirstFile(s);
    }
    if (s.stream) {
        va_list copy;
        va_copy(copy, args);
        int length = _vscwprintf(format, copy);
        va_end(copy);
        if (length >= 0) {
            std::wstring line(static_cast<size_t>(length) + 1, L'\0');
            _vsnwprintf(line.data(), line.size(), format, args);
            line.resize(static_cast<size_t>(length));
            if (line.size() > maxLogLineLength) cutLine(line);
            if (isError) line.insert(0, L"ERROR: ");
            line += L'\n';
            fputws(line.c_str(), s.stream);
        }
        // A line that did not reach the file leaves it closed: the next line reopens it.
        if (fflush(s.stream) != 0 || ferror(s.stream)) {
            fclose(s.stream);
            s.stream = nullptr;
        }
    }
    LeaveCriticalSection(&s.lock);
}

}  // namespace

void logMessage(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(false, format, args);
    va_end(args);
}

void logError(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(true, format, args);
    va_end(args);
}

const wchar_t* logFilePath() {
    LogState& s = state();
    return s.hasPath ? s.path : nullptr;
}

std::wstring loggedText(const wchar_t* text, size_t length) {
    if (length <= maxLoggedTextLength) return std::wstring(text, length);
    return std::wstring(text, maxLoggedTextLength) + cutMark(length - maxLoggedTextLength);
}

std::string loggedText(const char* text, size_t length) {
    if (length <= maxLoggedTextLength) return std::string(text, length);
    std::string out(text, maxLoggedTextLength);
    for (wchar_t c : cutMark(length - maxLoggedTextLength)) out += static_cast<char>(c);  // ASCII only
    return out;
}

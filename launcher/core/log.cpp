#include "log.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "owners.h"
#include "paths.h"
#include "textbuf.h"

namespace {

// Held lines are written once they reach this many bytes, even before the release.
constexpr size_t heldBytesLimit = 65536;

struct LogState {
    CRITICAL_SECTION lock;
    bool initialised = false;
    bool hasPath = false;
    wchar_t path[textBufferSize] = {};
    // Open from the first line to the end of the process: under Wine an open and a
    // close cost some hundred times a write, and a log of many lines would slow the run
    // it records. Every line is written through at once (no buffer of the process), so
    // nothing is lost when the process dies.
    UniqueHandle file;
    int held = 0;         // while above 0, lines wait in `pending`
    std::string pending;  // UTF-8 bytes not yet written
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

// The file as a text file in UTF-8: a byte-order mark at its start and CR LF line ends.
// The log lies in a folder every user may write to, so a name is only ever created
// new (whatever holds it, a file or a link, belongs to someone else) and a reopening
// takes only the file this process made, never a link put in its place. The handle is
// not inherited by the processes this one starts.
HANDLE openLog(const wchar_t* path, bool create) {
    HANDLE file = CreateFileW(path, create ? GENERIC_WRITE : FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              create ? CREATE_NEW : OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | (create ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (file != INVALID_HANDLE_VALUE && !create &&
        (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    if (file != INVALID_HANDLE_VALUE && create) {
        DWORD written = 0;
        WriteFile(file, "\xEF\xBB\xBF", 3, &written, nullptr);
    }
    return file;
}

// A folder at the name refuses a file with "access denied", as an unwritable folder does.
bool nameTaken(const wchar_t* path, DWORD error) {
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return true;
    return error == ERROR_ACCESS_DENIED && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

void closeLog(LogState& s) {
    s.file.reset();
}

// A write that fails leaves the file closed: the next line reopens it.
void writePending(LogState& s) {
    if (s.pending.empty()) return;
    DWORD written = 0;
    if (s.file &&
        (!WriteFile(s.file.get(), s.pending.data(), static_cast<DWORD>(s.pending.size()), &written, nullptr) ||
         written != s.pending.size()))
        closeLog(s);
    s.pending.clear();
}

// Appends `length` characters of `text` to the pending bytes as UTF-8, each line feed
// as CR LF; a lone surrogate becomes U+FFFD. By hand: this runs for every line.
void addText(LogState& s, const wchar_t* text, size_t length) {
    std::string& out = s.pending;
    for (size_t i = 0; i < length; ++i) {
        unsigned c = static_cast<unsigned>(text[i]);
        if (c < 0x80) {
            if (c == '\n') out += '\r';
            out += static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned>(text[++i]) - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
        } else {
            if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            }
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void addText(LogState& s, const std::wstring& text) { addText(s, text.data(), text.size()); }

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
    // Up to 1000 numbers; when all are taken there is no log rather than another's file.
    bool taken = true;
    for (int n = 1; n <= 1000 && !s.file && taken; ++n) {
        formatTextW(s.path, textBufferSize, L"%szdr_nlog_%d.log", dir, n);
        s.file.reset(openLog(s.path, true));
        taken = nameTaken(s.path, GetLastError());
    }
    if (!s.file && !taken) {
        copyTextW(s.path, textBufferSize, L"c:\\zdr_nlog");
        s.file.reset(openLog(s.path, true));
    }
    s.hasPath = static_cast<bool>(s.file);
    if (s.file) {
        wchar_t exe[textBufferSize];
        DWORD n = GetModuleFileNameW(nullptr, exe, textBufferSize);
        exe[n < textBufferSize ? n : textBufferSize - 1] = 0;
        time_t now = time(nullptr);
        const char* when = ctime(&now);
        std::wstring header = std::wstring(L"Started executable ") + exe + L" at ";
        for (const char* p = when ? when : "\n"; *p; ++p) header += static_cast<wchar_t>(static_cast<unsigned char>(*p));
        header += L"\n";
        addText(s, header);
        writePending(s);
    }
}

// Writes "... (N more characters)" and a terminator at `end`, by hand: it is part of
// many lines.
template <typename C>
void writeCutMark(C* end, size_t leftOut) {
    for (const char* mark = "... ("; *mark;) *end++ = static_cast<C>(*mark++);
    char digits[24];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + leftOut % 10);
    while ((leftOut /= 10) != 0);
    while (n > 0) *end++ = static_cast<C>(digits[--n]);
    for (const char* mark = " more characters)"; *mark;) *end++ = static_cast<C>(*mark++);
    *end = 0;
}

void cutLine(std::wstring& line) {
    wchar_t mark[48];
    writeCutMark(mark, line.size() - maxLogLineLength);
    line.resize(maxLogLineLength);
    line += mark;
}

void writeLine(bool isError, const wchar_t* format, va_list args) {
    LogState& s = state();
    EnterCriticalSection(&s.lock);
    if (s.hasPath && !s.file) s.file.reset(openLog(s.path, false));
    if (!s.initialised) {
        s.initialised = true;
        openFirstFile(s);
    }
    if (s.file) {
        // Most lines fit a small buffer and are formatted once.
        wchar_t small[512];
        static_assert(sizeof small / sizeof *small <= maxLogLineLength);
        std::wstring line;
        va_list copy;
        va_copy(copy, args);
        int length = _vsnwprintf(small, 512, format, copy);
        va_end(copy);
        if (length < 0 || length >= 512) {
            va_copy(copy, args);
            length = _vscwprintf(format, copy);
            va_end(copy);
            if (length >= 0) {
                line.assign(static_cast<size_t>(length) + 1, L'\0');
                _vsnwprintf(line.data(), line.size(), format, args);
                line.resize(static_cast<size_t>(length));
                if (line.size() > maxLogLineLength) cutLine(line);
            }
        }
        if (length >= 0) {
            if (isError) addText(s, L"ERROR: ", 7);
            if (line.empty())
                addText(s, small, static_cast<size_t>(length));
            else
                addText(s, line);
            addText(s, L"\n", 1);
        }
        if (s.held == 0 || s.pending.size() >= heldBytesLimit) writePending(s);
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

void holdLogLines() {
    LogState& s = state();
    EnterCriticalSection(&s.lock);
    ++s.held;
    LeaveCriticalSection(&s.lock);
}

void releaseLogLines() {
    LogState& s = state();
    EnterCriticalSection(&s.lock);
    if (s.held > 0 && --s.held == 0) writePending(s);
    LeaveCriticalSection(&s.lock);
}

bool logIsOn() {
    LogState& s = state();
    EnterCriticalSection(&s.lock);
    if (!s.initialised) {
        s.initialised = true;
        openFirstFile(s);
    }
    bool on = s.hasPath;
    LeaveCriticalSection(&s.lock);
    return on;
}

const wchar_t* logFilePath() {
    LogState& s = state();
    return s.hasPath ? s.path : nullptr;
}

namespace {

template <typename C>
const C* cutText(C* out, const C* text, size_t length) {
    size_t kept = length < maxLoggedTextLength ? length : maxLoggedTextLength;
    std::copy(text, text + kept, out);
    out[kept] = 0;
    if (length > kept) writeCutMark(out + kept, length - kept);
    return out;
}

}  // namespace

const wchar_t* loggedText(wchar_t* out, const wchar_t* text, size_t length) { return cutText(out, text, length); }
const char* loggedText(char* out, const char* text, size_t length) { return cutText(out, text, length); }

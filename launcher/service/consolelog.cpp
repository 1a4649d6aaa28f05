#include "consolelog.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <iterator>

#include "config.h"
#include "environment.h"
#include "expand.h"
#include "log.h"
#include "owners.h"
#include "paths.h"
#include "textbuf.h"

namespace {

// Room behind the name for the longest rotation suffix, "." and ten digits.
constexpr size_t suffixRoom = 12;

// Shared between the threads that drain the children's output.
struct KeptOutput {
    UniqueHandle file;
    wchar_t path[textBufferSize] = {};
    unsigned long long written = 0;
    unsigned long long maxSize = 0;  // 0: never rotated
    long long keep = 0;
    bool linkReported = false;
};

Guarded<KeptOutput>& keptOutput() {
    static Guarded<KeptOutput> k;
    return k;
}

// Like the Java side's redirect files: missing folders are created.
void createParentFolders(wchar_t* path) {
    for (wchar_t* p = path + 1; *p; ++p) {
        if (*p != L'\\' || p[-1] == L':' || p[-1] == L'\\') continue;
        *p = 0;
        CreateDirectoryW(path, nullptr);
        *p = L'\\';
    }
}

// A link in the file's place is opened as the link, then refused: written through, it
// would let whoever placed it have the service write into any file.
bool isLink(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return !GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool openFile(KeptOutput& k) {
    k.file.reset(CreateFileW(k.path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (k.file && isLink(k.file.get())) {
        k.file.reset();
        if (!k.linkReported) logError(L"console log %s is a link: refused, the child's output is discarded", k.path);
        k.linkReported = true;
        return false;
    }
    LARGE_INTEGER size{};
    if (!k.file || !GetFileSizeEx(k.file.get(), &size)) {
        logError(L"console log %s could not be opened (%d): the child's output is discarded", k.path,
                 static_cast<int>(GetLastError()));
        k.file.reset();
        return false;
    }
    k.written = static_cast<unsigned long long>(size.QuadPart);
    return true;
}

void numbered(const KeptOutput& k, long long n, wchar_t* out) {
    formatTextW(out, textBufferSize, L"%s.%I64d", k.path, n);
}

// NAME becomes NAME.1, NAME.1 becomes NAME.2 and so on; the oldest beyond `keep` goes.
// Only the files that exist are moved, so a large `keep` costs nothing.
bool shiftFiles(const KeptOutput& k) {
    if (k.keep == 0) return DeleteFileW(k.path) != FALSE;
    wchar_t from[textBufferSize], to[textBufferSize];
    long long present = 0;
    for (numbered(k, 1, from); present < k.keep && fileExistsW(from); numbered(k, present + 1, from)) ++present;
    if (present == k.keep) {
        numbered(k, present, from);
        if (!DeleteFileW(from)) return false;
        --present;
    }
    for (long long n = present; n >= 1; --n) {
        numbered(k, n, from);
        numbered(k, n + 1, to);
        if (!MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING)) return false;
    }
    numbered(k, 1, to);
    return MoveFileExW(k.path, to, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

// A file that cannot be moved aside (another program holds it without sharing) grows
// on without a limit; one that cannot be opened again ends the keeping.
void rotate(KeptOutput& k) {
    k.file.reset();
    if (!shiftFiles(k)) {
        logError(L"console log %s could not be rotated (%d): it grows on", k.path, static_cast<int>(GetLastError()));
        k.maxSize = 0;
    }
    openFile(k);
}

// The bytes of `data` up to and including its last line end within `room`; 0 if none.
size_t throughLastLineEnd(const char* data, size_t room) {
    for (size_t n = room; n > 0; --n)
        if (data[n - 1] == '\n') return n;
    return 0;
}

}  // namespace

bool consoleLogPath(wchar_t* path) {
    wchar_t name[settingSize(ConsoleLog)];
    path[0] = 0;
    if (readSetting<ConsoleLog>(name) == 0) return false;
    expandWString(name, std::size(name), false);
    if (!resolveSettingPath(path, name) || std::wcslen(path) + suffixRoom >= textBufferSize) {
        logError(L"console log %s refused: the path does not fit", name);
        path[0] = 0;
        return false;
    }
    return true;
}

bool openConsoleLog() {
    Guarded<KeptOutput>::Access access = keptOutput().lock();
    KeptOutput& k = *access;
    if (!consoleLogPath(k.path)) return false;
    long long maxSize = getConfigNumber(ConsoleLogMaxSize, 10 * 1024 * 1024);
    k.maxSize = maxSize > 0 ? static_cast<unsigned long long>(maxSize) : 0;
    long long keep = getConfigNumber(ConsoleLogKeep, 5);
    k.keep = keep > 0 ? keep : 0;
    createParentFolders(k.path);
    if (!openFile(k)) return false;
    logMessage(L"keeping the child's output in %s", k.path);
    return true;
}

void keepConsoleOutput(const char* data, size_t size) {
    Guarded<KeptOutput>::Access access = keptOutput().lock();
    KeptOutput& k = *access;
    // A file ends at the last line end that fits into it; only a line longer than a
    // whole file is cut. (A line that the pipe hands over in two reads may still end
    // in the next file.)
    while (size > 0 && k.file) {
        size_t room = size;
        if (k.maxSize)
            room = k.written < k.maxSize ? static_cast<size_t>(std::min<unsigned long long>(k.maxSize - k.written, size))
                                         : 0;
        size_t take = room == size ? size : throughLastLineEnd(data, room);
        if (take == 0 && k.written == 0) take = room;
        DWORD done = 0;
        if (take > 0 && (!WriteFile(k.file.get(), data, static_cast<DWORD>(take), &done, nullptr) || done != take)) {
            logError(L"console log %s could not be written (%d): the child's output is discarded from now on", k.path,
                     static_cast<int>(GetLastError()));
            k.file.reset();
            return;
        }
        data += take;
        size -= take;
        k.written += take;
        if (size > 0) rotate(k);
    }
}

#include "paths.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "configkeys.h"
#include "log.h"
#include "messages.h"
#include "owners.h"
#include "privatefolder.h"
#include "process.h"


namespace {

char exePath[textBufferSize];
wchar_t exePathW[textBufferSize];
bool exePathDone = false;

char exeDir8[textBufferSize];
wchar_t exeDirWide8[textBufferSize];
wchar_t exeDirWide[textBufferSize];
bool exeDirsDone = false;

char tempDirCache[textBufferSize];
wchar_t tempDirCacheW[textBufferSize];

bool endsWithExe(const char* path) {
    size_t n = std::strlen(path);
    return n >= 4 && _stricmp(path + n - 4, ".exe") == 0;
}

// Cuts a path after its last backslash, keeping the backslash.
template <typename C>
void cutAfterLastBackslash(C* path) {
    C* last = nullptr;
    for (C* p = path; *p; ++p)
        if (*p == '\\') last = p;
    if (last) last[1] = 0;
}

// Shared rules of isRelativePath for both widths.
template <typename C>
bool isRelative(const C* path) {
    const C* p = path;
    size_t minimum = 3;
    if (*p == '"') {
        ++p;
        minimum = 4;
    }
    if (textLength(path) < minimum) return true;
    if (p[0] != 0 && p[1] == ':' && p[2] == '\\') return false;
    if (p[0] == '\\' && p[1] == '\\') return false;
    return true;
}

template <typename C>
bool isDriveRoot(const C* path) {
    if (textLength(path) < 2) return false;
    const C* rest = path + 1;
    static const char* roots[] = {":\\", ":\\.", ":\\.\\."};
    for (const char* root : roots) {
        size_t i = 0;
        while (root[i] && rest[i] == static_cast<C>(root[i])) ++i;
        if (root[i] == 0 && rest[i] == 0) return true;
    }
    return false;
}

uint64_t fileTimeValue(const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// From the system's random source: names in the shared temporary folder that another
// user could predict could be taken or linked before the launcher gets to them.
bool nextRandom(unsigned& value) {
    if (secureRandom(value)) return true;
    logError(L"no random number (%d)", static_cast<int>(GetLastError()));
    return false;
}

}  // namespace

const char* getExePath() {
    if (exePathDone) return exePath;
    wchar_t module[textBufferSize];
    DWORD n = GetModuleFileNameW(nullptr, module, textBufferSize);
    module[n < textBufferSize ? n : textBufferSize - 1] = 0;
    DWORD longLength = GetLongPathNameW(module, exePathW, textBufferSize);
    logMessage(L"init file name %s %s %d %d", module, longLength ? exePathW : L"", static_cast<int>(longLength),
               static_cast<int>(GetLastError()));
    if (longLength == 0 || longLength >= textBufferSize) copyTextW(exePathW, textBufferSize, module);

    bool lossy = true;
    bool ok = toAnsiPath(exePathW, exePath, textBufferSize, &lossy) && !lossy && endsWithExe(exePath);
    if (!ok) {
        wchar_t shortPath[textBufferSize];
        DWORD s = GetShortPathNameW(exePathW, shortPath, textBufferSize);
        ok = s > 0 && s < textBufferSize && toAnsiPath(shortPath, exePath, textBufferSize, &lossy) && !lossy &&
             endsWithExe(exePath);
    }
    if (!ok) {
        char module8[textBufferSize];
        DWORD m = GetModuleFileNameA(nullptr, module8, textBufferSize);
        module8[m < textBufferSize ? m : textBufferSize - 1] = 0;
        DWORD s = GetShortPathNameA(module8, exePath, textBufferSize);
        if (s == 0 || s >= textBufferSize) copyText(exePath, textBufferSize, module8);
    }
    collapseBackslashes(exePathW);
    normalizePath(exePath);
    exePathDone = true;
    return exePath;
}

const wchar_t* getExePathW() {
    getExePath();
    return exePathW;
}

void getExeDirectories() {
    if (exeDirsDone) return;
    if (GetFullPathNameA(getExePath(), textBufferSize, exeDir8, nullptr) >= textBufferSize) exeDir8[0] = 0;
    cutAfterLastBackslash(exeDir8);
    widenBytes(exeDirWide8, textBufferSize, exeDir8);
    if (GetFullPathNameW(getExePathW(), textBufferSize, exeDirWide, nullptr) >= textBufferSize) exeDirWide[0] = 0;
    cutAfterLastBackslash(exeDirWide);
    exeDirsDone = true;
}

const char* exeDir() {
    getExeDirectories();
    return exeDir8;
}

const wchar_t* exeDirWidened() {
    getExeDirectories();
    return exeDirWide8;
}

const wchar_t* exeDirW() {
    getExeDirectories();
    return exeDirWide;
}

namespace {

// Width-specific system calls behind one name, so that each path routine is written once.
template <typename C>
using FindData = std::conditional_t<std::is_same_v<C, char>, WIN32_FIND_DATAA, WIN32_FIND_DATAW>;
HANDLE findFirst(const char* path, WIN32_FIND_DATAA* data) { return FindFirstFileA(path, data); }
HANDLE findFirst(const wchar_t* path, WIN32_FIND_DATAW* data) { return FindFirstFileW(path, data); }
BOOL createDirectory(const char* path) { return CreateDirectoryA(path, nullptr); }
BOOL createDirectory(const wchar_t* path) { return CreateDirectoryW(path, nullptr); }
BOOL removeDirectory(const char* path) { return RemoveDirectoryA(path); }
BOOL removeDirectory(const wchar_t* path) { return RemoveDirectoryW(path); }
DWORD longPathName(const char* path, char* out) { return GetLongPathNameA(path, out, textBufferSize); }
DWORD longPathName(const wchar_t* path, wchar_t* out) { return GetLongPathNameW(path, out, textBufferSize); }
bool probeName(char* out, const char* dir, unsigned high, unsigned low) {
    return formatText(out, textBufferSize, "%s\\trvtw%08x%08x", dir, high, low);
}
bool probeName(wchar_t* out, const wchar_t* dir, unsigned high, unsigned low) {
    return formatTextW(out, textBufferSize, L"%s\\trvtw%08x%08x", dir, high, low);
}

template <typename C>
bool probeFileIn(const C* path, uint64_t* lastWrite) {
    FindData<C> data;
    FindHandle search(findFirst(path, &data));
    if (!search) return false;
    if (lastWrite) *lastWrite = fileTimeValue(data.ftLastWriteTime);
    return true;
}

template <typename C>
bool probeTempDirIn(const C* dir) {
    C test[textBufferSize];
    unsigned high = 0, low = 0;
    if (!nextRandom(high) || !nextRandom(low) || !probeName(test, dir, high, low)) return false;
    // Made new: whatever already has the name belongs to someone else. Nothing is put
    // inside before it goes again, so it needs no access list of its own.
    if (!createDirectory(test)) return false;
    bool usable = isDriveRoot(test) || probeFileIn(test, nullptr);
    removeDirectory(test);
    return usable;
}

template <typename C>
bool tryTempDirIn(const C* candidate, bool createFirst, bool rejectLossy) {
    if (!candidate[0]) return false;
    if (createFirst) createDirectory(candidate);
    if (rejectLossy) {
        C longName[textBufferSize];
        DWORD n = longPathName(candidate, longName);
        if (n > 0 && n < textBufferSize && std::find(longName, longName + n, C('?')) != longName + n) return false;
    }
    return probeTempDirIn(candidate);
}

}  // namespace

bool probeFile(const char* path, uint64_t* lastWrite) { return probeFileIn(path, lastWrite); }
bool probeFileW(const wchar_t* path, uint64_t* lastWrite) { return probeFileIn(path, lastWrite); }
bool fileExists(const char* path) { return isDriveRoot(path) || probeFile(path, nullptr); }
bool fileExistsW(const wchar_t* path) { return isDriveRoot(path) || probeFileW(path, nullptr); }
bool isRelativePath(const char* path) { return isRelative(path); }
bool isRelativePathW(const wchar_t* path) { return isRelative(path); }

void collapseBackslashes(wchar_t* path) {
    if (!path[0]) return;
    wchar_t* out = path + 1;
    for (const wchar_t* in = path + 1; *in; ++in) {
        if (*in == L'\\' && out[-1] == L'\\' && out - 1 != path) continue;
        *out++ = *in;
    }
    *out = 0;
}

namespace {

// Applies a wide-text transformation to an 8-bit path; lossy round trips leave it as it was.
template <typename F>
void transformAnsiPath(char* path, F transform) {
    wchar_t wide[textBufferSize];
    if (!fromAnsiPath(path, wide, textBufferSize)) return;
    transform(wide);
    char back[textBufferSize];
    bool lossy = true;
    if (toAnsiPath(wide, back, textBufferSize, &lossy) && !lossy) copyText(path, textBufferSize, back);
}

void lowerAsciiW(wchar_t* s) {
    for (; *s; ++s)
        if (*s >= L'A' && *s <= L'Z') *s = static_cast<wchar_t>(*s - L'A' + L'a');
}

}  // namespace

void normalizePath(char* path) { transformAnsiPath(path, collapseBackslashes); }
void lowerCasePath(char* path) { transformAnsiPath(path, lowerAsciiW); }

bool resolvePath(char* out, const char* path, const char* baseFile) {
    char result[textBufferSize];
    bool fits;
    if (isRelativePath(path)) {
        if (baseFile) {
            fits = GetFullPathNameA(baseFile, textBufferSize, result, nullptr) < textBufferSize;
            cutAfterLastBackslash(result);
        } else {
            fits = copyText(result, textBufferSize, exeDir());
        }
        fits = fits && appendText(result, textBufferSize, path);
    } else {
        fits = copyText(result, textBufferSize, path);
    }
    if (!fits) {
        logError(L"path too long: %S", path);
        out[0] = 0;
        return false;
    }
    normalizePath(result);
    copyText(out, textBufferSize, result);
    return true;
}

bool resolvePathW(wchar_t* out, const wchar_t* path, bool narrowForm, const wchar_t* baseFile) {
    wchar_t result[textBufferSize];
    bool fits;
    if (isRelativePathW(path)) {
        if (baseFile) {
            fits = GetFullPathNameW(baseFile, textBufferSize, result, nullptr) < textBufferSize;
            cutAfterLastBackslash(result);
        } else {
            fits = copyTextW(result, textBufferSize, narrowForm ? exeDirWidened() : exeDirW());
        }
        fits = fits && appendTextW(result, textBufferSize, path);
    } else {
        fits = copyTextW(result, textBufferSize, path);
    }
    if (!fits) {
        logError(L"path too long: %s", path);
        out[0] = 0;
        return false;
    }
    collapseBackslashes(result);
    copyTextW(out, textBufferSize, result);
    return true;
}

bool getFullPath(char* out, const char* path, bool keepCase) {
    char resolved[textBufferSize];
    if (!resolvePath(resolved, path, nullptr)) {
        out[0] = 0;
        return false;
    }
    DWORD n = GetFullPathNameA(resolved, textBufferSize, out, nullptr);
    if (n == 0 || n >= textBufferSize) copyText(out, textBufferSize, resolved);
    if (!keepCase) lowerCasePath(out);
    normalizePath(out);
    return true;
}

bool getFullPathW(wchar_t* out, const wchar_t* path, bool narrowForm, bool keepCase) {
    wchar_t resolved[textBufferSize];
    if (!resolvePathW(resolved, path, narrowForm, nullptr)) {
        out[0] = 0;
        return false;
    }
    DWORD n = GetFullPathNameW(resolved, textBufferSize, out, nullptr);
    if (n == 0 || n >= textBufferSize) copyTextW(out, textBufferSize, resolved);
    if (!keepCase) lowerAsciiW(out);
    collapseBackslashes(out);
    return true;
}

// ---- temporary directory search ----

namespace {

DWORD tempPath(char* out) { return GetTempPathA(textBufferSize, out); }
DWORD tempPath(wchar_t* out) { return GetTempPathW(textBufferSize, out); }
DWORD windowsDir(char* out) { return GetWindowsDirectoryA(out, textBufferSize); }
DWORD windowsDir(wchar_t* out) { return GetWindowsDirectoryW(out, textBufferSize); }
DWORD environment(const char* name, char* out) { return GetEnvironmentVariableA(name, out, textBufferSize); }
DWORD environment(const char* name, wchar_t* out) {
    wchar_t wideName[64];
    widenBytes(wideName, 64, name);
    return GetEnvironmentVariableW(wideName, out, textBufferSize);
}
bool append(char* dst, const char* s) { return appendText(dst, textBufferSize, s); }
bool append(wchar_t* dst, const char* s) {
    wchar_t wide[64];
    widenBytes(wide, 64, s);
    return appendTextW(dst, textBufferSize, wide);
}
bool copy(char* dst, const char* s) { return copyText(dst, textBufferSize, s); }
bool copy(wchar_t* dst, const char* s) {
    wchar_t wide[64];
    widenBytes(wide, 64, s);
    return copyTextW(dst, textBufferSize, wide);
}

bool fits(DWORD n) { return n > 0 && n < textBufferSize; }

// One candidate of the fixed chain; an empty candidate means "skip".
template <typename C>
void candidate(int step, C* out) {
    out[0] = 0;
    C value[textBufferSize];
    switch (step) {
    case 1:
    case 9:
        if (!fits(tempPath(out))) out[0] = 0;
        break;
    case 2:
    case 10:
        if (fits(environment("USERPROFILE", out)) && append(out, "\\AppData\\Local\\Temp")) break;
        out[0] = 0;
        break;
    case 3:
    case 11:
        if (fits(environment("HOMEDRIVE", out)) && fits(environment("HOMEPATH", value))) {
            size_t used = textLength(out);
            size_t i = 0;
            for (; value[i] && used + i + 1 < textBufferSize; ++i) out[used + i] = value[i];
            out[used + i] = 0;
            if (value[i] == 0) break;
        }
        out[0] = 0;
        break;
    case 4:
        if (fits(windowsDir(out)) && append(out, "\\temp")) break;
        out[0] = 0;
        break;
    case 5:
        copy(out, "c:\\temp");
        break;
    case 6:
    case 8:
        copy(out, "c:\\tmp");
        break;
    case 7:
        if (!fits(windowsDir(out))) out[0] = 0;
        break;
    }
}

// Folders in the root of the drive that any user may create first, and fill with links,
// before a service that runs as LocalSystem gets there.
bool userCreatable(int step) { return step == 5 || step == 6 || step == 8; }

template <typename C>
bool findTempDirIn(C* out) {
    static const struct {
        bool createFirst;
        bool rejectLossy;
    } rules[] = {{true, true},   {false, true},  {false, true},  {false, false}, {false, false}, {false, false},
                 {false, false}, {true, false},  {true, false},  {false, false}, {false, false}};
    for (int step = 1; step <= 11; ++step) {
        tempDirCandidate(step, javaRunsAsService, out);
        if (out[0] && tryTempDirIn(out, rules[step - 1].createFirst, rules[step - 1].rejectLossy)) return true;
    }
    out[0] = 0;
    return false;
}

}  // namespace

void tempDirCandidate(int step, bool forService, char* out) {
    if (forService && userCreatable(step))
        out[0] = 0;
    else
        candidate(step, out);
}

void tempDirCandidate(int step, bool forService, wchar_t* out) {
    if (forService && userCreatable(step))
        out[0] = 0;
    else
        candidate(step, out);
}

bool tryTempDir(const char* candidate, bool createFirst, bool rejectLossy) {
    return tryTempDirIn(candidate, createFirst, rejectLossy);
}
bool tryTempDirW(const wchar_t* candidate, bool createFirst, bool rejectLossy) {
    return tryTempDirIn(candidate, createFirst, rejectLossy);
}
bool probeTempDir(const char* dir) { return probeTempDirIn(dir); }
bool probeTempDirW(const wchar_t* dir) { return probeTempDirIn(dir); }

void getTempDir(char* out) {
    if (!tempDirCache[0] && !findTempDirIn(tempDirCache)) fatalMessageW(MessageNoTempDir, nullptr);
    copyText(out, textBufferSize, tempDirCache);
}

void getTempDirW(wchar_t* out, bool failIfNone) {
    if (!tempDirCacheW[0] && !findTempDirIn(tempDirCacheW) && failIfNone) fatalMessageW(MessageNoTempDir, nullptr);
    copyTextW(out, textBufferSize, tempDirCacheW);
}

void makeTempFileName(char* out) {
    char dir[textBufferSize];
    getTempDir(dir);
    logMessage(L"tempPath is %S", dir);
    char name[MAX_PATH + 1];
    if (GetTempFileNameA(dir, "trv", 0, name) != 0) {
        copyText(out, textBufferSize, name);
    } else {
        logMessage(L"GetTempFileName failed (last error %d)", static_cast<int>(GetLastError()));
        size_t n = std::strlen(dir);
        if (n && dir[n - 1] != '\\' && dir[n - 1] != '/') appendText(dir, textBufferSize, "\\");
        unsigned r = 0;
        nextRandom(r);
        formatText(out, textBufferSize, "%strv%08x", dir, r);
    }
    logMessage(L"tempFile is %S", out);
}

// Named at random and created new with a private access list: the service may run as
// LocalSystem in a temporary folder where every user can create files and links, and it
// loads what it extracts here.
void createWorkDir() {
    char dir[textBufferSize];
    getTempDir(dir);
    logMessage(L"tempPath is %S", dir);
    size_t n = std::strlen(dir);
    const char* separator = n && (dir[n - 1] == '\\' || dir[n - 1] == '/') ? "" : "\\";
    for (int attempt = 0; attempt < 10; ++attempt) {
        unsigned high = 0, low = 0;
        bool fitted = nextRandom(high) && nextRandom(low) &&
                      formatText(workDir, textBufferSize, "%s%strv%08x%08x.tmp_dir", dir, separator, high, low);
        logMessage(L"Temp dir3: %S", workDir);
        if (fitted && createPrivateDirectory(workDir)) return;
        logMessage(L"Could not create dir (%d)", static_cast<int>(GetLastError()));
    }
    workDir[0] = 0;
    fatalMessageW(MessageInternalError, L"7");
}

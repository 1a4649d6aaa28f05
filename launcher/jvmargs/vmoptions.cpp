/*
 * Reads VM options files and option lines into a JvmOptionList and ClassPathOverrides.
 * readVmOptionsFile passes each line through applyFileLine to applyOptionLine. That call records a
 * class path override, adds an option, or recurses through includeOptions back into
 * readVmOptionsFile. A stack of file identities catches include cycles and bounds the nesting. The
 * shared Work counters cap the files, lines and bytes read until resetVmOptionsWork clears them.
 * toAnsiString converts every accepted text to the file APIs' code page.
 */
#include "vmoptions.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <io.h>
#include <share.h>

#include "expand.h"
#include "log.h"
#include "paths.h"
#include "textbuf.h"

namespace {

// A file by volume and index, so that a cycle is seen whatever path reached the file.
struct FileIdentity {
    // Volume serial number and the 64-bit file index in two halves together name one file on disk.
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
    bool operator==(const FileIdentity&) const = default;
};

// The files being read right now, outermost first.
std::vector<std::optional<FileIdentity>> filesBeingRead;

// The OS handle comes from the CRT stream. When it or its information is unavailable, the file has
// no identity and cannot be checked for cycles.
std::optional<FileIdentity> identify(FILE* file) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

bool isBeingRead(const std::optional<FileIdentity>& identity) {
    // A file without identity is never reported as a cycle; only the depth bound limits it.
    if (!identity) return false;
    for (const auto& open : filesBeingRead)
        if (open == identity) return true;
    return false;
}

// What the VM options files of the current option list have cost so far.
struct Work {
    size_t files = 0;
    size_t lines = 0;
    size_t bytes = 0;
    bool stopped = false;  // a bound was reached: nothing more is read
};
// Shared by every file read for one option list. Once stopped is set, nothing more is read until
// resetVmOptionsWork.
Work work;

// Counts one more file; false (logged once) when the bound of files is reached.
bool countFile(const wchar_t* shownName) {
    if (work.stopped) return false;
    // The file that would exceed the bound is refused, so at most maxVmOptionsFiles files are
    // read.
    if (work.files >= maxVmOptionsFiles) {
        logError(L"vmoptions: %d files read, the most for one run: %s and every later file not read",
                 static_cast<int>(maxVmOptionsFiles), shownName);
        work.stopped = true;
        return false;
    }
    ++work.files;
    return true;
}

// Counts one more line of `bytes` bytes; false (logged once) when a bound is reached.
bool countLine(size_t bytes, const wchar_t* shownName) {
    if (work.stopped) return false;
    if (work.lines >= maxVmOptionsLines) {
        logError(L"vmoptions: %d lines read, the most for one run: the rest of %s and of every file not read",
                 static_cast<int>(maxVmOptionsLines), shownName);
        work.stopped = true;
    } else if (work.bytes + bytes > maxVmOptionsBytes) {
        logError(L"vmoptions: %d bytes read, the most for one run is %d: the rest of %s and of every file not read",
                 static_cast<int>(work.bytes), static_cast<int>(maxVmOptionsBytes), shownName);
        work.stopped = true;
    }
    // A refused line is not counted.
    if (work.stopped) return false;
    ++work.lines;
    work.bytes += bytes;
    return true;
}

bool startsWith(const wchar_t* text, const wchar_t* prefix) {
    // Compares only the prefix's length, so any text may follow the prefix.
    return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

void includeOptions(const wchar_t* fileName, const wchar_t* baseFile, JvmOptionList& options,
                    ClassPathOverrides& overrides) {
    // A name that does not fit is refused rather than cut, since a cut name could open another
    // file.
    if (std::wcslen(fileName) >= textBufferSize) {
        logError(L"vmoptions include name longer than %d characters, not read: %.200s...",
                 static_cast<int>(textBufferSize - 1), fileName);
        return;
    }
    // Heap buffers: includes nest, and every level would otherwise hold them on the stack.
    std::wstring name(textBufferSize, L'\0');
    copyTextW(name.data(), textBufferSize, fileName);
    expandWString(name.data(), textBufferSize, false);
    logMessage(L"after exp from %s %s", name.c_str(), fileName);
    std::wstring resolved(textBufferSize, L'\0');
    FILE* file = nullptr;
    // The name is resolved against baseFile. When resolution fails, file stays null and
    // readVmOptionsFile ignores it.
    if (resolvePathW(resolved.data(), name.c_str(), false, baseFile)) file = openVmOptionsFile(resolved.c_str());
    logMessage(L"adding vmoptions from (%p) <%s> (%s)", static_cast<void*>(file), resolved.c_str(), name.c_str());
    // The resolved path becomes the base, so includes nested in this file resolve against this
    // file.
    readVmOptionsFile(file, resolved.c_str(), options, overrides);
    logMessage(L"adding vmoptions 2");
    logMessage(L"adding vmoptions 3");
}

// Applies one line as read from a file: end-of-line characters and blanks trimmed,
// blank and "#" lines ignored, bytes widened as they are, then expanded.
void applyFileLine(char* line, std::wstring& wide, const wchar_t* baseFile, JvmOptionList& options,
                   ClassPathOverrides& overrides) {
    // Only CR, LF and spaces are trimmed, so a tab at either end stays.
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
    while (n > 0 && line[n - 1] == ' ') --n;
    line[n] = 0;
    const char* start = line;
    while (*start == ' ') ++start;
    // "#" starts a comment only as the first character after leading spaces.
    if (*start == 0 || *start == '#') return;
    widenBytes(wide.data(), vmOptionsLineSize, start);
    expandWString(wide.data(), vmOptionsLineSize, true);
    // Copies up to the first null, so the option text is the expanded string and not the whole
    // buffer.
    std::wstring text(wide.c_str());
    applyOptionLine(text.c_str(), baseFile, options, overrides);
}

}  // namespace

void resetVmOptionsWork() { work = Work{}; }

// _SH_DENYNO lets other processes read and write the file while it is open. "rt" opens in text
// mode, so CR LF reads as LF.
FILE* openVmOptionsFile(const wchar_t* name) { return _wfsopen(name, L"rt", _SH_DENYNO); }

FILE* openDefaultVmOptions() {
    wchar_t module[textBufferSize];
    // On failure the module name is emptied, and only the long path is tried.
    DWORD length = GetModuleFileNameW(nullptr, module, textBufferSize);
    if (length == 0 || length >= textBufferSize) {
        logError(L"vmoptions: module file name not available (%d)", static_cast<int>(length));
        module[0] = 0;
    }
    const wchar_t* longPath = getExePathW();
    // For each name, "<name minus extension>.vmoptions" is tried before "<name>.vmoptions", and
    // the first file that opens wins.
    for (const wchar_t* start : {longPath, static_cast<const wchar_t*>(module)}) {
        // The module name is usually the long path itself, whose two names failed already.
        if (!start[0] || (start == module && std::wcscmp(module, longPath) == 0)) continue;
        std::wstring path = start;
        // The last four characters go whatever they are: "svc.exe" gives "svc.vmoptions".
        std::wstring first = path.substr(0, path.size() >= 4 ? path.size() - 4 : 0) + L".vmoptions";
        FILE* file = openVmOptionsFile(first.c_str());
        logMessage(L"vmoptions2: exe %s file: %s, file: %p", start, first.c_str(), static_cast<void*>(file));
        if (file) return file;
        std::wstring second = path + L".vmoptions";
        file = openVmOptionsFile(second.c_str());
        logMessage(L"vmoptions: opts2: %s, file: %p", second.c_str(), static_cast<void*>(file));
        if (file) return file;
    }
    return nullptr;
}

void readVmOptionsFile(FILE* file, const wchar_t* baseFile, JvmOptionList& options, ClassPathOverrides& overrides) {
    // A file that failed to open arrives as null and is ignored. Every later exit closes the file.
    if (!file) return;
    const wchar_t* shownName = baseFile ? baseFile : L"(default vmoptions file)";
    std::optional<FileIdentity> identity = identify(file);
    if (isBeingRead(identity)) {
        logError(L"vmoptions include cycle: %s is already being read, not read again", shownName);
        std::fclose(file);
        return;
    }
    // The depth counts every file on the stack, the outermost included.
    if (filesBeingRead.size() >= maxIncludeDepth) {
        logError(L"vmoptions includes nested deeper than %d files, %s not read", static_cast<int>(maxIncludeDepth),
                 shownName);
        std::fclose(file);
        return;
    }
    // A device such as COM1 opens like a file but its read may wait forever.
    DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
    if (type != FILE_TYPE_DISK) {
        logError(L"vmoptions: %s is no file on disk (type %d), not read", shownName, static_cast<int>(type));
        std::fclose(file);
        return;
    }
    // Cycle, depth and device checks come first, so a refused file does not use up the file
    // budget.
    if (!countFile(shownName)) {
        std::fclose(file);
        return;
    }
    // Pushed before the lines are read so that nested includes see this file; popped after.
    filesBeingRead.push_back(identity);
    std::string line(vmOptionsLineSize, '\0');
    std::wstring wide(vmOptionsLineSize, L'\0');
    while (std::fgets(line.data(), static_cast<int>(vmOptionsLineSize), file)) {
        size_t n = std::strlen(line.c_str());
        // A full buffer without a newline means either a longer line or a last line that exactly
        // fills the buffer. Peeking one character tells them apart, and it is pushed back.
        if (n == vmOptionsLineSize - 1 && line[n - 1] != '\n') {
            int next = std::fgetc(file);
            if (next != EOF) {
                std::ungetc(next, file);
                logMessage(L"vmoptions line in %s longer than %d bytes: the rest follows as a line of its own",
                           shownName, static_cast<int>(vmOptionsLineSize - 1));
            }
        }
        // Bytes are counted as read, before trimming. A refusal stops this file, and the stopped
        // flag stops every later one.
        if (!countLine(std::strlen(line.c_str()), shownName)) break;
        applyFileLine(line.data(), wide, baseFile, options, overrides);
    }
    filesBeingRead.pop_back();
    std::fclose(file);
}

void applyOptionLine(const wchar_t* line, const wchar_t* baseFile, JvmOptionList& options,
                     ClassPathOverrides& overrides) {
    // The lengths 17, 11 and 13 skip the keyword and its single space, so the rest of the line,
    // spaces included, is the value. Each class path override replaces the earlier value of its
    // kind.
    if (startsWith(line, L"-include-options "))
        includeOptions(line + 17, baseFile, options, overrides);
    else if (startsWith(line, L"-classpath "))
        overrides.replace = toAnsiString(line + 11);
    else if (startsWith(line, L"-classpath/p "))
        overrides.prepend = toAnsiString(line + 13);
    else if (startsWith(line, L"-classpath/a "))
        overrides.append = toAnsiString(line + 13);
    else
        options.push_back(toAnsiString(line));
}

void applyOptionWords(const ArgumentVector& words, JvmOptionList& options, ClassPathOverrides& overrides) {
    for (size_t i = 0; i < words.size(); ++i) {
        // A trailing "-include-options" with no name after it becomes an ordinary option, because
        // it lacks the space the prefix needs.
        if (words[i] == L"-include-options" && i + 1 < words.size()) {
            std::wstring line = words[i] + L" " + words[i + 1];
            ++i;
            applyOptionLine(line.c_str(), nullptr, options, overrides);
        } else {
            applyOptionLine(words[i].c_str(), nullptr, options, overrides);
        }
    }
}

// The sizes include the terminator, so 1 means an empty text and 0 a failure, and both return
// empty. The final resize drops the terminator.
std::string toAnsiString(const wchar_t* text) {
    UINT codePage = fileApiCodePage();
    int size = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<size_t>(size), '\0');
    size = WideCharToMultiByte(codePage, 0, text, -1, out.data(), size, nullptr, nullptr);
    if (size <= 1) return {};
    out.resize(static_cast<size_t>(size) - 1);
    return out;
}

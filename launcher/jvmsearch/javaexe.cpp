#include "javaexe.h"

#include <cstdio>
#include <cstring>

#include "config.h"
#include "log.h"
#include "owners.h"
#include "paths.h"
#include "registryroot.h"
#include "searchreport.h"
#include "textbuf.h"

namespace {

const char cacheKeyPrefix[] = TARVO_REGISTRY_ROOT "jvms\\";
const DWORD probeTimeoutMs = 60000;
// After TerminateProcess, so that the child no longer holds the output file we delete.
const DWORD terminationWaitMs = 5000;
const size_t cacheKeySize = textBufferSize + sizeof cacheKeyPrefix;

// The cache key of an executable: the prefix and the path with forward slashes.
bool cacheKeyName(const char* javaExe, char* out, size_t size) {
    if (!formatText(out, size, "%s%s", cacheKeyPrefix, javaExe)) {
        logMessage(L"version cache key for %S does not fit", javaExe);
        return false;
    }
    for (char* p = out + sizeof cacheKeyPrefix - 1; *p; ++p)
        if (*p == '\\') *p = '/';
    return true;
}

// The FILETIME's raw bytes, low 32 bits first, as the cache stores them.
void fileTimeBytes(uint64_t lastWrite, unsigned char bytes[8]) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(lastWrite >> (8 * i));
}

bool isUntrustedVersion(const char* text) {
    return std::strcmp(text, "1.7.") == 0 || std::strcmp(text, "1.6.") == 0 || std::strcmp(text, "1.5.") == 0;
}

const char javaPrefix[] = "java version \"";
const char openjdkPrefix[] = "openjdk version \"";

// Where the version starts in a version line; null for any other line.
const char* versionStart(const char* line) {
    if (std::strncmp(line, javaPrefix, sizeof javaPrefix - 1) == 0) return line + sizeof javaPrefix - 1;
    if (std::strncmp(line, openjdkPrefix, sizeof openjdkPrefix - 1) == 0) return line + sizeof openjdkPrefix - 1;
    return nullptr;
}

}  // namespace

bool parseVersionLine(const char* line, char* version, size_t versionSize) {
    const char* start = versionStart(line);
    if (!start) {
        logMessage(L"not a version line: %S", line);
        return false;
    }
    // Without its closing quote the version cannot be trusted to be whole.
    const char* end = std::strchr(start, '"');
    if (!end) {
        logMessage(L"version line without closing quote: %S", line);
        return false;
    }
    size_t length = static_cast<size_t>(end - start);
    if (length >= versionSize) {
        logMessage(L"version of %d characters does not fit", static_cast<int>(length));
        return false;
    }
    std::memcpy(version, start, length);
    version[length] = 0;
    return true;
}

bool findVersionInOutput(const char* output, size_t length, char* version, size_t versionSize) {
    version[0] = 0;
    // Bytes past the limit are not looked at; a line they cut is no whole line.
    bool cut = length > versionOutputLimit;
    if (cut) length = versionOutputLimit;
    const char* end = output + length;
    const char* at = output;
    for (int lineCount = 0; at < end && lineCount < versionLineLimit; ++lineCount) {
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (!newline && cut) {
            logMessage(L"skipping a line cut at %d bytes of output", static_cast<int>(versionOutputLimit));
            break;
        }
        const char* lineEnd = newline ? newline : end;
        const char* next = newline ? newline + 1 : end;
        if (lineEnd > at && lineEnd[-1] == '\r') --lineEnd;
        size_t lineLength = static_cast<size_t>(lineEnd - at);
        char line[versionLineSize];
        size_t kept = lineLength < versionLineSize ? lineLength : versionLineSize - 1;
        std::memcpy(line, at, kept);
        line[kept] = 0;
        if (lineLength >= versionLineSize) {
            // Whole or not at all: a piece of a long line could pass for a version line.
            logMessage(L"skipping notice line of %d characters: %S...", static_cast<int>(lineLength), line);
        } else {
            // The first version line decides, even when it is malformed.
            if (versionStart(line)) return parseVersionLine(line, version, versionSize);
            logMessage(L"skipping notice line: %S", line);
        }
        at = next;
    }
    logMessage(L"no version line in the first %d lines of output", versionLineLimit);
    return false;
}

bool findJavaExe(const char* home, char* javaExe) {
    if (!formatText(javaExe, textBufferSize, "%s\\jre\\bin\\java.exe", home)) {
        logMessage(L"java home too long: %S", home);
        javaExe[0] = 0;
        return false;
    }
    if (getConfigInt(RequireJdk) != 0) {
        char toolsJar[textBufferSize];
        return formatText(toolsJar, sizeof toolsJar, "%s\\lib\\tools.jar", home) && fileExists(toolsJar);
    }
    // Fits: it is shorter than the path above.
    if (!fileExists(javaExe)) formatText(javaExe, textBufferSize, "%s\\bin\\java.exe", home);
    return true;
}

bool checkJavaExe(char* javaExe, char* version, size_t versionSize, const VersionRange& range, bool allowPreRelease) {
    logMessage(L"checkJavaExe (%S, [out], %d, %d, %d)", javaExe, static_cast<int>(range.minimum.size()),
               static_cast<int>(range.maximum.size()), allowPreRelease ? 1 : 0);
    char full[textBufferSize];
    getFullPath(full, javaExe, false);
    copyText(javaExe, textBufferSize, full);

    const char* refusal = nullptr;
    uint64_t lastWrite = 0;
    if (!probeFile(javaExe, &lastWrite)) {
        logMessage(L"file doesn't exist");
        refusal = "no java.exe";
    } else {
        logMessage(L"file exists");
        version[0] = 0;
        if (readVersionCache(javaExe, lastWrite, version, versionSize) && std::strcmp(version, "1.0.0") != 0) {
            logMessage(L"got version from registry %S", version);
            refusal = versionRefusal(version, range, allowPreRelease);
        } else if (probeJavaVersion(javaExe, lastWrite, version, versionSize)) {
            logMessage(L"got version from execution %S", version);
            writeVersionCache(javaExe, lastWrite, version);
            refusal = versionRefusal(version, range, allowPreRelease);
        } else {
            version[0] = 0;
            logMessage(L"couldn't get version");
            refusal = "probe failed: java -version gave no version";
        }
    }
    bool result = refusal == nullptr;

    if (result && getConfigInt(LauncherType) == 1) {
        size_t length = std::strlen(javaExe);
        if (length < 4 || length + 1 >= textBufferSize) {
            logMessage(L"no room for the javaw name of %S", javaExe);
            refusal = "path too long";
            result = false;
        } else {
            javaExe[length - 4] = 0;
            appendText(javaExe, textBufferSize, "w.exe");
            result = fileExists(javaExe);
            if (!result) refusal = "no javaw.exe";
        }
    }
    reportSearchStep(SearchEvent::Candidate, javaExe, version, refusal);
    logMessage(L"checkJavaExe returning %d", result ? 1 : 0);
    return result;
}

bool makeProbeCommandLine(const char* javaExe, const char* shortPath, char* out, size_t size) {
    const char* program = shortPath && shortPath[0] ? shortPath : javaExe;
    const char* format = std::strchr(program, ' ') ? "\"%s\" -version" : "%s -version";
    return formatText(out, size, format, program);
}

bool probeJavaVersion(const char* javaExe, uint64_t lastWrite, char* version, size_t versionSize) {
    version[0] = 0;
    char shortPath[textBufferSize];
    DWORD shortLength = GetShortPathNameA(javaExe, shortPath, textBufferSize);
    if (shortLength == 0 || shortLength >= textBufferSize) {
        logMessage(L"no short path for %S (error %d), using it as it is", javaExe, static_cast<int>(GetLastError()));
        shortPath[0] = 0;
    }
    char commandLine[textBufferSize + 16];
    if (!makeProbeCommandLine(javaExe, shortPath, commandLine, sizeof commandLine)) {
        logMessage(L"command line for %S does not fit", javaExe);
        return false;
    }

    // The probe writes its version text here; the file goes on every way out.
    struct ProbeOutput {
        char path[textBufferSize];
        ~ProbeOutput() { DeleteFileA(path); }
    } tempFile;
    makeTempFileName(tempFile.path);
    UniqueHandle output;
    {
        UniqueHandle file(CreateFileA(tempFile.path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file && !DuplicateHandle(GetCurrentProcess(), file.get(), GetCurrentProcess(), output.out(), 0, TRUE,
                                     DUPLICATE_SAME_ACCESS))
            output.release();
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdError = output.get();
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &startup, &started)) {
        logMessage(L"Could not create process %S > %S (error %d)", commandLine, tempFile.path,
                   static_cast<int>(GetLastError()));
        return false;
    }
    ProcessHandles probe = ownProcess(started);

    WaitForSingleObject(probe.process.get(), probeTimeoutMs);
    DWORD exitCode = 0;
    GetExitCodeProcess(probe.process.get(), &exitCode);
    logMessage(L"Exit Code %d", static_cast<int>(exitCode));
    if (exitCode == STILL_ACTIVE) {
        logMessage(L"Terminating process");
        TerminateProcess(probe.process.get(), 1);
        WaitForSingleObject(probe.process.get(), terminationWaitMs);
    } else if (exitCode != 0) {
        writeVersionCache(javaExe, lastWrite, "1.0.0");
    }
    if (exitCode != 0) return false;
    output.reset();

    bool found = false;
    if (FILE* in = std::fopen(tempFile.path, "rb")) {
        // One byte more than is looked at tells whether the output went on past the limit.
        char output[versionOutputLimit + 1];
        size_t length = std::fread(output, 1, sizeof output, in);
        std::fclose(in);
        found = findVersionInOutput(output, length, version, versionSize);
    }
    if (!found) {
        version[0] = 0;
        return false;
    }
    logMessage(L"Java version: %S", version);
    return true;
}

bool readVersionCache(const char* javaExe, uint64_t lastWrite, char* version, size_t versionSize) {
    char keyName[cacheKeySize];
    if (!cacheKeyName(javaExe, keyName, sizeof keyName)) return false;
    RegistryKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyName, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return false;

    bool result = false;
    unsigned char expected[8];
    fileTimeBytes(lastWrite, expected);
    unsigned char stored[8];
    DWORD size = sizeof stored;
    char text[textBufferSize];
    DWORD textSize = sizeof text;
    if (RegQueryValueExA(key.get(), "LastWriteTime", nullptr, nullptr, stored, &size) != ERROR_SUCCESS ||
        size != sizeof stored || std::memcmp(stored, expected, sizeof stored) != 0) {
        // A different or foreign time stamp: the executable changed since it was probed.
    } else if (RegQueryValueExA(key.get(), "Version", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &textSize) !=
               ERROR_SUCCESS) {
    } else if (textSize == sizeof text && text[textSize - 1] != 0) {
        logMessage(L"cached version of %S fills %d bytes unterminated, ignored", javaExe, static_cast<int>(textSize));
    } else {
        if (textSize == 0 || text[textSize - 1] != 0) text[textSize] = 0;
        size_t length = std::strlen(text);
        if (length >= versionSize) {
            // Cutting it could change what the range test sees; a probe gives a short one.
            logMessage(L"cached version of %S too long (%d bytes), ignored", javaExe, static_cast<int>(length));
        } else if (!isUntrustedVersion(text)) {
            std::memcpy(version, text, length + 1);
            result = true;
        }
    }
    return result;
}

void writeVersionCache(const char* javaExe, uint64_t lastWrite, const char* version) {
    char keyName[cacheKeySize];
    if (!cacheKeyName(javaExe, keyName, sizeof keyName)) return;
    RegistryKey key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        key.out(), nullptr) != ERROR_SUCCESS)
        return;
    unsigned char stamp[8];
    fileTimeBytes(lastWrite, stamp);
    RegSetValueExA(key.get(), "LastWriteTime", 0, REG_BINARY, stamp, sizeof stamp);
    RegSetValueExA(key.get(), "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                   static_cast<DWORD>(std::strlen(version)));
}

bool readRegistryValue(HKEY root, const char* subkey, const char* valueName, void* buffer, DWORD* size) {
    RegistryKey key;
    if (RegOpenKeyExA(root, subkey, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return false;
    DWORD capacity = *size;
    LONG status = RegQueryValueExA(key.get(), valueName, nullptr, nullptr, static_cast<BYTE*>(buffer), size);
    if (status == ERROR_MORE_DATA)
        logMessage(L"value %S of %S is larger than %d bytes, ignored", valueName, subkey, static_cast<int>(capacity));
    return status == ERROR_SUCCESS;
}

bool readRegistryText(HKEY root, const char* subkey, const char* valueName, char* buffer, size_t size) {
    DWORD count = static_cast<DWORD>(size);
    if (!readRegistryValue(root, subkey, valueName, buffer, &count)) {
        buffer[0] = 0;
        return false;
    }
    if (count > 0 && buffer[count - 1] == 0) return true;
    if (count >= size) {
        logMessage(L"value %S of %S fills %d bytes unterminated, ignored", valueName, subkey, static_cast<int>(size));
        buffer[0] = 0;
        return false;
    }
    buffer[count] = 0;
    return true;
}

#include "targets.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "classpath.h"
#include "cmdline.h"
#include "config.h"
#include "configkeys.h"
#include "expand.h"
#include "javaexe.h"
#include "searchjvm.h"
#include "textbuf.h"
#include "version.h"
#include "vmoptions.h"

namespace {

std::wstring workDirectory;

// The input as an 8-bit text: up to its first zero byte.
std::string text8(const unsigned char* data, size_t size) {
    const char* p = reinterpret_cast<const char*>(data);
    return std::string(p, strnlen(p, size));
}

// The input as a wide text: little-endian code units up to the first zero unit.
std::wstring textW(const unsigned char* data, size_t size) {
    std::wstring out;
    for (size_t i = 0; i + 1 < size; i += 2) {
        wchar_t c = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        out += c;
    }
    return out;
}

// Up to `count` pieces of the text, cut at line feeds.
std::vector<std::string> lines(const std::string& text, size_t count) {
    std::vector<std::string> out;
    size_t from = 0;
    while (out.size() + 1 < count) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) break;
        out.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    out.push_back(text.substr(from));
    out.resize(count);
    return out;
}

// ---- configuration block ----

HANDLE blockFile = INVALID_HANDLE_VALUE;

void prepareBlock(const std::wstring& directory) {
    blockFile = CreateFileW((directory + L"\\block.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

void rewind(HANDLE file) {
    LARGE_INTEGER zero{};
    SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
}

const int stringKeys[] = {ServiceName,      RedirectFile1,   LauncherType,        ClassPath,        MainClass,
                          VmOptions,        Arguments,       MinVersion,          MaxVersion,       JvmSearchSequence,
                          WorkingDirectory, PreferredVmType, Flavor,              IncludedFileCount, IncludedFileNames,
                          NativeLibraryPath, VersionOptionCount, VersionOptionPrefix, VersionOptions, -1, 0};
const int messageKeys[] = {MessageErrorTitle, MessageInternalError, MessageNoJvm, MessageServiceDescription, -1, 0};

// The block reader on the input as a file of its own, then every accessor on what it read.
void runBlock(const unsigned char* data, size_t size) {
    rewind(blockFile);
    DWORD written = 0;
    WriteFile(blockFile, data, static_cast<DWORD>(size), &written, nullptr);
    SetEndOfFile(blockFile);
    rewind(blockFile);
    readConfigRecords(blockFile);

    static char buffer[textBufferSize];
    static wchar_t wide[textBufferSize];
    for (int key : stringKeys) {
        getConfigString(key, buffer, sizeof buffer);
        getConfigString(key, buffer, 3);
        getConfigInt(key);
        getConfigFlag(key);
        getConfigStringW(key, wide, textBufferSize);
        std::free(getConfigStringCopy(key));
    }
    for (int key : messageKeys) {
        getConfigMessage(key, wide);
        getConfigMessage(key, wide, 2);
    }
    getConfigString(JvmSearchSequence, buffer, sizeof buffer);
    splitSearchSequence(buffer);
    char minimum[textBufferSize], maximum[textBufferSize];
    getConfigString(MinVersion, minimum, sizeof minimum);
    getConfigString(MaxVersion, maximum, sizeof maximum);
    makeVersionRange(minimum, maximum);
}

// ---- command lines ----

void runCommandLine(const unsigned char* data, size_t size) {
    ArgumentVector words;
    splitCommandLine(textW(data, size).c_str(), words);
    std::string narrow = text8(data, size);
    commandLineTail(narrow.c_str());
    char command[textBufferSize];
    char serviceName[textBufferSize];
    copyText(command, sizeof command, narrow.c_str());
    bool interactive = true;
    parseCommandWords(command, serviceName, sizeof serviceName, interactive);
}

// ---- version texts: a version, a minimum, a maximum, one per line; or java -version's output ----

void runVersion(const unsigned char* data, size_t size) {
    std::vector<std::string> parts = lines(text8(data, size), 3);
    VersionNumber number = splitVersion(parts[0].c_str());
    VersionRange range = makeVersionRange(parts[1].c_str(), parts[2].c_str());
    for (bool lenient : {false, true}) {
        matchesBound(range.minimum, number, false, lenient);
        matchesBound(range.maximum, number, true, lenient);
    }
    isVersionInRange(parts[0].c_str(), range);
    checkVersion(parts[0].c_str(), range, false);
    checkVersion(parts[0].c_str(), range, true);
    isNewerVersion(parts[0].c_str(), parts[1].c_str());
    char version[jvmVersionSize];
    parseVersionLine(parts[0].c_str(), version, sizeof version);
    parseVersionLine(parts[0].c_str(), version, 4);
    // The whole input as java -version's output, the version line anywhere in it.
    findVersionInOutput(reinterpret_cast<const char*>(data), size, version, sizeof version);
    findVersionInOutput(reinterpret_cast<const char*>(data), size, version, 4);
}

// ---- VM options files: the input is the file; more.vmoptions includes it again ----

std::wstring optionsFile;
HANDLE optionsHandle = INVALID_HANDLE_VALUE;  // kept open: an open costs more than a short input

void prepareVmOptions(const std::wstring& directory) {
    optionsFile = directory + L"\\opts.vmoptions";
    optionsHandle = CreateFileW(optionsFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE file = CreateFileW((directory + L"\\more.vmoptions").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    const char more[] = "-Dmore=1\r\n-include-options opts.vmoptions\r\n-classpath/a more.jar\r\n";
    DWORD written = 0;
    WriteFile(file, more, sizeof more - 1, &written, nullptr);
    CloseHandle(file);
}

void runVmOptions(const unsigned char* data, size_t size) {
    rewind(optionsHandle);
    DWORD written = 0;
    WriteFile(optionsHandle, data, static_cast<DWORD>(size), &written, nullptr);
    SetEndOfFile(optionsHandle);

    resetVmOptionsWork();
    JvmOptionList options;
    ClassPathOverrides overrides;
    readVmOptionsFile(openVmOptionsFile(optionsFile.c_str()), optionsFile.c_str(), options, overrides);
    // The first line once more, as configured words.
    ArgumentVector words;
    std::string first = lines(text8(data, size), 2)[0];
    std::wstring wide(first.begin(), first.end());
    splitCommandLine(wide.c_str(), words);
    applyOptionWords(words, options, overrides);
}

// ---- class path lists and search sequences ----

void runPathLists(const unsigned char* data, size_t size) {
    std::string text = text8(data, size);
    resolvePathList(text.c_str());
    splitSearchSequence(text.c_str());
}

// ---- variable expansion: the text, then a java executable for the JVM home ----

void prepareExpansion(const std::wstring&) {
    // Values that hold references themselves, to chain the steps.
    SetEnvironmentVariableW(L"FUZZ_A", L"a${FUZZ_B}%TARVO_EXEDIR%");
    SetEnvironmentVariableW(L"fuzz_b", L"${launcher:sys.jvmHome}${FUZZ_A}");
    SetEnvironmentVariableW(L"FUZZ_LONG", std::wstring(3000, L'L').c_str());
}

void runExpansion(const unsigned char* data, size_t size) {
    std::vector<std::string> parts = lines(text8(data, size), 2);
    recordSelectedJvm(parts[1].c_str(), "1.8.0");
    for (size_t capacity : {textBufferSize, size_t{64}, vmOptionsLineSize}) {
        std::string narrow(capacity, '\0');
        copyText(narrow.data(), capacity, parts[0].c_str());
        expandString(narrow.data(), capacity);
        for (bool ansi : {false, true}) {
            std::wstring wide(capacity, L'\0');
            widenBytes(wide.data(), capacity, parts[0].c_str());
            expandWString(wide.data(), capacity, ansi);
        }
    }
}

void nothingToPrepare(const std::wstring&) {}

}  // namespace

const std::vector<FuzzTarget>& fuzzTargets() {
    using namespace std::string_literals;
    static const std::vector<FuzzTarget> targets = {
        {"configblock", prepareBlock, runBlock,
         {"\xD5\x13\xE4\xE8"s, "\xFF\xFF\xFF\x7F"s, "\x00\x00\x00\x80"s, "\xFF\xFF\xFF\xFF"s, "\x00\x00\x00\x00"s,
          "\x6B\x00\x00\x00"s, "\xE9\x03\x00\x00"s}},
        {"cmdline", nothingToPrepare, runCommandLine, {"\"", "'", " ", "/", "-", "--", "non-interactive", "install"}},
        {"version", nothingToPrepare, runVersion,
         {"java version \"", "openjdk version \"", "\"", ".", "_", "-", "+", "ea", "beta", "rc", "2147483648", "\n"}},
        {"vmoptions", prepareVmOptions, runVmOptions,
         {"-include-options ", "more.vmoptions", "opts.vmoptions", "-classpath ", "-classpath/a ", "-classpath/p ",
          "${FUZZ_A}", "#", "\r\n", "\n", "   "}},
        {"pathlists", nothingToPrepare, runPathLists, {";", "\\", "..", ":", "\\\\", "%TARVO_EXEDIR%"}},
        {"expansion", prepareExpansion, runExpansion,
         {"${", "}", "%", "${FUZZ_A}", "${fuzz_b}", "${FUZZ_B}", "${FUZZ_LONG}", "%TARVO_EXEDIR%", "${TARVO_TEMPDIR}",
          "${launcher:sys.jvmHome}", "${launcher:sys.tempDir}", "${launcher:sys.launcherDirectory}", "java.exe",
          "javaw.exe", "\n"}},
    };
    static const std::vector<FuzzTarget> all = [] {
        std::vector<FuzzTarget> out = targets;
        for (FuzzTarget& t : serviceFuzzTargets()) out.push_back(std::move(t));
        for (FuzzTarget& t : packFuzzTargets()) out.push_back(std::move(t));
        return out;
    }();
    return all;
}

const FuzzTarget* findFuzzTarget(const std::string& name) {
    for (const FuzzTarget& target : fuzzTargets())
        if (name == target.name) return &target;
    return nullptr;
}

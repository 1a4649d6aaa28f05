// What a start of the application loads and touches. Loading user32.dll is the most
// expensive single step of a start under Wine, and the launcher needs it only for a
// window (a message box, bringing the running instance forward); advapi32.dll only for
// the service calls, its registry functions coming from kernelbase.dll: a plain run
// must load neither. Message boxes and service commands are checked wherever a test
// expects one.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "configkeys.h"
#include "runfixture.h"

namespace tarvo::test {
namespace {

std::vector<std::string> modulesOf(DWORD processId) {
    std::vector<std::string> names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId);
    if (snapshot == INVALID_HANDLE_VALUE) return names;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry))
        names.push_back(lowerAscii(narrow(entry.szModule)));
    CloseHandle(snapshot);
    return names;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + " ";
    return text;
}

class StartupTest : public RunTest {};

TEST_F(StartupTest, ARunReachesMainWithoutLoadingUser32OrAdvapi32) {
    std::wstring exe = launcher({{Flavor, "t"}, {MainClass, "com.example.Main"}, {VmOptions, "-Dstandin.main=sleep:3000"}});
    std::vector<wchar_t> env = environmentBlock({{L"TMP", tmpDir()}, {L"TEMP", tmpDir()}});
    std::wstring line = quoteArgument(exe) + L" /run";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                               nullptr, &startup, &process));

    // Main sleeps: once jvm.dll is in the list, the run has passed everything before main.
    std::vector<std::string> modules;
    for (int i = 0; i < 200; ++i) {
        modules = modulesOf(process.dwProcessId);
        if (has(modules, "jvm.dll")) break;
        Sleep(50);
    }
    EXPECT_TRUE(has(modules, "jvm.dll")) << joined(modules);
    EXPECT_TRUE(has(modules, "kernelbase.dll")) << joined(modules);  // the list is the process's own
    EXPECT_FALSE(has(modules, "user32.dll")) << joined(modules);
    EXPECT_FALSE(has(modules, "advapi32.dll")) << joined(modules);

    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

// The libraries the executable names in its import table are loaded before its first
// instruction, searched in its own folder first: only kernel32.dll and the C runtime,
// both known to Windows and never taken from beside the launcher, may be there. Every
// other library is delay-loaded after the launcher has narrowed the DLL search.
TEST(LauncherImports, OnlyKernel32AndTheCRuntimeAreLoadedBeforeTheFirstInstruction) {
    std::string image = readFile(launcherPath());
    auto at = [&](size_t offset, size_t size) {
        if (offset > image.size() || size > image.size() - offset) throw std::out_of_range("outside the image");
        return image.data() + offset;
    };
    auto dword = [&](size_t offset) {
        DWORD value;
        std::memcpy(&value, at(offset, 4), 4);
        return value;
    };
    size_t pe = dword(0x3c);
    WORD sectionCount, optionalSize;
    std::memcpy(&sectionCount, at(pe + 6, 2), 2);
    std::memcpy(&optionalSize, at(pe + 20, 2), 2);
    size_t optional = pe + 24, sections = optional + optionalSize;
    DWORD importRva = dword(optional + 112 + 8 * IMAGE_DIRECTORY_ENTRY_IMPORT);
    auto fileOffset = [&](DWORD rva) -> size_t {
        for (WORD i = 0; i < sectionCount; ++i) {
            size_t header = sections + i * sizeof(IMAGE_SECTION_HEADER);
            DWORD virtualAddress = dword(header + 12), rawSize = dword(header + 16), rawOffset = dword(header + 20);
            if (rva >= virtualAddress && rva < virtualAddress + rawSize) return rawOffset + (rva - virtualAddress);
        }
        throw std::out_of_range("rva outside the sections");
    };
    std::vector<std::string> libraries;
    for (size_t entry = fileOffset(importRva);; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        DWORD nameRva = dword(entry + 12);
        if (!nameRva) break;
        libraries.push_back(lowerAscii(at(fileOffset(nameRva), 1)));
    }
    std::sort(libraries.begin(), libraries.end());
    EXPECT_EQ(libraries, (std::vector<std::string>{"kernel32.dll", "msvcrt.dll"}));
}

// Finding the temporary directory creates the first candidate (TMP) and probes it with a
// test directory; a warm start whose texts never name it leaves TMP untouched (the cold
// start before it runs java.exe with its output in a temporary file). The warm start
// reads the version cache, so the registry works without advapi32.dll as well.
TEST_F(StartupTest, TheTemporaryDirectoryIsLookedUpOnlyForATextThatNamesIt) {
    const struct {
        const char* argument;
        bool looksUp;
    } cases[] = {{"plain", false}, {"${launcher:sys.tempDir}", true}};
    int n = 0;
    for (const auto& c : cases) {
        std::wstring exe = launcher({{Flavor, "t"}, {MainClass, "com.example.Main"}, {Arguments, c.argument}});
        std::wstring fresh = dir / (L"fresh-tmp-" + std::to_wstring(++n));
        ProcessOptions options;
        options.env = {{L"TMP", fresh}, {L"TEMP", fresh}, {L"TARVO_LOG", L""}};
        ASSERT_EQ(start(exe, L"/run", options).process.exitCode, 0u) << c.argument;  // warms the version cache
        removeTree(fresh);
        RunOutcome o = start(exe, L"/run", options);
        EXPECT_EQ(o.process.exitCode, 0u) << c.argument;
        std::vector<std::string> args = o.trace.mainArgs();
        ASSERT_FALSE(args.empty()) << c.argument;
        EXPECT_EQ(args.back(), c.looksUp ? narrow(fresh) + "\\" : c.argument);
        EXPECT_EQ(GetFileAttributesW(fresh.c_str()) != INVALID_FILE_ATTRIBUTES, c.looksUp) << c.argument;
    }
}

}  // namespace
}  // namespace tarvo::test

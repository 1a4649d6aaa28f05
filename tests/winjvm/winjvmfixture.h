// The fixture of the HotSpot tests: a launcher packed under a service name of its own
// that runs the test application on a Java home for Windows (dist/testsupport/winjvm).
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "configkeys.h"
#include "servicefixture.h"
#include "startedprocess.h"
#include "winjvmhome.h"

namespace tarvo::test {

inline std::string describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- out ---\n" + r.out + "--- err ---\n" + r.err;
}

// A launcher packed under a service name of its own, with the runtime jar and the test
// application in its lib folder; HotSpot 25 is its Java home unless a test says otherwise.
class WinJvm : public ServiceTest {
protected:
    void SetUp() override {
        // Wine prefers its own C runtime DLLs to the home's; for this launcher (and its
        // service's child) it takes the home's, as Windows does.
        std::wstring overrides = appDefaultsKey() + L"\\DllOverrides";
        for (const wchar_t* library : {L"ucrtbase", L"vcruntime140", L"vcruntime140_1", L"msvcp140"})
            ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, overrides.c_str(), library, REG_SZ, L"native,builtin",
                                      sizeof L"native,builtin"),
                      ERROR_SUCCESS);
        for (int major : {25, 21}) {
            if (!hasWinJvmHome(major))
                GTEST_SKIP() << "no Java home for Windows in " << narrow(jvmHome(major))
                             << ": scripts/setup-deps unpacks it (make build), and without it nothing runs HotSpot";
        }
        lib = dir / L"lib";
        CreateDirectoryW(lib.c_str(), nullptr);
        ASSERT_TRUE(CopyFileW((distDir() + L"\\tarvo-runtime.jar").c_str(), runtimeJar().c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((windowsPath(TARVO_WINJVM_JARS_UNIX) + L"\\winjvm-testapp.jar").c_str(),
                              appJar().c_str(), FALSE));
    }

    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, appDefaultsKey().c_str()); }

    std::wstring appDefaultsKey() const {
        return L"Software\\Wine\\AppDefaults\\" + exe.substr(exe.find_last_of(L'\\') + 1);
    }
    static std::wstring jvmHome(int major) { return winJvmHome(major); }
    std::wstring runtimeJar() const { return lib + L"\\tarvo-runtime.jar"; }
    std::wstring appJar() const { return lib + L"\\winjvm-testapp.jar"; }
    std::string classPathText() const { return narrow(runtimeJar()) + ";" + narrow(appJar()); }

    // The keys of a launcher that runs the test application with `options` on the JVM
    // that `search` finds (key 128).
    std::vector<std::pair<int32_t, std::string>> appKeys(const std::string& options,
                                                         const std::string& search = {}) const {
        return {{Flavor, "t"},
                {MainClass, "tarvo.winjvmtest.WinJvmApp"},
                {ClassPath, "A1" + narrow(runtimeJar()) + ";A1" + narrow(appJar()) + ";"},
                {VmOptions, options},
                {JvmSearchSequence, search.empty() ? "B" + narrow(jvmHome(25)) : search}};
    }
    // The same with the application's output redirected into outputLog() and errorLog().
    std::vector<std::pair<int32_t, std::string>> redirectedKeys(const std::string& options) const {
        std::vector<std::pair<int32_t, std::string>> keys = appKeys(options);
        keys.insert(keys.end(), {{RedirectFile1Enabled, "1"}, {RedirectFile1, narrow(errorLog())}, {RedirectFile2Enabled, "1"}, {RedirectFile2, narrow(outputLog())}, {RedirectFlag, "0"}});
        return keys;
    }
    std::wstring outputLog() const { return dir / L"logs\\app.log"; }
    std::wstring errorLog() const { return dir / L"logs\\app-error.log"; }

    ProcessResult runApp(const std::wstring& arguments, ProcessOptions options = {}) {
        ++runs;
        options.timeoutMs = 180000;
        return run(exe, arguments, options);
    }
    std::string diag(const ProcessResult& r) const { return describe(r) + "--- log ---\n" + logText(runs); }

    std::unique_ptr<StartedProcess> start(const std::wstring& arguments) {
        ++runs;
        std::map<std::wstring, std::wstring> env{{L"TMP", tmpDir()}, {L"TEMP", tmpDir()}, {L"TARVO_LOG", L"yes"}};
        return std::make_unique<StartedProcess>(quoteArgument(exe) + L" " + arguments,
                                                dir / (L"out-" + std::to_wstring(runs) + L".txt"),
                                                dir / (L"err-" + std::to_wstring(runs) + L".txt"), env);
    }

    std::wstring lib;
    int runs = 0;
};

}  // namespace tarvo::test

// /check tells what a start would do without starting anything, and its verdict is the
// run's: for a good launcher and for each kind of bad one, /check's exit code says
// whether /run then reaches main, and its report names the cause, found by the
// launcher's own search and checks.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "configkeys.h"
#include "runfixture.h"

namespace tarvo::test {
namespace {

using javahome::JavaHome;

struct CheckCase {
    const char* what;
    enum { Good, NoJvm, OutOfRange, MissingEntry, UnsafeFolder, NoNameArgument } kind;
    bool reachesMain;
    std::vector<std::string> reported;  // lines (or their beginnings) of /check's report
};

class CheckTest : public RunTest {
protected:
    std::string jar() {
        std::wstring path = dir / L"app.jar";
        writeFile(path, "PK");
        return narrow(path);
    }

    std::vector<std::pair<int32_t, std::string>> keysFor(const CheckCase& c) {
        std::string home = narrow(javaHome());
        std::vector<std::pair<int32_t, std::string>> keys = {{ServiceName, "check test"},
                                                             {JvmSearchSequence, "A" + home},
                                                             {ClassPath, "A1" + jar()}};
        if (c.kind == CheckCase::NoJvm) keys.push_back({JvmSearchSequence, "A" + narrow(dir / L"nojava")});
        if (c.kind == CheckCase::OutOfRange) keys.push_back({MinVersion, "17"});
        if (c.kind == CheckCase::MissingEntry) keys.push_back({ClassPath, "A1" + narrow(dir / L"missing.jar")});
        if (c.kind == CheckCase::NoNameArgument) keys.push_back({ServiceNameArgument, "0"});
        return keys;
    }
};

TEST_F(CheckTest, TheVerdictIsWhatTheRunThenDoes) {
    const CheckCase cases[] = {
        {"good", CheckCase::Good, true,
         {"Java version: 1.8.0_202", "main's arguments: the service name first (/run: the first word given)",
          "Verdict: a start would reach main."}},
        {"main without the service name", CheckCase::NoNameArgument, true,
         {"main's arguments: the configured ones, then the words given; the service name only as the system property "
          "tarvo.serviceName (service.name-argument = false)",
          "Verdict: a start would reach main."}},
        {"no JVM", CheckCase::NoJvm, false, {"Java: none found that fits", "Verdict: a start would fail: no Java fits"}},
        {"JVM out of range", CheckCase::OutOfRange, false,
         {": refused, version out of range", "Verdict: a start would fail: no Java fits"}},
        {"missing class path entry", CheckCase::MissingEntry, false,
         {"missing.jar   MISSING (required: the start ends here)",
          "Verdict: a start would fail: a required class path entry is missing."}},
        {"unsafe folder", CheckCase::UnsafeFolder, true,
         {"Folder rights: /install would refuse (or install with /allow-unsafe-folders):",
          "Verdict: a start would reach main."}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring exe = launcher(keysFor(c), std::wstring(L"check ") + widen(c.what) + L".exe");
        std::string folder = narrow(dir.path());
        std::string unix = unixPath(dir.path());
        if (c.kind == CheckCase::UnsafeFolder) {
            ASSERT_TRUE(startLinuxProgram("/bin/sh", {"-c", "chmod 777 \"$0\" && touch \"$0/mode.done\"", unix}));
            ASSERT_TRUE(waitForPath(dir / L"mode.done"));
        }
        ProcessOptions noLog;
        noLog.env[L"TARVO_LOG"] = L"";
        RunOutcome check = start(exe, L"/check", noLog);
        std::string report = plainText(check.process.out);
        EXPECT_EQ(check.process.exitCode, c.reachesMain ? 0u : 1u) << report;
        for (const std::string& line : c.reported) EXPECT_TRUE(contains(report, line)) << line << "\n" << report;
        EXPECT_TRUE(check.trace.mainCalls().empty()) << "/check started the application";
        EXPECT_TRUE(contains(report, "Working directory: ")) << report;
        EXPECT_TRUE(contains(report, "Account: LocalSystem\n")) << report;
        // A service's crash files go beside the executable (it keeps no console log).
        EXPECT_TRUE(contains(report, "  JVM crash file: " + folder + "\\hs_err_pid%p.log\n")) << report;
        EXPECT_TRUE(contains(report, "  heap dumps on OutOfMemoryError: off\n")) << report;
        if (c.kind == CheckCase::UnsafeFolder) {
            EXPECT_TRUE(contains(report, "    fix: icacls \"" + folder + "\" /inheritance:d /grant:r ")) << report;
        }

        RunOutcome runOutcome = start(exe, L"/run");
        EXPECT_EQ(runOutcome.trace.mainCalls().size(), c.reachesMain ? 1u : 0u) << runOutcome.describe();
        EXPECT_EQ(runOutcome.process.exitCode, c.reachesMain ? 0u : 1u) << runOutcome.describe();
        if (c.kind == CheckCase::UnsafeFolder) {
            startLinuxProgram("/bin/sh", {"-c", "chmod 755 \"$0\" && rm \"$0/mode.done\"", unix});
            waitForPath(dir / L"mode.done", false);
        }
    }
}

// The search is shown step by step: each entry in order, each candidate with its
// version and why it was refused, and the one whose library loaded.
TEST_F(CheckTest, TheSearchIsShownInOrderWithItsRefusals) {
    std::wstring old = JavaHome::jre("1.7.0_80").build(dir / L"old");
    std::wstring early = JavaHome::jre("1.8.0_202-ea").build(dir / L"early");
    std::wstring noLibrary = JavaHome::jre("1.8.0_202").noJvm().build(dir / L"nolib");
    // A location may hold a pre-release; a variable's Java may not.
    std::string sequence = "A" + narrow(old) + ";ETARVO_CHECK_UNSET;ETARVO_CHECK_EARLY;A" + narrow(noLibrary) + ";A" +
                           narrow(javaHome());
    std::wstring exe = launcher({{JvmSearchSequence, sequence}, {MinVersion, "1.8"}}, L"search.exe");
    ProcessOptions noLog;
    noLog.env[L"TARVO_LOG"] = L"";
    noLog.env[L"TARVO_CHECK_EARLY"] = early;
    RunOutcome check = start(exe, L"/check", noLog);
    std::string report = plainText(check.process.out);
    EXPECT_EQ(check.process.exitCode, 0u) << report;
    auto lower = [](const std::wstring& home) { return lowerAscii(narrow(home)); };
    const std::vector<std::string> steps = {
        "  location " + narrow(old),
        "    " + lower(old) + "\\bin\\java.exe 1.7.0_80: refused, version out of range",
        "  env TARVO_CHECK_UNSET",
        "    TARVO_CHECK_UNSET: refused, not set",
        "  env TARVO_CHECK_EARLY",
        "    " + lower(early) + "\\bin\\java.exe 1.8.0_202-ea: refused, pre-release",
        "  location " + narrow(noLibrary),
        "    " + lower(noLibrary) + "\\bin\\java.exe 1.8.0_202: fits",
        "    refused: no JVM library loads from its bin folder",
        "  location " + narrow(javaHome()),
        "    " + lower(javaHome()) + "\\bin\\java.exe 1.8.0_202: fits",
        "    JVM library loaded: this Java is used",
        "Java home: " + lower(javaHome()),
    };
    size_t at = 0;
    for (const std::string& step : steps) {
        size_t found = report.find(step, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << report;
        if (found != std::string::npos) at = found + step.size();
    }
}

}  // namespace
}  // namespace tarvo::test

// The entry as a user meets it: command words, run words and the dispatcher path.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "configkeys.h"
#include "launcherfixture.h"

namespace tarvo::test {
namespace {

using EntryTest = LauncherTest;

const char usageTail[] =
    ".exe /install | /install-auto | /install-demand | /install-and-start | /uninstall | /start | /start-nowait | "
    "/restart | /stop | /status | /check | /change-password | /configure-access | /run | /run-redirect | /help\n";

const char* const commandWords[] = {"install", "install-auto", "install-demand", "install-and-start", "uninstall",
                                    "start",   "start-nowait", "restart",        "stop",              "status",
                                    "check",   "run",          "run-redirect",   "help"};

// Every command with its line, the words that may follow and the exit codes; the same
// for every prefix and case, and a name after the word changes nothing.
TEST_F(EntryTest, HelpListsEveryCommandTheWordsAfterItAndTheExitCodes) {
    std::wstring exe = pack({{ServiceName, "Alpha"}}, L"My Server.exe");
    for (const wchar_t* word : {L"/help", L"-help", L"--HELP", L"/?", L"/Help Beta"}) {
        SCOPED_TRACE(narrow(word));
        ProcessResult r = run(exe, word);
        EXPECT_EQ(r.exitCode, 0u);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> lines = splitLines(plainText(r.out));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0] + "\n", std::string("Usage: My Server") + usageTail);
        for (const char* command : commandWords) {
            std::string start = std::string("  /") + command + " ";
            auto found = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.rfind(start, 0) == 0 && line.size() > start.size() + 10;
            });
            EXPECT_EQ(found, 1) << command << "\n" << r.out;
        }
        for (const char* follows : {"  non-interactive ", "  NAME ", "  json ", "  /allow-unsafe-folders "})
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.rfind(follows, 0) == 0; }),
                      1)
                << follows << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, "instead of 'Alpha'")) << r.out;
        EXPECT_TRUE(contains(r.out, "Exit codes: 0 ")) << r.out;
        EXPECT_TRUE(contains(r.out, " 1 failed, 3 /status: the service does not run.")) << r.out;
    }
}

// A typing error is no success: the word as typed, the usage on standard error, exit
// code 1, at once (no dispatcher).
TEST_F(EntryTest, AnUnknownCommandWordFailsWithTheUsage) {
    std::wstring exe = pack({{ServiceName, "tarvo entry test, never installed"}});
    const std::pair<const wchar_t*, const char*> cases[] = {
        {L"/instal", "/instal"},
        {L"--stauts", "--stauts"},
        {L"-x Beta", "-x"},
        {L"/install-now non-interactive", "/install-now"},
        {L"/run_redirect a", "/run_redirect"},
        {L"/ a", "/"},
    };
    for (const auto& [arguments, typed] : cases) {
        SCOPED_TRACE(narrow(arguments));
        DWORD begin = GetTickCount();
        ProcessResult r = run(exe, arguments);
        EXPECT_EQ(r.exitCode, 1u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(plainText(r.err), std::string("Unknown command '") + typed + "'.\nUsage: app" + usageTail);
        EXPECT_LT(GetTickCount() - begin, 8000u) << "went through the dispatcher";
    }
}

TEST_F(EntryTest, CommandWordsAfterEitherPrefixReachTheServiceCommandsInAnyCase) {
    std::wstring exe = pack({{ServiceName, "tarvo entry test, never installed"}});
    for (const wchar_t* word : {L"/status", L"-status", L"--status", L"/STATUS", L"-Status", L"--sTaTuS"}) {
        ProcessResult r = run(exe, word);
        EXPECT_EQ(r.exitCode, 1u) << narrow(word);
        EXPECT_EQ(plainText(r.out), "Could not get status.\n") << narrow(word);
    }
    ProcessResult named = run(exe, L"/Stop tarvo entry test, other name");
    EXPECT_EQ(named.exitCode, 1u);
    EXPECT_EQ(plainText(named.out), "Could not stop service.\n");
    // An error with a code says what the code means; a service that does not exist has
    // nothing else to look at.
    ProcessResult start = run(exe, L"/START");
    EXPECT_EQ(start.exitCode, 1u);
    EXPECT_EQ(plainText(start.out),
              "Could not start service. Error code: " + systemErrorText(ERROR_SERVICE_DOES_NOT_EXIST) + "\n");
    EXPECT_GT(systemErrorText(ERROR_SERVICE_DOES_NOT_EXIST).size(), 6u) << "no system text";
}

struct RunCase {
    const wchar_t* args;
    const char* logLine;  // nullptr: none of the two run lines
    bool child;
};

// Without a JVM to find, every run ends in the JVM search with message 1016; only the
// service child installs the console handler.
TEST_F(EntryTest, RunWordsAndTheRestartMarkerReachTheInProcessRun) {
    std::wstring exe = pack(makeBlock({{ServiceName, "Alpha"}, {JvmSearchSequence, "Bmissing"}}, {{MessageNoJvm, "No JVM here."}}));
    const RunCase cases[] = {
        {L"/run", "running service\n", false},
        {L"-run a b", "running service\n", false},
        {L"--run", "running service\n", false},
        {L"/run-redirect", "running service with redirection\n", false},
        {L"--run-redirect x", "running service with redirection\n", false},
        {L"/RUN", "running service\n", false},
        {L"-Run-Redirect", "running service with redirection\n", false},
        {L"Alpha __zdr_restart", nullptr, true},
        {L"/run Alpha __zdr_restart", nullptr, true},
    };
    int logNumber = 1;
    for (const auto& c : cases) {
        ProcessResult r = run(exe, c.args);
        EXPECT_EQ(r.exitCode, 1u) << narrow(c.args);
        EXPECT_NE(r.err.find("No JVM here."), std::string::npos) << narrow(c.args);
        std::string log = logText(logNumber++);
        if (c.logLine) {
            EXPECT_NE(log.find(std::string("\n") + c.logLine), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("\nrunning service"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("\nregistering ConsoleCtrlHandler\n") != std::string::npos, c.child) << log;
        EXPECT_NE(log.find("\nSearching for a JVM\n"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace tarvo::test

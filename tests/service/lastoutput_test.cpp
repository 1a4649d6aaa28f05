// A service whose JVM fails at its start, with neither console log nor redirect files
// configured, still says why: the Event Log error that reports the end carries the
// child's last lines (kept in the service process's memory, never on disk). With a
// console log the lines are there, and the error carries the exit code alone.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "configkeys.h"
#include "servicefixture.h"

namespace tarvo::test {
namespace {

struct LastOutputCase {
    const char* what;
    std::vector<std::pair<int32_t, std::string>> keys;
    std::vector<std::string> linesShown;  // each in one event string, in order; empty: only the code
};

using LastOutputTest = ServiceTest;

TEST_F(LastOutputTest, TheEventOfAFailedChildShowsItsLastLinesWhenNothingElseKeepsThem) {
    std::wstring consoleLog = dir / L"console.log";
    const LastOutputCase cases[] = {
        {"the JVM cannot be created",
         {{VmOptions, "-Dstandin.createFails=true"}},
         {"Error occurred during initialization of VM", "Could not reserve enough space for object heap"}},
        // What the runtime does when the application's main class is missing: main ends
        // with the exception, the JVM prints it and the child ends with 1.
        {"main throws",
         {mainSteps("print:starting;throw:java.lang.ClassNotFoundException: com.example.Missing")},
         {"starting", "Exception in thread \\\"main\\\" java.lang.RuntimeException: java.lang.ClassNotFoundException: "
                      "com.example.Missing"}},
        {"a console log keeps them", {{ConsoleLog, narrow(consoleLog)}, {VmOptions, "-Dstandin.createFails=true"}}, {}},
    };
    for (const LastOutputCase& c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = events(serviceManagerErrors()).size();
        packService(c.keys);
        ASSERT_EQ(command(L"/install").exitCode, 0u);
        command(L"/start");
        ASSERT_TRUE(waitForNoProcesses()) << serviceLog();
        std::vector<std::string> reported = events(serviceManagerErrors());
        reported.erase(reported.begin(), reported.begin() + static_cast<long>(before));
        ASSERT_FALSE(reported.empty()) << serviceLog();
        EXPECT_EQ(reported[0], "err 1");
        if (c.linesShown.empty()) {
            EXPECT_EQ(reported.size(), 1u) << reported.back();
        } else {
            // Each line once, in order: in the event's second string (Wine 8 writes it as one
            // trace line; later Wines split it at the line ends).
            size_t next = 1;
            for (const std::string& line : c.linesShown) {
                while (next < reported.size() && reported[next].find(line) == std::string::npos) ++next;
                EXPECT_LT(next, reported.size()) << line << " not among the event's lines";
            }
        }
        ASSERT_EQ(command(L"/uninstall").exitCode, 0u);
        clearLogs();
    }
}

}  // namespace
}  // namespace tarvo::test

// What the application's exit code means to the service ([service.exit-codes]), end to
// end through Wine's Service Control Manager: a code listed as "stop" ends the service
// with that code as its own, one listed as "success" ends it cleanly even with
// restart = "always", a range, a code listed as "restart" restarts without a restart
// setting, and codes not listed end as they always did.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "configkeys.h"
#include "servicefixture.h"

namespace tarvo::test {
namespace {

using ExitCodesTest = ServiceTest;

struct EndCase {
    const char* what;
    std::vector<std::pair<int32_t, std::string>> keys;
    const char* steps;
    DWORD state;        // what the SCM shows once the service process ended
    DWORD win32ExitCode;
    DWORD serviceExitCode;
    const char* listedLine;  // nullptr: the end is not a listed one
    std::vector<std::string> events;
};

TEST_F(ExitCodesTest, AListedCodeEndsTheServiceAsItsActionSays) {
    const EndCase cases[] = {
        {"stop", {{ExitCodes, "3=stop"}, {ServiceRestart, "2"}}, "exit:3", SERVICE_STOPPED,
         ERROR_SERVICE_SPECIFIC_ERROR, 3, "exit code 3 is listed as stop: the service stops", {}},
        {"success with restart always", {{ExitCodes, "3=stop;7=success"}, {ServiceRestart, "2"}}, "exit:7",
         SERVICE_STOPPED, 0, 0, "exit code 7 is listed as success: the service stops", {}},
        {"a range", {{ExitCodes, "10-19=stop"}}, "exit:19", SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 19,
         "exit code 19 is listed as stop: the service stops", {}},
        // Windows would take an error as a failure and run its recovery actions: the code
        // goes into the service-specific field only.
        {"stop with recovery actions", {{ExitCodes, "3=stop"}, {RecoveryActions, "restart 60"}}, "exit:3",
         SERVICE_STOPPED, 0, 3, "exit code 3 is listed as stop: the service stops", {}},
        // Not listed: as without the setting, the SCM is left to see an unexpected end
        // (Wine keeps showing the service running).
        {"a code not listed", {{ExitCodes, "3=stop;10-19=success"}}, "exit:4", SERVICE_RUNNING, 0, 0, nullptr,
         {"err 4"}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int32_t, std::string>> keys = c.keys;
        keys.push_back(mainSteps(c.steps));
        packService(keys);
        ASSERT_EQ(command(L"/install").exitCode, 0u);
        ASSERT_EQ(command(L"/start").exitCode, 0u);
        ASSERT_TRUE(waitForLogLine("exiting")) << serviceLog();
        EXPECT_TRUE(waitForNoProcesses());
        ServiceState s = query();
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.win32ExitCode, c.win32ExitCode);
        EXPECT_EQ(s.serviceExitCode, c.serviceExitCode);
        std::string log = serviceLog();
        EXPECT_EQ(linesStartingWith(log, "child process ").size(), 1u) << log;
        EXPECT_TRUE(linesStartingWith(log, "restarting in ").empty()) << log;
        EXPECT_EQ(hasLogLine(log, "service stopped set"), c.state == SERVICE_STOPPED) << log;
        if (c.listedLine) {
            EXPECT_TRUE(hasLogLine(log, c.listedLine)) << log;
        }
        EXPECT_EQ(events(serviceManagerErrors()), c.events);
        ASSERT_EQ(command(L"/uninstall").exitCode, 0u);
        clearLogs();
    }
}

TEST_F(ExitCodesTest, ACodeListedAsRestartIsRestartedWithoutARestartSetting) {
    packService({{ExitCodes, "5=restart"}, {RestartDelay, "0"}, mainSteps("exitfirst:1,5;servicestop:0")});
    ASSERT_TRUE(startRunning());
    ASSERT_TRUE(waitForLogLine("restarting in 0 s (restart 1, at most 5 within 300 s)")) << serviceLog();
    EXPECT_TRUE(waitFor([&] { return mainRuns() == 2; })) << serviceLog();
    EXPECT_EQ(command(L"/stop").exitCode, 0u);
    EXPECT_TRUE(waitForNoProcesses());
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(query().win32ExitCode, 0u);
    // The chosen end is no failure: only the restart's warning.
    EXPECT_EQ(events(serviceManagerErrors()), (std::vector<std::string>{"warn 0", "warn 1", "warn 5", "warn 300"}));
}

}  // namespace
}  // namespace tarvo::test

// The watchdog end to end through Wine's Service Control Manager: once the application
// has called TarvoService.alive() (the stand-in's alive step writes its line), a child
// that stops calling is restarted like one that fails its health checks; lines with a
// token the service never gave count for nothing, and a child that never called is
// never restarted for it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "configkeys.h"
#include "servicefixture.h"

namespace tarvo::test {
namespace {

std::string out(const ProcessResult& r) { return plainText(r.out); }

class WatchdogTest : public ServiceTest {
protected:
    void stopAndRemove() {
        EXPECT_EQ(out(command(L"/stop")), "Stopping service '" + name + "'.\nService stopped\n");
        EXPECT_TRUE(waitForNoProcesses());
        ASSERT_EQ(command(L"/uninstall").exitCode, 0u);
        clearLogs();
        DeleteFileW(trace().c_str());
    }
};

struct SilentCase {
    const char* what;
    const char* steps;
};

// Calls that stop, and calls that go on with a forged token only: two periods of 2 s
// later the child gets the stop line and a new one runs, the service never leaves RUNNING.
TEST_F(WatchdogTest, AChildThatStopsCallingAliveIsRestartedAfterItsMissedPeriods) {
    const SilentCase cases[] = {
        {"calls stop", "alive:3,500;servicestop:0"},
        {"forged lines go on", "alive:1,0;alive:1000,300,forged;servicestop:0"},
    };
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(c.what);
        size_t eventsBefore = events(serviceManagerErrors()).size();
        packService({{Watchdog, "2"}, {HealthFailures, "2"}, mainSteps(c.steps)});
        ASSERT_TRUE(startRunning()) << serviceLog();
        bool sawOtherState = false;
        ASSERT_TRUE(waitForRunsWhileRunning(2, sawOtherState)) << serviceLog();
        EXPECT_FALSE(sawOtherState) << "the SCM saw more than running";
        std::vector<jvmtrace::Record> alive = readTrace().records("alive");
        ASSERT_FALSE(alive.empty());
        EXPECT_EQ(alive[0].get("token"), "given");
        EXPECT_EQ(alive[0].get("every"), "500") << "a quarter of the period";
        std::vector<jvmtrace::Record> stops = readTrace().records("service-stop");
        ASSERT_EQ(stops.size(), 1u) << "the silent child got the stop line";

        std::string log = serviceLog();
        EXPECT_TRUE(hasLogLine(log, "watchdog: TarvoService.alive() at least every 2 s once called, 2 missed in a row"))
            << log;
        EXPECT_TRUE(hasLogLine(log, "watchdog armed by the first TarvoService.alive()")) << log;
        EXPECT_EQ(linesStartingWith(log, "watchdog: no TarvoService.alive() within 2 s ("),
                  (std::vector<std::string>{"watchdog: no TarvoService.alive() within 2 s (1 of 2)",
                                            "watchdog: no TarvoService.alive() within 2 s (2 of 2)"}))
            << log;
        EXPECT_TRUE(hasLogLine(log, "unhealthy: watchdog 2 s failed 2 times in a row, last: no TarvoService.alive() "
                                    "within 2 s; restarting the child"))
            << log;
        EXPECT_TRUE(hasLogLine(log, "restarting the unhealthy child (restart 1 within 300 s)")) << log;
        std::vector<std::string> reported = events(serviceManagerErrors());
        reported.erase(reported.begin(), reported.begin() + static_cast<long>(eventsBefore));
        EXPECT_EQ(reported, (std::vector<std::string>{"warn watchdog 2 s", "warn 2",
                                                      "warn no TarvoService.alive() within 2 s"}));
        stopAndRemove();
    }
}

// Once the child has run three periods of 1 s (its env step comes after a sleep), a
// watchdog that counted would have restarted it.
TEST_F(WatchdogTest, AChildThatNeverCallsOrCallsInTimeRunsOn) {
    const SilentCase cases[] = {
        {"never calls", "servicestop:0;sleep:3500;env:TARVO_ALIVE_EVERY_MS"},
        {"calls in time", "servicestop:0;alive:100000,200;sleep:3500;env:TARVO_ALIVE_EVERY_MS"},
    };
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(c.what);
        packService({{Watchdog, "1"}, {HealthFailures, "1"}, mainSteps(c.steps)});
        ASSERT_TRUE(startRunning()) << serviceLog();
        ASSERT_TRUE(waitFor([&] {
            for (const jvmtrace::Record& step : readTrace().records("step"))
                if (step.get("name") == "env") return true;
            return false;
        })) << serviceLog();
        std::string log = serviceLog();
        EXPECT_EQ(mainRuns(), 1u) << log;
        EXPECT_TRUE(linesStartingWith(log, "watchdog: no ").empty()) << log;
        EXPECT_TRUE(linesStartingWith(log, "unhealthy: ").empty()) << log;
        EXPECT_EQ(hasLogLine(log, "watchdog armed by the first TarvoService.alive()"),
                  std::string(c.steps).find("alive:") != std::string::npos)
            << log;
        EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_RUNNING));
        stopAndRemove();
    }
}

}  // namespace
}  // namespace tarvo::test

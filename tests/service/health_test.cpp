// Health checks end to end through Wine's Service Control Manager: the service child
// serves a loopback port (the stand-in's serve step); when it stops answering while
// its process runs on, the service process gives it the stop line, starts a new child
// at once and stays running, and the log and the Event Log say why.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "configkeys.h"
#include "servicefixture.h"

namespace tarvo::test {
namespace {

std::string out(const ProcessResult& r) { return plainText(r.out); }

class HealthTest : public ServiceTest {
protected:
    // A port of this test's own: tests of other runs may hold others.
    int port = 20000 + static_cast<int>(GetTickCount() % 20000);

    // Checks the child of this process id answered well (the stand-in records each).
    size_t answered(const std::string& pid) const {
        size_t n = 0;
        for (const jvmtrace::Record& r : readTrace().records("answered")) n += r.get("pid") == pid;
        return n;
    }

    // Checks every second with a second to answer, two failures in a row, a second of grace.
    std::vector<std::pair<int32_t, std::string>> quickChecks(int32_t targetKey, const std::string& target) const {
        return {{targetKey, target}, {HealthInterval, "1"}, {HealthTimeout, "1"}, {HealthFailures, "2"}, {HealthGrace, "1"}};
    }
};

struct UnhealthyCase {
    const char* what;
    bool http;
    const char* kind;  // of the serve step
    const char* lastError;
};

// TCP refused, HTTP 503 and an HTTP request that is never answered (the time runs out):
// after grace and two failed checks the child gets the stop line, a new child runs and
// answers, and the service never leaves RUNNING.
TEST_F(HealthTest, AChildThatStopsAnsweringIsRestartedAndTheServiceStaysRunning) {
    const UnhealthyCase cases[] = {
        {"tcp refused", false, "tcp", "connection refused"},
        {"http 503", true, "http503", "HTTP status 503"},
        {"http never answers", true, "httphang", "no answer within 1000 ms"},
    };
    for (const UnhealthyCase& c : cases) {
        SCOPED_TRACE(c.what);
        ++port;
        std::string address = "127.0.0.1:" + std::to_string(port);
        std::string target = c.http ? "http://" + address + "/health" : address;
        std::string check = c.http ? "http http://" + address + "/health" : "tcp " + address;
        size_t eventsBefore = events(serviceManagerErrors()).size();
        auto keys = quickChecks(c.http ? HealthHttp : HealthTcp, target);
        keys.push_back(mainSteps("serve:" + std::to_string(port) + "," + c.kind + ",2000;servicestop:0"));
        packService(keys);
        ASSERT_TRUE(startRunning()) << serviceLog();

        bool sawOtherState = false;
        ASSERT_TRUE(waitForRunsWhileRunning(2, sawOtherState)) << serviceLog();
        EXPECT_FALSE(sawOtherState) << "the SCM saw more than running";
        std::vector<jvmtrace::Record> stops = readTrace().records("service-stop");
        ASSERT_EQ(stops.size(), 1u) << "the unhealthy child got the stop line";
        EXPECT_EQ(stops[0].get("read"), "0\n");

        std::string log = serviceLog();
        EXPECT_TRUE(hasLogLine(log, "unhealthy: " + check + " failed 2 times in a row, last: " + c.lastError +
                                        "; restarting the child"))
            << log;
        EXPECT_EQ(linesStartingWith(log, "health check failed (").size(), 2u) << log;
        EXPECT_TRUE(hasLogLine(log, "restarting the unhealthy child (restart 1 within 300 s)")) << log;
        std::vector<std::string> reported = events(serviceManagerErrors());
        reported.erase(reported.begin(), reported.begin() + static_cast<long>(eventsBefore));
        EXPECT_EQ(reported, (std::vector<std::string>{"warn " + check, "warn 2", std::string("warn ") + c.lastError}));

        // The new child answers: no further restart over three answered checks (more
        // than the two failures in a row that would restart it).
        std::string second = readTrace().records("main").back().get("pid");
        EXPECT_TRUE(waitFor([&] { return answered(second) >= 3; }, 30000)) << serviceLog();
        EXPECT_EQ(mainRuns(), 2u);
        EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_RUNNING));

        ProcessResult stop = command(L"/stop");
        EXPECT_EQ(out(stop), "Stopping service '" + name + "'.\nService stopped\n");
        EXPECT_TRUE(waitForNoProcesses());
        ASSERT_EQ(command(L"/uninstall").exitCode, 0u);
        clearLogs();
        DeleteFileW(trace().c_str());
    }
}

TEST_F(HealthTest, AChildThatAnswersThroughoutIsLeftAlone) {
    std::string address = "127.0.0.1:" + std::to_string(port);
    auto keys = quickChecks(HealthHttp, "http://" + address + "/health");
    keys.push_back(mainSteps("serve:" + std::to_string(port) + ",http503;servicestop:0"));
    packService(keys);
    ASSERT_TRUE(startRunning()) << serviceLog();
    // Past the second of grace, four checks answered: no restart.
    std::string child = readTrace().records("main").front().get("pid");
    EXPECT_TRUE(waitFor([&] { return answered(child) >= 4; }, 30000)) << serviceLog();
    EXPECT_EQ(mainRuns(), 1u);
    std::string log = serviceLog();
    EXPECT_TRUE(linesStartingWith(log, "health check failed").empty()) << log;
    EXPECT_TRUE(hasLogLine(log, "health check http http://" + address +
                                    "/health every 1 s, 1 s to answer, 2 failed in a row, 1 s of grace"))
        << log;
    EXPECT_EQ(out(command(L"/stop")), "Stopping service '" + name + "'.\nService stopped\n");
}

// The unhealthy child ignores the stop line; while the service waits for it (stop
// timeout 4 s) a stop request comes: no new child, the service ends stopped, nothing left.
TEST_F(HealthTest, AStopDuringAHealthRestartEndsTheServiceCleanly) {
    auto keys = quickChecks(HealthTcp, "127.0.0.1:" + std::to_string(port));
    keys.push_back({StopTimeout, "4"});
    keys.push_back(mainSteps("serve:" + std::to_string(port) + ",tcp,1000;thread:120000"));
    packService(keys);
    ASSERT_TRUE(startRunning()) << serviceLog();
    ASSERT_TRUE(waitFor([&] { return !linesStartingWith(serviceLog(), "unhealthy: ").empty(); }, 30000))
        << serviceLog();
    ProcessResult stop = command(L"/stop");
    EXPECT_EQ(out(stop), "Stopping service '" + name + "'.\nService stopped\n");
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(waitForNoProcesses());
    EXPECT_EQ(mainRuns(), 1u) << serviceLog();
}

TEST_F(HealthTest, WithoutHealthSettingsNothingIsChecked) {
    packService({mainSteps("servicestop:0")});
    ASSERT_TRUE(startRunning()) << serviceLog();
    std::string log = serviceLog();
    EXPECT_TRUE(linesStartingWith(log, "health check").empty()) << log;
    EXPECT_EQ(out(command(L"/stop")), "Stopping service '" + name + "'.\nService stopped\n");
}

}  // namespace
}  // namespace tarvo::test

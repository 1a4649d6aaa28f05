// Resource limits on the child's job ([service.limits]): what the launcher puts on the
// job, read back from Windows through the service driver, and the graceful restart when
// the job's committed memory stays above memory-restart, end to end through Wine's
// Service Control Manager. Wine keeps the memory and process limits of a job but
// enforces none of them, and keeps no CPU rate: the test says what it found.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "configkeys.h"
#include "servicefixture.h"

namespace tarvo::test {
namespace {

std::string out(const ProcessResult& r) { return plainText(r.out); }

using LimitsTest = ServiceTest;


// What the launcher hands to Windows for the child's job. (Wine takes the extended
// limits but gives back none of them when asked, so they are shown before they are set.)
TEST_F(LimitsTest, TheChildsJobGetsTheConfiguredLimits) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, std::string>> keys;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        // Only that the job ends with the service process.
        {"none", {}, {{"flags", "2000"}, {"memory", "0"}, {"processes", "0"}, {"cpu", "0/0"}}},
        {"memory and processes",
         {{LimitMemory, "536870912"}, {LimitProcesses, "8"}},
         {{"flags", "2208"}, {"memory", "536870912"}, {"processes", "8"}, {"extended-taken", "1"}}},
        {"memory beyond 4 GB", {{LimitMemory, "8589934592"}}, {{"flags", "2200"}, {"memory", "8589934592"}}},
        {"processes alone", {{LimitProcesses, "1"}}, {{"flags", "2008"}, {"processes", "1"}, {"memory", "0"}}},
        // Enable and hard cap, the rate in hundredths of a percent; Wine does not know the
        // class (ERROR_INVALID_PARAMETER), Windows takes it.
        {"a quarter of the processors", {{LimitCpuRate, "25"}}, {{"flags", "2000"}, {"cpu", "5/2500"}, {"cpu-taken", "87"}}},
        {"all of them", {{LimitCpuRate, "100"}}, {{"cpu", "5/10000"}}},
        // Values the pack tool refuses are no limits.
        {"out of range", {{LimitCpuRate, "101"}, {LimitProcesses, "-3"}, {LimitMemory, "-1"}},
         {{"flags", "2000"}, {"cpu", "0/0"}, {"processes", "0"}, {"memory", "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pack::Block block = makeBlock({});
        for (const auto& [key, value] : c.keys) block.strings.push_back({key, value});
        std::map<std::string, std::string> got = driverResults(run(packDriver(L"service_driver", block), L"job-limits"));
        for (const auto& [key, value] : c.expected) EXPECT_EQ(got[key], value) << key;
    }
}

// The child commits more than memory-restart: after two measures above it the child gets
// the stop line (its stop hooks run), a new child runs, and the service stays running.
TEST_F(LimitsTest, ACommittedMemoryAboveTheRestartLimitRestartsTheChildGracefully) {
    packService({{LimitMemoryRestart, "209715200"},
                 {LimitMemoryRestartChecks, "2"},
                 {HealthInterval, "1"},
                 mainSteps("commit:300;servicestop:0")});
    ASSERT_TRUE(startRunning()) << serviceLog();
    bool sawOtherState = false;
    ASSERT_TRUE(waitForRunsWhileRunning(2, sawOtherState)) << serviceLog();
    EXPECT_FALSE(sawOtherState);
    std::vector<jvmtrace::Record> stops = readTrace().records("service-stop");
    ASSERT_EQ(stops.size(), 1u) << "the child got the stop line";
    EXPECT_EQ(stops[0].get("read"), "0\n");

    std::string log = serviceLog();
    EXPECT_TRUE(hasLogLine(log, "memory: a restart above 209715200 committed bytes, 2 checks in a row, one every 1 s"))
        << log;
    std::vector<std::string> above = linesStartingWith(log, "committed memory ");
    ASSERT_GE(above.size(), 2u) << log;
    EXPECT_NE(above[0].find(" bytes above memory-restart 209715200 bytes (1 of 2)"), std::string::npos) << above[0];
    std::vector<std::string> unhealthy = linesStartingWith(log, "unhealthy: memory-restart 209715200 bytes failed 2 times");
    ASSERT_EQ(unhealthy.size(), 1u) << log;
    std::vector<std::string> reported = events(serviceManagerErrors());
    ASSERT_GE(reported.size(), 3u);
    EXPECT_EQ(reported[0], "warn memory-restart 209715200 bytes");
    EXPECT_EQ(reported[1], "warn 2");
    EXPECT_EQ(reported[2].rfind("warn ", 0), 0u);
    EXPECT_NE(reported[2].find(" bytes committed"), std::string::npos) << reported[2];
    EXPECT_EQ(out(command(L"/stop")), "Stopping service '" + name + "'.\nService stopped\n");
    EXPECT_TRUE(waitForNoProcesses());
}

// Past the hard limit Windows refuses the memory and the service reports it with the
// limit when the child ends; Wine refuses nothing, and nothing is reported.
TEST_F(LimitsTest, AChildThatAsksForMoreThanTheHardLimitIsReportedWhereWindowsRefuses) {
    packService({{LimitMemory, "209715200"}, mainSteps("commit:300;exit:7")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ASSERT_EQ(command(L"/start").exitCode, 0u);
    ASSERT_TRUE(waitFor([&] { return !linesStartingWith(serviceLog(), "exiting").empty(); })) << serviceLog();
    std::vector<jvmtrace::Record> commits = readTrace().records("commit");
    ASSERT_EQ(commits.size(), 1u);
    std::string log = serviceLog();
    EXPECT_TRUE(hasLogLine(log, "job limits: 209715200 bytes of memory, 0 processes (0: none)")) << log;
    bool refused = commits[0].get("refused") == "true";
    EXPECT_EQ(hasLogLine(log, "the child asked for more than its memory limit of 209715200 bytes"), refused) << log;
    std::vector<std::string> expected = {"err 7"};
    if (refused) expected = {"err 209715200", "err 7", "err 7"};
    EXPECT_EQ(events(serviceManagerErrors()), expected);
}

}  // namespace
}  // namespace tarvo::test

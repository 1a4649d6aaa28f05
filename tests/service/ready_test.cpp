// A start that counts only once the application is ready, end to end through Wine's
// Service Control Manager: the service stays start-pending (its checkpoint moving on)
// until the first health check passes or the application sends its ready line, /start
// follows it and says how it ended, and a child that is never ready is stopped, the
// service stopped with its own code and an event saying why.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configkeys.h"
#include "servicefixture.h"

namespace tarvo::test {
namespace {

std::string out(const ProcessResult& r) { return plainText(r.out); }

std::string describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- out ---\n" + r.out + "--- err ---\n" + r.err;
}

// What a test saw of the service while a command ran.
struct Watched {
    ProcessResult result;
    std::set<DWORD> states;
    DWORD lastPendingCheckPoint = 0;
    DWORD elapsedMs = 0;
    DWORD firstRunningMs = 0;  // 0: never seen running
};

class ReadyTest : public ServiceTest {
protected:
    int port = 20000 + static_cast<int>(GetTickCount() % 20000);

    size_t mainRuns() const { return readTrace().records("main").size(); }

    // /start came back with "Service started" only after `ms`, the service start-pending
    // and never running before `until`.
    void expectStartHeldFor(const Watched& start, DWORD ms, const char* until) const {
        EXPECT_EQ(start.result.exitCode, 0u) << describe(start.result) << serviceLog();
        EXPECT_EQ(out(start.result), "Starting service '" + name + "'.\nService started\n");
        EXPECT_GE(start.elapsedMs, ms);
        EXPECT_TRUE(start.states.count(SERVICE_START_PENDING)) << "never start-pending";
        EXPECT_TRUE(start.firstRunningMs == 0 || start.firstRunningMs >= ms)
            << start.firstRunningMs << "running before " << until;
    }

    // /start said that the application was not ready in time, and where to look next.
    void expectNotReadyInTime(const ProcessResult& r) const { EXPECT_EQ(out(r), notReadyInTime()); }

    // Runs the command while watching the states the service reports.
    Watched watch(const std::wstring& arguments) {
        Watched w;
        bool done = false;
        DWORD begin = GetTickCount();
        std::thread runner([&] {
            w.result = command(arguments);
            w.elapsedMs = GetTickCount() - begin;
            done = true;
        });
        while (!done) {
            ServiceState s = query();
            if (s.state) w.states.insert(s.state);
            if (s.state == SERVICE_START_PENDING) w.lastPendingCheckPoint = s.checkPoint;
            if (s.state == SERVICE_RUNNING && !w.firstRunningMs) w.firstRunningMs = GetTickCount() - begin;
            Sleep(100);
        }
        runner.join();
        return w;
    }

    std::vector<std::pair<int32_t, std::string>> healthReady(const std::string& extraSteps) const {
        return {{ServiceReady, "1"},  {HealthTcp, "127.0.0.1:" + std::to_string(port)},
                {HealthInterval, "1"}, {HealthTimeout, "1"},
                {HealthFailures, "1"}, {HealthGrace, "60"},
                mainSteps("servicestop:0;" + extraSteps)};
    }
};

// The application listens only after 4 s; checks fail until then without counting
// (a single failure would make it unhealthy), whatever the grace: /start returns once
// the first check passed, and until then the service was start-pending.
TEST_F(ReadyTest, HealthReadinessHoldsTheStartUntilTheFirstCheckPasses) {
    packService(healthReady("sleep:4000;serve:" + std::to_string(port) + ",tcp"));
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    Watched start = watch(L"/start");
    expectStartHeldFor(start, 3500, "the check passed");
    EXPECT_GE(start.lastPendingCheckPoint, 2u) << "the checkpoint did not move on";
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_RUNNING));

    std::string log = serviceLog();
    EXPECT_FALSE(linesStartingWith(log, "health check failed while starting: connection refused").empty()) << log;
    EXPECT_TRUE(hasLogLine(log, "health check passed: the application is ready")) << log;
    EXPECT_TRUE(linesStartingWith(log, "unhealthy").empty()) << log;
    EXPECT_EQ(mainRuns(), 1u);
    EXPECT_EQ(out(command(L"/stop")), "Stopping service '" + name + "'.\nService stopped\n");
    EXPECT_TRUE(waitForNoProcesses());
}

// While the start waits, the check runs every second whatever the interval: with an
// interval longer than the start timeout, the start still succeeds once the application
// listens (before, the second check came only after the interval, past the timeout).
TEST_F(ReadyTest, HealthReadinessChecksEverySecondWhateverTheInterval) {
    std::vector<std::pair<int32_t, std::string>> keys = healthReady("sleep:2000;serve:" + std::to_string(port) + ",tcp");
    keys.push_back({HealthInterval, "60"});
    keys.push_back({StartTimeout, "20"});
    packService(keys);
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    Watched start = watch(L"/start");
    EXPECT_EQ(start.result.exitCode, 0u) << describe(start.result) << serviceLog();
    EXPECT_EQ(out(start.result), "Starting service '" + name + "'.\nService started\n");
    std::string log = serviceLog();
    EXPECT_TRUE(hasLogLine(log, "health check passed: the application is ready")) << log;
    EXPECT_GE(linesStartingWith(log, "health check failed while starting: ").size(), 1u) << log;
    EXPECT_EQ(out(command(L"/stop")), "Stopping service '" + name + "'.\nService stopped\n");
    EXPECT_TRUE(waitForNoProcesses());
}

TEST_F(ReadyTest, SignalReadinessHoldsTheStartUntilTheApplicationSendsItsLine) {
    packService({{ServiceReady, "2"}, mainSteps("servicestop:0;sleep:3000;ready")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    Watched start = watch(L"/start");
    expectStartHeldFor(start, 2500, "the line came");
    std::vector<jvmtrace::Record> ready = readTrace().records("ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].get("token"), "given");
    EXPECT_TRUE(hasLogLine(serviceLog(), "the application signalled that it is ready")) << serviceLog();
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(out(command(L"/stop")), "Stopping service '" + name + "'.\nService stopped\n");
}

struct NeverReadyCase {
    const char* what;
    bool health;
    std::string steps;  // after the stop watcher
    const char* waitingFor;
};

// Never listening; a ready line with a token of its own making; the ready line cut by
// other text: /start exits 1 after the 3 s start timeout with both codes, the child got
// the stop line, the service is stopped and an error event says why.
TEST_F(ReadyTest, AChildThatIsNeverReadyIsStoppedAndTheStartFails) {
    const NeverReadyCase cases[] = {
        {"health never passes", true, "sleep:1", "a passing health check"},
        {"forged token", false, "print:tarvo-ready 0123456789abcdef0123456789abcdef", "TarvoService.ready()"},
        {"the right token with more on its line", false, "ready: now", "TarvoService.ready()"},
    };
    for (const NeverReadyCase& c : cases) {
        SCOPED_TRACE(c.what);
        ++port;
        size_t eventsBefore = events(serviceManagerErrors()).size();
        std::vector<std::pair<int32_t, std::string>> keys =
            c.health ? healthReady(c.steps)
                     : std::vector<std::pair<int32_t, std::string>>{{ServiceReady, "2"},
                                                                   mainSteps("servicestop:0;" + c.steps)};
        keys.push_back({StartTimeout, "3"});
        packService(keys);
        ASSERT_EQ(command(L"/install").exitCode, 0u);
        Watched start = watch(L"/start");
        EXPECT_EQ(start.result.exitCode, 1u) << describe(start.result) << serviceLog();
        expectNotReadyInTime(start.result);
        EXPECT_GE(start.elapsedMs, 2500u);
        EXPECT_FALSE(start.states.count(SERVICE_RUNNING));
        ServiceState stopped = query();
        EXPECT_EQ(stopped.state, static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_EQ(stopped.win32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
        EXPECT_EQ(stopped.serviceExitCode, 5002u);
        std::vector<jvmtrace::Record> stops = readTrace().records("service-stop");
        ASSERT_EQ(stops.size(), 1u) << "the child got the stop line";
        EXPECT_EQ(stops[0].get("read"), "0\n");
        EXPECT_EQ(mainRuns(), 1u);
        std::string log = serviceLog();
        EXPECT_TRUE(hasLogLine(log, std::string("not ready within 3 s (waiting for ") + c.waitingFor +
                                        "): stopping the child"))
            << log;
        std::vector<std::string> reported = events(serviceManagerErrors());
        reported.erase(reported.begin(), reported.begin() + static_cast<long>(eventsBefore));
        EXPECT_EQ(reported, (std::vector<std::string>{"err 3", std::string("err ") + c.waitingFor}));
        EXPECT_TRUE(waitForNoProcesses());
        ASSERT_EQ(command(L"/uninstall").exitCode, 0u);
        clearLogs();
        DeleteFileW(trace().c_str());
    }
}

// A start timeout counts as a crash for the supervision: with restart = always a second
// child gets its own wait (the service stays start-pending through the delay, so /start
// keeps following it); past restart-limit the service gives up and stops with its code.
TEST_F(ReadyTest, AStartTimeoutIsRestartedLikeACrashUntilTheLimit) {
    packService({{ServiceReady, "2"},
                 {StartTimeout, "2"},
                 {ServiceRestart, "2"},
                 {RestartDelay, "1"},
                 {RestartLimit, "1"},
                 mainSteps("servicestop:0")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    Watched start = watch(L"/start");
    EXPECT_EQ(start.result.exitCode, 1u) << describe(start.result) << serviceLog();
    expectNotReadyInTime(start.result);
    EXPECT_GE(start.elapsedMs, 4500u);
    EXPECT_EQ(start.states.count(SERVICE_RUNNING), 0u);
    EXPECT_EQ(query().serviceExitCode, 5002u);
    EXPECT_EQ(mainRuns(), 2u);
    EXPECT_EQ(readTrace().records("service-stop").size(), 2u) << "each child got the stop line";
    std::string log = serviceLog();
    EXPECT_EQ(linesStartingWith(log, "not ready within 2 s").size(), 2u) << log;
    EXPECT_EQ(linesStartingWith(log, "restarting in 1 s (restart 1, at most 1 within 300 s)").size(), 1u) << log;
    EXPECT_EQ(linesStartingWith(log, "giving up after ").size(), 1u) << log;
    EXPECT_TRUE(waitForNoProcesses());
}

// /restart stops and starts, waiting for each; /start-nowait returns while the service
// is still start-pending.
TEST_F(ReadyTest, RestartWaitsForBothAndStartNowaitForNeither) {
    packService({{ServiceReady, "2"}, mainSteps("servicestop:0;sleep:2000;ready")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ProcessResult nowait = command(L"/start-nowait");
    EXPECT_EQ(nowait.exitCode, 0u) << describe(nowait);
    EXPECT_EQ(out(nowait), "Starting service '" + name + "'.\n");
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_START_PENDING));
    ASSERT_TRUE(waitForState(SERVICE_RUNNING)) << serviceLog();
    DWORD firstProcess = query().processId;

    Watched restart = watch(L"/restart");
    EXPECT_EQ(restart.result.exitCode, 0u) << describe(restart.result);
    EXPECT_EQ(out(restart.result), "Stopping service '" + name + "'.\nService stopped\nStarting service '" + name +
                                       "'.\nService started\n");
    EXPECT_TRUE(restart.states.count(SERVICE_START_PENDING));
    ServiceState again = query();
    EXPECT_EQ(again.state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_NE(again.processId, firstProcess);
    EXPECT_EQ(mainRuns(), 2u);
    EXPECT_EQ(readTrace().records("ready").size(), 2u);
    EXPECT_EQ(out(command(L"/stop")), "Stopping service '" + name + "'.\nService stopped\n");
}

}  // namespace
}  // namespace tarvo::test

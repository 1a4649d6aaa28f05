// The service keeps its application running and leaves a trail, end to end through
// Wine's Service Control Manager: restarts with a growing delay and a limit, a stop
// during the delay, a stop that times out, the child's console output kept in a
// rotated file, the Event Log source and its events, and the failure actions /install
// hands to Windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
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

using SuperviseTest = ServiceTest;

// --- Restart --------------------------------------------------------------------------

// The children leave "main" and "exit" records in the shared trace with their process id
// and tick count: the test waits for those (they persist) rather than sampling the process
// list, where a child that fails fast can come and go between two looks.
TEST_F(SuperviseTest, AChildThatFailsTwiceIsRestartedWithAGrowingDelayAndTheThirdRuns) {
    packService({{ServiceRestart, "1"}, mainSteps("exitfirst:2,3;servicestop:0")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ASSERT_EQ(command(L"/start").exitCode, 0u);

    // The states the SCM reports meanwhile: only running, never a stop between children.
    std::set<DWORD> states;
    DWORD begin = GetTickCount();
    while (mainRuns() < 3 && GetTickCount() - begin < 60000) {
        ServiceState s = query();
        if (s.processId) states.insert(s.state);
        Sleep(20);
    }
    ASSERT_EQ(mainRuns(), 3u) << serviceLog();
    EXPECT_EQ(states, (std::set<DWORD>{SERVICE_RUNNING})) << "the SCM saw more than running";

    jvmtrace::Trace trace = readTrace();
    std::vector<jvmtrace::Record> mains = trace.records("main");
    std::vector<jvmtrace::Record> exits = trace.records("exit");
    ASSERT_EQ(exits.size(), 2u);
    auto tick = [](const jvmtrace::Record& r) { return std::stoull(r.get("tick")); };
    // From a child's System.exit to the next child's main: at least the logged delay
    // (less the tick count's granularity), 1 s, then 2 s.
    const unsigned long long delays[] = {1000, 2000};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("restart " + std::to_string(i + 1));
        EXPECT_EQ(exits[i].get("code"), "3");
        EXPECT_EQ(exits[i].get("pid"), mains[i].get("pid"));
        EXPECT_NE(mains[i + 1].get("pid"), mains[i].get("pid"));
        EXPECT_GE(tick(mains[i + 1]) - tick(exits[i]) + 20, delays[i])
            << "exit at " << tick(exits[i]) << ", next main at " << tick(mains[i + 1]);
    }

    std::string log = serviceLog();
    std::vector<std::string> expected;
    for (const jvmtrace::Record& m : mains) expected.push_back("child process " + m.get("pid") + " started");
    EXPECT_EQ(linesStartingWith(log, "child process "), expected) << log;
    EXPECT_EQ(linesStartingWith(log, "restarting in "),
              (std::vector<std::string>{"restarting in 1 s (restart 1, at most 5 within 300 s)",
                                        "restarting in 2 s (restart 2, at most 5 within 300 s)"}))
        << log;
    EXPECT_EQ(linesStartingWith(log, "process terminated with exit code "),
              (std::vector<std::string>{"process terminated with exit code 3", "process terminated with exit code 3"}))
        << log;
    EXPECT_EQ(events(serviceManagerErrors()),
              (std::vector<std::string>{"err 3", "warn 1", "warn 1", "warn 5", "warn 300", "err 3", "warn 2", "warn 2",
                                        "warn 5", "warn 300"}));

    ProcessResult stop = command(L"/stop");
    EXPECT_EQ(out(stop), "Stopping service '" + name + "'.\nService stopped\n") << describe(stop);
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(query().win32ExitCode, 0u);
    EXPECT_TRUE(waitForNoProcesses());
    std::vector<jvmtrace::Record> stops = readTrace().records("service-stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].get("read"), "0\n");
    EXPECT_EQ(mainRuns(), 3u);
}

struct EndCase {
    const char* what;
    const char* restart;  // key 30000, nullptr for none
    std::string steps;
    size_t runs;          // children that ran main
    bool restarted;
    bool stoppedReported;  // without a stop request
};

// Without the setting, or with "never", a failing child ends the service as it always
// did; "always" restarts a child that ended with 0 too, "on-failure" does not.
TEST_F(SuperviseTest, TheRestartSettingDecidesWhichEndsAreRestarted) {
    const EndCase cases[] = {
        {"no setting, exit 3", nullptr, "exitfirst:1,3;servicestop:0", 1, false, false},
        {"never, exit 3", "0", "exitfirst:1,3;servicestop:0", 1, false, false},
        {"on-failure, exit 0", "1", "exitfirst:1,0;servicestop:0", 1, false, true},
        {"always, exit 0", "2", "exitfirst:1,0;servicestop:0", 2, true, false},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int32_t, std::string>> keys = {mainSteps(c.steps)};
        if (c.restart) keys.push_back({ServiceRestart, c.restart});
        packService(keys);
        ASSERT_EQ(command(L"/install").exitCode, 0u);
        ASSERT_EQ(command(L"/start").exitCode, 0u);
        if (!c.restarted) {
            EXPECT_TRUE(waitForLogLine("exiting")) << serviceLog();
        } else {
            ASSERT_TRUE(waitForMain());
            DWORD begin = GetTickCount();
            while (mainRuns() < c.runs && GetTickCount() - begin < 20000) Sleep(50);
            EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_RUNNING));
            EXPECT_EQ(out(command(L"/stop")), "Stopping service '" + name + "'.\nService stopped\n");
        }
        EXPECT_TRUE(waitForNoProcesses());
        std::string log = serviceLog();
        EXPECT_EQ(mainRuns(), c.runs) << log;
        EXPECT_EQ(!linesStartingWith(log, "restarting in ").empty(), c.restarted) << log;
        if (!c.restarted) {
            EXPECT_EQ(hasLogLine(log, "service stopped set"), c.stoppedReported) << log;
            // Wine keeps showing a service whose process ended unreported as running.
            EXPECT_EQ(query().state, static_cast<DWORD>(c.stoppedReported ? SERVICE_STOPPED : SERVICE_RUNNING));
        }
        ASSERT_EQ(command(L"/uninstall").exitCode, 0u);
        DeleteFileW(trace().c_str());
        clearLogs();
    }
}

TEST_F(SuperviseTest, MoreRestartsThanTheLimitEndTheServiceProcessWithoutAStoppedReport) {
    packService({{ServiceRestart, "1"}, {RestartDelay, "0"}, {RestartLimit, "2"}, mainSteps("exit:7")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ASSERT_EQ(command(L"/start").exitCode, 0u);
    ASSERT_TRUE(waitForLogLine("giving up")) << serviceLog();
    EXPECT_TRUE(waitForNoProcesses());
    std::string log = serviceLog();
    EXPECT_EQ(mainRuns(), 3u) << log;
    EXPECT_EQ(linesStartingWith(log, "restarting in "),
              (std::vector<std::string>{"restarting in 0 s (restart 1, at most 2 within 300 s)",
                                        "restarting in 0 s (restart 2, at most 2 within 300 s)"}))
        << log;
    EXPECT_TRUE(hasLogLine(log, "giving up after 2 restarts within 300 s")) << log;
    EXPECT_FALSE(hasLogLine(log, "service stopped set")) << log;
    EXPECT_TRUE(hasLogLine(log, "exiting")) << log;
    // Left to Windows' recovery as an unexpected end: Wine shows it still running.
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_RUNNING));
    // Each end as an error with its exit code, each restart as a warning with its delay,
    // its number, the limit and the window, then giving up with the restarts and the window.
    EXPECT_EQ(events(serviceManagerErrors()),
              (std::vector<std::string>{"err 7", "warn 0", "warn 1", "warn 2", "warn 300", "err 7", "warn 0", "warn 2",
                                        "warn 2", "warn 300", "err 7", "err 2", "err 300"}));
}

TEST_F(SuperviseTest, AStopDuringTheRestartDelayEndsTheServiceAtOnce) {
    packService({{ServiceRestart, "2"}, {RestartDelay, "30"}, mainSteps("exit:5")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ASSERT_EQ(command(L"/start").exitCode, 0u);
    ASSERT_TRUE(waitForLogLine("restarting in 30 s")) << serviceLog();
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_RUNNING));
    DWORD begin = GetTickCount();
    ASSERT_TRUE(sendControl(SERVICE_CONTROL_STOP)) << GetLastError();
    ASSERT_TRUE(waitForState(SERVICE_STOPPED, 5000));
    EXPECT_LT(GetTickCount() - begin, 1000u);
    EXPECT_EQ(query().win32ExitCode, 0u);
    EXPECT_TRUE(waitForNoProcesses());
    std::string log = serviceLog();
    EXPECT_TRUE(hasLogLine(log, "stop request during the restart delay")) << log;
    EXPECT_TRUE(hasLogLine(log, "service stopped set")) << log;
    EXPECT_EQ(linesStartingWith(log, "child process ").size(), 1u) << log;
    EXPECT_EQ(mainRuns(), 1u);
}

// --- Stop timeout -----------------------------------------------------------------------

TEST_F(SuperviseTest, AChildThatIgnoresTheStopIsEndedAfterTheStopTimeout) {
    packService({{StopTimeout, "3"}, mainSteps("sleep:600000")});
    ASSERT_TRUE(startRunning());
    ASSERT_EQ(processes().size(), 2u);

    // The stop command waits; meanwhile the progress the service reports is sampled.
    ProcessResult stop;
    DWORD took = 0;
    std::thread stopper([&] {
        DWORD begin = GetTickCount();
        stop = command(L"/stop");
        took = GetTickCount() - begin;
    });
    std::set<DWORD> checkPoints;
    DWORD longestHint = 0;
    for (ServiceState s = query(); s.state != SERVICE_STOPPED && s.state != 0; s = query()) {
        if (s.state == SERVICE_STOP_PENDING) {
            checkPoints.insert(s.checkPoint);
            longestHint = std::max(longestHint, s.waitHint);
        }
        Sleep(100);
    }
    stopper.join();
    EXPECT_EQ(out(stop), "Stopping service '" + name + "'.\nService stopped\n") << describe(stop);
    EXPECT_GE(took, 3000u);
    EXPECT_LT(took, 8000u);
    // The checkpoint moved on while the wait hint covered the time left and a margin.
    EXPECT_GE(checkPoints.size(), 3u);
    EXPECT_LE(longestHint, 8000u);
    EXPECT_GT(longestHint, 5000u);

    ServiceState stopped = query();
    EXPECT_EQ(stopped.state, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(stopped.win32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(stopped.serviceExitCode, 5001u);
    EXPECT_TRUE(waitForNoProcesses(5000)) << processes().size() << " processes left";
    std::string log = serviceLog();
    EXPECT_TRUE(hasLogLine(log, "no stop within 3 s: ending the child through its job")) << log;
    EXPECT_TRUE(hasLogLine(log, "sending shutdown1 0")) << log;
    EXPECT_TRUE(hasLogLine(log, "service stopped set")) << log;
    EXPECT_EQ(events(serviceManagerErrors()), (std::vector<std::string>{"err 3"}));
}

TEST_F(SuperviseTest, AChildThatStopsWithinTheStopTimeoutStopsAsAlways) {
    packService({{StopTimeout, "20"}, mainSteps("servicestop:0,1500")});
    ASSERT_TRUE(startRunning());
    ProcessResult stop = command(L"/stop");
    EXPECT_EQ(out(stop), "Stopping service '" + name + "'.\nService stopped\n") << describe(stop);
    ServiceState stopped = query();
    EXPECT_EQ(stopped.state, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(stopped.win32ExitCode, 0u);
    EXPECT_TRUE(waitForNoProcesses());
    std::string log = serviceLog();
    EXPECT_TRUE(hasLogLine(log, "process terminated with exit code 0")) << log;
    EXPECT_TRUE(linesStartingWith(log, "no stop within").empty()) << log;
    EXPECT_TRUE(events(serviceManagerErrors()).empty());
}

// --- Console log --------------------------------------------------------------------------

TEST_F(SuperviseTest, TheChildsOutputBeforeAndAfterTheJvmStartsIsKept) {
    struct Case {
        const char* what;
        std::string setting;
        bool inWorkingDirectory;  // else beside the executable
        std::wstring file;
    };
    std::wstring work = dir / L"work";
    CreateDirectoryW(work.c_str(), nullptr);
    const Case cases[] = {
        {"relative to the working directory", "logs\\console.log", true, work + L"\\logs\\console.log"},
        {"a variable expanded", "${launcher:sys.launcherDirectory}\\kept\\console.log", false,
         dir / L"Program Files\\kept\\console.log"},
        // A service without a working directory runs in the Windows folder; its log does not.
        {"relative without a working directory", "logs\\console.log", false, dir / L"Program Files\\logs\\console.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A warning of the JVM itself while it starts, then lines of the application.
        std::vector<std::pair<int32_t, std::string>> keys = {
            {ConsoleLog, c.setting},
            {VmOptions, "-XX:MaxPermSize=256m \"-Dstandin.main=print:out line;eprint:err line;servicestop:0\""}};
        if (c.inWorkingDirectory) keys.push_back({WorkingDirectory, narrow(work)});
        packService(keys);
        // Two runs: the second one appends.
        for (int run = 0; run < 2; ++run) {
            DeleteFileW(trace().c_str());
            ASSERT_TRUE(startRunning(run == 0 ? L"/install" : L"/install-demand"));
            EXPECT_EQ(command(L"/stop").exitCode, 0u);
            ASSERT_TRUE(waitForNoProcesses());
        }
        const std::string once =
            "Java HotSpot(TM) 64-Bit Server VM warning: ignoring option MaxPermSize=256m; support was removed in "
            "8.0\r\nout line\r\nerr line\r\n";
        EXPECT_EQ(readFile(c.file), once + once) << serviceLog();
        EXPECT_TRUE(hasLogLine(serviceLog(), "keeping the child's output in " + narrow(c.file))) << serviceLog();
        ASSERT_EQ(command(L"/uninstall").exitCode, 0u);
        clearLogs();
    }
}

// The child the service starts sets the configured variables before its JVM starts;
// the service process itself has no part in them.
TEST_F(SuperviseTest, TheServicesChildSeesTheConfiguredVariables) {
    packService({{ConsoleLog, narrow(dir / L"console.log")},
                 {Environment, "QUENDRO_MODE=service \"QUENDRO_NAME=${QUENDRO_MODE} of Quendro\""},
                 mainSteps("env:QUENDRO_MODE;env:QUENDRO_NAME;servicestop:0")});
    ASSERT_TRUE(startRunning());
    EXPECT_EQ(command(L"/stop").exitCode, 0u);
    ASSERT_TRUE(waitForNoProcesses());
    EXPECT_EQ(readFile(dir / L"console.log"), "QUENDRO_MODE=service\r\nQUENDRO_NAME=service of Quendro\r\n")
        << serviceLog();
}

TEST_F(SuperviseTest, AJvmThatCannotStartLeavesItsErrorInTheConsoleLog) {
    packService({{ConsoleLog, narrow(dir / L"console.log")}, {VmOptions, "-Dstandin.createFails=true"}});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ASSERT_EQ(command(L"/start").exitCode, 0u);
    EXPECT_TRUE(waitForLogLine("exiting")) << serviceLog();
    EXPECT_TRUE(waitForNoProcesses());
    // The JVM's own lines come first; what the launcher says about the failure after them
    // goes to its diagnostic log.
    std::string kept = readFile(dir / L"console.log");
    const std::string vmError = "Error occurred during initialization of VM\r\n"
                                "Could not reserve enough space for object heap\r\n";
    EXPECT_EQ(kept.rfind(vmError, 0), 0u)
        << kept;
}

TEST_F(SuperviseTest, TheConsoleLogIsRotatedAtItsSizeWithTheKeptCount) {
    // 20,000 bytes on standard output, then as many on standard error, in lines of 65.
    packService({{ConsoleLog, narrow(dir / L"console.log")},
                 {ConsoleLogMaxSize, "1024"},
                 {ConsoleLogKeep, "2"},
                 mainSteps("output:20000")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ASSERT_EQ(command(L"/start").exitCode, 0u);
    ASSERT_TRUE(waitForState(SERVICE_STOPPED, 60000)) << serviceLog();
    EXPECT_TRUE(waitForNoProcesses());
    std::string current = readFile(dir / L"console.log");
    std::string first = readFile(dir / L"console.log.1");
    std::string second = readFile(dir / L"console.log.2");
    EXPECT_FALSE(exists(dir / L"console.log.3"));
    for (const std::string* file : {&second, &first, &current}) {
        EXPECT_GT(file->size(), 0u);
        EXPECT_LE(file->size(), 1024u);
    }
    // Oldest to newest, the kept files are the end of the output: nothing lost between
    // them, nothing written twice.
    std::string line = "output line of the stand-in, sixty-three characters long ....\r\n";
    std::string stream;
    while (stream.size() < 20000) stream += line;
    stream.resize(20000);
    std::string all = stream + stream;
    std::string kept = second + first + current;
    ASSERT_LE(kept.size(), all.size());
    EXPECT_EQ(kept, all.substr(all.size() - kept.size()));
    EXPECT_GT(kept.size(), 1500u);
}

TEST_F(SuperviseTest, AConsoleLogThatCannotBeOpenedLeavesTheServiceRunning) {
    // The name of a folder: no file can be opened under it.
    CreateDirectoryW((dir / L"taken").c_str(), nullptr);
    packService({{ConsoleLog, narrow(dir / L"taken")}, mainSteps("output:100000;servicestop:0")});
    ASSERT_TRUE(startRunning());
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_RUNNING));
    ProcessResult stop = command(L"/stop");
    EXPECT_EQ(out(stop), "Stopping service '" + name + "'.\nService stopped\n");
    EXPECT_TRUE(waitForNoProcesses());
    std::string log = serviceLog();
    std::vector<std::string> reported = linesStartingWith(log, "console log ");
    ASSERT_EQ(reported.size(), 1u) << log;
    EXPECT_EQ(reported[0].rfind("console log " + narrow(dir / L"taken") + " could not be opened (", 0), 0u) << log;
    // The output went on being drained: the child wrote all of it (more than a pipe
    // holds) and then took the stop.
    EXPECT_EQ(readTrace().records("output").size(), 1u);
    EXPECT_EQ(readTrace().records("service-stop").size(), 1u);
}

// --- Event Log and failure actions ---------------------------------------------------------

std::string eventSourceKey(const std::string& name) {
    return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name;
}

TEST_F(SuperviseTest, InstallRegistersTheEventSourceAndUninstallRemovesIt) {
    packService({mainSteps("exit:9")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    char file[MAX_PATH * 2];
    DWORD size = sizeof file;
    ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, eventSourceKey(name).c_str(), "EventMessageFile", RRF_RT_REG_EXPAND_SZ |
                                                                                                   RRF_NOEXPAND,
                           nullptr, file, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(file), narrow(exe));
    DWORD types = 0;
    size = sizeof types;
    ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, eventSourceKey(name).c_str(), "TypesSupported", RRF_RT_REG_DWORD, nullptr,
                           &types, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(types, static_cast<DWORD>(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE));

    // The message file has the texts Event Viewer shows for the events.
    HMODULE messages = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(messages, nullptr);
    struct Text {
        DWORD id;
        std::vector<const char*> numbers;
        const char* text;
    };
    const Text texts[] = {
        {0xC0000001, {"9"}, "The application ended unexpectedly with exit code 9."},
        {0x80000002, {"4", "3", "5", "300"},
         "The application is started again in 4 second(s): restart 3 of at most 5 within 300 second(s)."},
        {0xC0000003, {"5", "300"},
         "The application ended again after 5 restart(s) within 300 second(s). The service gives up and ends, so "
         "that the recovery actions of the service apply."},
        {0xC0000004, {"30"}, "The application did not stop within 30 second(s) of the stop request and was ended."},
    };
    for (const Text& t : texts) {
        char buffer[1000] = {};
        std::vector<DWORD_PTR> arguments;
        for (const char* number : t.numbers) arguments.push_back(reinterpret_cast<DWORD_PTR>(number));
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, messages, t.id, 0x409,
                                 buffer, sizeof buffer, reinterpret_cast<va_list*>(arguments.data()));
        EXPECT_EQ(plainText(std::string(buffer, n)), std::string(t.text) + "\n") << std::hex << t.id;
    }
    FreeLibrary(messages);

    // The child's unexpected end reaches the Event Log (under Wine: its error line).
    ASSERT_EQ(command(L"/start").exitCode, 0u);
    ASSERT_TRUE(waitForLogLine("exiting")) << serviceLog();
    EXPECT_EQ(events(serviceManagerErrors()), (std::vector<std::string>{"err 9"}));

    ProcessResult uninstall = command(L"/uninstall");
    EXPECT_EQ(uninstall.exitCode, 0u) << describe(uninstall);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, eventSourceKey(name).c_str(), 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
}

TEST_F(SuperviseTest, TheFailureActionsHandedToWindowsFollowTheSettings) {
    struct Case {
        const char* actions;       // key 30010, nullptr for none
        const char* reset;         // key 30011, nullptr for none
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"restart 60;restart 300;none", "3600",
         {{"actions", "[1/60000][1/300000][0/0]"}, {"reset", "3600"}, {"reboot-message", "null"}, {"command", "null"}}},
        {"restart 0", nullptr, {{"actions", "[1/0]"}, {"reset", "86400"}}},
        {"none", "0", {{"actions", "[0/0]"}, {"reset", "0"}}},
        {"restart 4294967", nullptr, {{"actions", "[1/4294967000]"}}},
        {nullptr, "60", {{"actions", "none"}}},
        // Not from the pack tool: refused as a whole.
        {"restart 60;reboot 5", nullptr, {{"actions", "none"}}},
        {"restart 4294968", nullptr, {{"actions", "none"}}},
    };
    for (const Case& c : cases) {
        pack::Block block = makeBlock({});
        if (c.actions) block.strings.push_back({RecoveryActions, c.actions});
        if (c.reset) block.strings.push_back({RecoveryReset, c.reset});
        std::wstring driver = packDriver(L"service_driver", block);
        std::map<std::string, std::string> got = driverResults(run(driver, L"failure-actions"));
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(got[key], value) << (c.actions ? c.actions : "no actions") << " " << key;
    }
}

TEST_F(SuperviseTest, InstallSetsTheFailureActionsAndStillSucceedsWhereTheFlagIsRefused) {
    packService({{RecoveryActions, "restart 60;restart 300;none"}, {RecoveryReset, "3600"}});
    ProcessResult install = command(L"/install");
    EXPECT_EQ(install.exitCode, 0u) << describe(install);
    EXPECT_EQ(out(install), "Installed service '" + name + "'.\n");
    std::string log = logText(1);
    EXPECT_TRUE(hasLogLine(log, "failure actions set: 3 action(s), reset after 3600 s")) << log;
    // Wine stores no failure actions and refuses the flag (ERROR_INVALID_LEVEL), where
    // Windows takes it: the installation goes on either way.
    EXPECT_TRUE(hasLogLine(log, "failure actions flag could not be set (124)")) << log;
    EXPECT_TRUE(config().found);
}

}  // namespace
}  // namespace tarvo::test

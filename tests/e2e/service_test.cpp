// The Windows service end to end, through Wine's real Service Control Manager: the
// control commands as an administrator types them, the service process that the SCM
// starts, its child that runs the stand-in JVM, and the stop line between them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "servicefixture.h"

namespace tarvo::test {
namespace {

const char serviceChildSteps[] = "servicestop:0";

std::string out(const ProcessResult& r) { return plainText(r.out); }

std::string describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- out ---\n" + r.out + "--- err ---\n" + r.err;
}

// --- Lifecycle --------------------------------------------------------------------

TEST_F(ServiceTest, InstallStartStatusStopUninstallWithTheScmAgreeingAtEveryStep) {
    packService({mainSteps(serviceChildSteps)});

    ProcessResult install = command(L"/install");
    EXPECT_EQ(install.exitCode, 0u) << describe(install);
    EXPECT_EQ(out(install), "Installed service '" + name + "'.\n");
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_STOPPED));

    ProcessResult start = command(L"/start");
    EXPECT_EQ(start.exitCode, 0u) << describe(start);
    EXPECT_EQ(out(start), "Starting service '" + name + "'.\n");
    ASSERT_TRUE(waitForMain()) << serviceLog() << childLog();
    ServiceState running = query();
    EXPECT_EQ(running.state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(running.waitHint, 50000u);
    EXPECT_EQ(running.checkPoint, 0u);

    ProcessResult status = command(L"/status");
    EXPECT_EQ(status.exitCode, 0u) << describe(status);
    EXPECT_EQ(out(status), "Running.\n");

    ProcessResult again = command(L"/start");
    EXPECT_EQ(again.exitCode, 0u);
    EXPECT_EQ(out(again), "Service is already running.\n");

    // Exactly one child, started by the service process, running the application.
    std::vector<ProcessEntry> procs = processes();
    ASSERT_EQ(procs.size(), 2u);
    DWORD servicePid = running.processId;
    int children = 0;
    for (const ProcessEntry& p : procs)
        if (p.parentId == servicePid) ++children;
    EXPECT_EQ(children, 1);

    ProcessResult stop = command(L"/stop");
    EXPECT_EQ(stop.exitCode, 0u) << describe(stop);
    EXPECT_EQ(out(stop), "Stopping service '" + name + "'.\nService stopped\n");
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(waitForNoProcesses()) << processes().size();

    jvmtrace::Trace t = readTrace();
    std::vector<jvmtrace::Record> stops = t.records("service-stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].get("read"), "0\n");
    EXPECT_EQ(stops[0].get("zero"), "true");
    EXPECT_EQ(stops[0].get("then"), "eof");
    EXPECT_EQ(t.mainCalls().size(), 1u);
    EXPECT_TRUE(t.violations().empty());

    // The service process's own account of it, line by line in order.
    std::string log = serviceLog();
    const std::string expected[] = {"service main",
                              "service name is '" + name + "'",
                              "consuming output",
                              "registering ConsoleCtrlHandler",
                              "control handler request 1",
                              "sending shutdown1 0",
                              "shutdown sent",
                              "process terminated with exit code 0",
                              "service stopped set",
                              "exiting"};
    std::vector<std::string> lines = logLines(log);
    size_t at = 0;
    for (const std::string& line : expected) {
        while (at < lines.size() && lines[at] != line) ++at;
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << line << "\n" << log;
    }
    // The child's command line: the program path and the service name quoted (both
    // have blanks), then the restart marker.
    EXPECT_TRUE(hasLogLine(childLog(), "command line2 \"" + narrow(exe) + "\" \"" + name + "\" __zdr_restart"))
        << childLog();

    ProcessResult stopped = command(L"/status");
    EXPECT_EQ(stopped.exitCode, 3u);
    EXPECT_EQ(out(stopped), "Not running.\n");

    ProcessResult stopAgain = command(L"/stop");
    EXPECT_EQ(stopAgain.exitCode, 0u);
    EXPECT_EQ(out(stopAgain), "Service is already stopped.\n");

    ProcessResult uninstall = command(L"/uninstall");
    EXPECT_EQ(uninstall.exitCode, 0u) << describe(uninstall);
    EXPECT_EQ(out(uninstall), "Service is already stopped.\nUninstalled service '" + name + "'.\n");
    EXPECT_FALSE(config().found);
}

}  // namespace
}  // namespace tarvo::test

// A process started without a command word hands itself to the service dispatcher,
// which fails when no Service Control Manager started it: started by hand, the user then
// gets the usage and exit code 1. Under Wine the dispatcher of such a process waits ten
// seconds for the SCM and connects to whichever service the SCM is starting meanwhile,
// so this runs with the service tests, one at a time.
#include <gtest/gtest.h>

#include "configkeys.h"
#include "servicefixture.h"

namespace tarvo::test {
namespace {

using DispatcherTest = LauncherTest;

TEST_F(DispatcherTest, WithoutCommandWordTheDispatcherFailsAndTheUsageSaysWhatToType) {
    std::wstring exe = pack({{ServiceName, "Alpha"}});
    for (const wchar_t* args : {L"", L"plain words"}) {
        ProcessResult r = run(exe, args);
        EXPECT_EQ(r.exitCode, 1u) << narrow(args);
        EXPECT_EQ(r.out, "") << narrow(args);
        EXPECT_EQ(plainText(r.err).rfind("Usage: app.exe /install | ", 0), 0u) << narrow(args) << r.err;
    }
    std::string log = logText(1);
    EXPECT_NE(log.find("\ncommand line2 "), std::string::npos);
    EXPECT_NE(log.find("\ncalling StartServiceCtrlDispatcher\n"
                       "StartServiceCtrlDispatcher failed with error 1063\n"
                       "StartServiceCtrlDispatcher returned\n"),
              std::string::npos)
        << log;
}

// The Service Control Manager starts a service without console or standard handles: a
// word on its registered command line that is no command still leads to the service.
TEST_F(ServiceTest, AnUnknownWordOnTheRegisteredCommandLineStillRunsTheService) {
    packService({mainSteps("servicestop:0")});
    ASSERT_TRUE(createServiceDirectly(L" /nonsense")) << GetLastError();
    ASSERT_TRUE(startDirectly()) << GetLastError();
    ASSERT_TRUE(waitForMain()) << serviceLog();
    std::vector<std::string> args = readTrace().mainArgs();
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[5], name);
    EXPECT_EQ(args[6], "/nonsense");
    EXPECT_EQ(plainText(command(L"/stop").out), "Stopping service '" + name + "'.\nService stopped\n");
}

}  // namespace
}  // namespace tarvo::test

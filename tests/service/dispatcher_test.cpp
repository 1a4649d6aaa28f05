// A process started by hand without a command word hands itself to the service
// dispatcher, which fails because no Service Control Manager started it. Under Wine the
// dispatcher of such a process waits ten seconds for the SCM and connects to whichever
// service the SCM is starting meanwhile, so this runs with the service tests, one at a time.
#include <gtest/gtest.h>

#include "configkeys.h"
#include "launcherfixture.h"

namespace tarvo::test {
namespace {

using DispatcherTest = LauncherTest;

TEST_F(DispatcherTest, WithoutCommandWordTheDispatcherFailsQuietlyWithExitCodeZero) {
    std::wstring exe = pack({{ServiceName, "Alpha"}});
    for (const wchar_t* args : {L"", L"/STATUS", L"/nonsense x", L"plain words"}) {
        ProcessResult r = run(exe, args);
        EXPECT_EQ(r.exitCode, 0u) << narrow(args);
        EXPECT_EQ(r.out + r.err, "") << narrow(args);
    }
    std::string log = logText(1);
    EXPECT_NE(log.find("\ncommand line2 "), std::string::npos);
    EXPECT_NE(log.find("\ncalling StartServiceCtrlDispatcher\n"
                       "StartServiceCtrlDispatcher failed with error 1063\n"
                       "StartServiceCtrlDispatcher returned\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace tarvo::test

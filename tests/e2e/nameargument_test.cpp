// What the application's main receives around its service name: by default the first
// word (as the service child: the service name) comes before the configured arguments;
// with service.name-argument = false main gets the configured arguments and then every
// word given, in each mode, and the name arrives as the property tarvo.serviceName.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runfixture.h"

namespace tarvo::test {
namespace {

struct NameCase {
    const char* what;
    const char* setting;  // key 30310; nullptr: not set
    const wchar_t* arguments;
    std::vector<std::string> afterSettings;  // main's arguments after the five settings
    const char* property;  // the tarvo.serviceName option; nullptr: none
};

using NameArgumentTest = RunTest;

TEST_F(NameArgumentTest, MainSeesTheNameOnlyWhenTheSettingAllowsIt) {
    const NameCase cases[] = {
        {"run, not set", nullptr, L"/run A B C", {"A", "--config", "server.yaml", "B", "C"}, nullptr},
        {"run, true", "1", L"/run A B C", {"A", "--config", "server.yaml", "B", "C"}, nullptr},
        {"run, false", "0", L"/run A B C", {"--config", "server.yaml", "A", "B", "C"}, "Alpha"},
        {"run-redirect, false, no words", "0", L"--RUN-redirect", {"--config", "server.yaml"}, "Alpha"},
        {"child, not set", nullptr, L"Beta A B __zdr_restart", {"Beta", "--config", "server.yaml", "A", "B"}, nullptr},
        {"child, false", "0", L"Beta A B __zdr_restart", {"--config", "server.yaml", "A", "B"}, "Beta"},
        {"child, false, a name with a blank", "0", L"\"Beta Two\" A __zdr_restart", {"--config", "server.yaml", "A"},
         "Beta Two"},
    };
    int number = 0;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int32_t, std::string>> keys = {
            {Flavor, "t"}, {ServiceName, "Alpha"}, {Arguments, "--config server.yaml"}};
        if (c.setting) keys.push_back({ServiceNameArgument, c.setting});
        std::wstring exe = launcher(keys, L"app" + std::to_wstring(++number) + L".exe");
        RunOutcome o = start(exe, c.arguments);
        EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
        std::vector<std::string> args = o.trace.mainArgs();
        ASSERT_GE(args.size(), 5u) << o.describe();
        EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()), c.afterSettings);
        std::vector<std::string> options = o.trace.options();
        auto named = std::find_if(options.begin(), options.end(),
                                  [](const std::string& o) { return o.rfind("-Dtarvo.serviceName=", 0) == 0; });
        if (c.property) {
            ASSERT_NE(named, options.end());
            EXPECT_EQ(*named, std::string("-Dtarvo.serviceName=") + c.property);
        } else {
            EXPECT_EQ(named, options.end()) << *named;
        }
    }
}

}  // namespace
}  // namespace tarvo::test

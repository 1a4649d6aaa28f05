// /status through Wine's Service Control Manager: what the running service records
// (its child, restarts, last exit, readiness, health, Java, logs) beside the manager's
// own state, as text and as one JSON object; the record's access list; and a record
// left by a process that has ended, which /status recognises as stale.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "configkeys.h"
#include "servicefixture.h"

namespace tarvo::test {
namespace {

std::string out(const ProcessResult& r) { return plainText(r.out); }

// `text` as a JSON string literal: backslashes and quotes escaped.
std::string jsonText(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

class StatusTest : public ServiceTest {
protected:
    int port = 20000 + static_cast<int>(GetTickCount() % 20000);

    std::string statusKey() const { return "SYSTEM\\CurrentControlSet\\Services\\" + name + "\\Status"; }

    bool waitFor(const std::function<bool()>& done, DWORD timeoutMs = 30000) const {
        DWORD begin = GetTickCount();
        while (!done()) {
            if (GetTickCount() - begin > timeoutMs) return false;
            Sleep(100);
        }
        return true;
    }

    DWORD childOf(DWORD servicePid) const {
        for (const ProcessEntry& p : processes())
            if (p.parentId == servicePid) return p.id;
        return 0;
    }

    void writeRecord(const std::string& text) const {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, statusKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "Record", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
        RegCloseKey(key);
    }

    // The SIDs the record key's access list allows, as text, and whether the list is
    // protected from what the service key would pass on.
    std::set<std::string> recordReaders(bool& isProtected) const {
        std::set<std::string> sids;
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, statusKey().c_str(), 0, READ_CONTROL, &key) != ERROR_SUCCESS) return sids;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        PACL dacl = nullptr;
        if (GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) == ERROR_SUCCESS &&
            dacl) {
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            GetSecurityDescriptorControl(descriptor, &control, &revision);
            isProtected = (control & SE_DACL_PROTECTED) != 0;
            for (DWORD i = 0; i < dacl->AceCount; ++i) {
                ACCESS_ALLOWED_ACE* ace = nullptr;
                if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
                EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
                char* sid = nullptr;
                if (ConvertSidToStringSidA(&ace->SidStart, &sid)) sids.insert(sid);
                LocalFree(sid);
            }
        }
        LocalFree(descriptor);
        RegCloseKey(key);
        return sids;
    }

    static std::string ownSid() {
        HANDLE token;
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
        alignas(DWORD) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        DWORD needed = 0;
        GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed);
        CloseHandle(token);
        char* sid = nullptr;
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid);
        std::string text = sid ? sid : "";
        LocalFree(sid);
        return text;
    }
};

// A service with a health check whose first child crashed (exit 3) and was restarted:
// /status names both processes, the restart, the crash, the passing check and the Java.
// Stopped, it says so, from a record it recognises as its last run's.
TEST_F(StatusTest, ARunningServiceAfterACrashRestartAndTheSameServiceStopped) {
    std::string address = "127.0.0.1:" + std::to_string(port);
    std::wstring consoleLog = dir / L"logs\\console.log";
    packService({{ServiceRestart, "1"},
                 {HealthTcp, address},
                 {HealthInterval, "1"},
                 {HealthTimeout, "1"},
                 {HealthGrace, "0"},
                 {ConsoleLog, narrow(consoleLog)},
                 mainSteps("exitfirst:1,3;serve:" + std::to_string(port) + ",tcp;servicestop:0")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ASSERT_EQ(command(L"/start").exitCode, 0u) << serviceLog();
    ProcessResult json;
    ASSERT_TRUE(waitFor([&] {
        json = command(L"/status json");
        return contains(json.out, "\"healthPassing\":true") && contains(json.out, "\"javaHome\"");
    })) << json.out << serviceLog();
    ServiceState running = query();
    DWORD child = childOf(running.processId);
    ASSERT_NE(child, 0u);
    std::string home = lowerAscii(narrow(javaHome()));

    ProcessResult text = command(L"/status");
    EXPECT_EQ(text.exitCode, 0u);
    std::string report = out(text);
    const std::vector<std::string> lines = {
        "Running.\n",
        "Account: LocalSystem\n",
        "Display name: " + name + "\n",
        "Start type: demand\n",
        "Service process: " + std::to_string(running.processId) + "\n",
        "JVM child: " + std::to_string(child) + ", started ",
        "Restarts: 1 within the last 300 s (at most 5)\n",
        "Last exit: code 3 at ",
        "Ready when: started, ready\n",
        "Health check: tcp " + address + ": passing, last check ",
        ", 0 failed in a row\n",
        "Java: " + home + " (1.8.0_202)\n",
        "Console log: " + narrow(consoleLog) + "\n",
        "Diagnostic log (of the service process): ",
    };
    for (const std::string& line : lines) EXPECT_TRUE(contains(report, line)) << line << "\n" << report;
    EXPECT_EQ(report.rfind("Running.\n", 0), 0u) << "the first line stays the state";

    EXPECT_EQ(json.exitCode, 0u);
    std::string object = out(json);
    ASSERT_FALSE(object.empty());
    EXPECT_EQ(object.front(), '{');
    EXPECT_EQ(object.substr(object.size() - 2), "}\n");
    EXPECT_EQ(object.find('\n'), object.size() - 1) << "one line";
    for (const std::string& member : std::vector<std::string>{
             "\"state\":\"running\"", "\"running\":true", "\"record\":\"live\"", "\"startType\":\"demand\"",
          "\"account\":\"LocalSystem\"", "\"restarts\":1", "\"lastExitCode\":3", "\"healthPassing\":true",
          "\"healthFailuresInRow\":0", "\"ready\":\"started\"", "\"isReady\":true",
          "\"servicePid\":" + std::to_string(running.processId), "\"childPid\":" + std::to_string(child),
          "\"javaHome\":" + jsonText(home), "\"javaVersion\":\"1.8.0_202\"", "\"service\":" + jsonText(name),
          "\"consoleLog\":" + jsonText(narrow(consoleLog)), std::string("\"diagnosticLog\":")})
        EXPECT_TRUE(contains(object, member)) << member << "\n" << object;

    // Only SYSTEM, Administrators and the service's own account, nothing passed on
    // from the service key (which every user may read).
    bool isProtected = false;
    std::set<std::string> readers = recordReaders(isProtected);
    EXPECT_TRUE(isProtected);
    EXPECT_EQ(readers, (std::set<std::string>{"S-1-5-18", "S-1-5-32-544", ownSid()}));

    ProcessResult stop = command(L"/stop");
    EXPECT_EQ(out(stop), "Stopping service '" + name + "'.\nService stopped\n");
    ASSERT_TRUE(waitForNoProcesses());
    ProcessResult stopped = command(L"/status");
    EXPECT_EQ(stopped.exitCode, 3u);
    std::string after = out(stopped);
    EXPECT_EQ(after.rfind("Not running.\n", 0), 0u) << after;
    for (const std::string& line : std::vector<std::string>{
             "Last record: of service process " + std::to_string(running.processId) + ", which has ended\n",
          std::string("Stopped since: "), std::string("Last exit: code 0 at "), "Java last used: " + home})
        EXPECT_TRUE(contains(after, line)) << line << "\n" << after;
    EXPECT_FALSE(contains(after, "JVM child:")) << after;
    ProcessResult stoppedJson = command(L"/status json");
    EXPECT_EQ(stoppedJson.exitCode, 3u);
    for (const char* member : {"\"state\":\"stopped\"", "\"running\":false", "\"record\":\"stale\""})
        EXPECT_TRUE(contains(stoppedJson.out, member)) << member << "\n" << stoppedJson.out;
    EXPECT_FALSE(contains(stoppedJson.out, "\"childPid\"")) << stoppedJson.out;
}

// For a service that runs under a smaller account, which may not create keys under the
// service's key, /install makes the record's key, for that account and administrators.
TEST_F(StatusTest, InstallMakesTheRecordKeyForAnotherAccount) {
    packService({{RunAsAccount, "NetworkService"}, mainSteps("servicestop:0")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    bool isProtected = false;
    EXPECT_EQ(recordReaders(isProtected), (std::set<std::string>{"S-1-5-18", "S-1-5-32-544", "S-1-5-20"}));
    EXPECT_TRUE(isProtected);
}

// A record is its writer's only while that very process runs: the same process id
// with another creation time (a later process that got the id) makes it stale.
TEST_F(StatusTest, ARecordOfAProcessThatEndedIsStale) {
    packService({mainSteps("servicestop:0")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    FILETIME creation, exit, kernel, user;
    ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user));
    unsigned long long created = (static_cast<unsigned long long>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
    std::string pid = std::to_string(GetCurrentProcessId());
    struct Case {
        std::string createdText;
        const char* record;
    };
    for (const Case& c : {Case{std::to_string(created + 1), "stale"}, Case{std::to_string(created), "live"}}) {
        SCOPED_TRACE(c.record);
        writeRecord("servicePid=" + pid + "\nserviceCreated=" + c.createdText + "\nchildPid=77\nstate=running\n");
        ProcessResult r = command(L"/status json");
        EXPECT_EQ(r.exitCode, 3u);
        EXPECT_TRUE(contains(r.out, std::string("\"record\":\"") + c.record + "\"")) << r.out;
        EXPECT_EQ(contains(r.out, "\"childPid\":77"), std::string(c.record) == "live") << r.out;
    }
}

}  // namespace
}  // namespace tarvo::test

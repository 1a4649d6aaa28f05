// The service's account, start and folders through Wine's real Service Control
// Manager: what /install registers, what /status reports, and that a failed
// installation leaves no service behind. Which identity a service process really runs
// under cannot be seen under Wine, where every service runs as the same user: the
// tests check what Windows is told (the account, the service type, the access lists)
// and that the service still starts and stops.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "configkeys.h"
#include "servicefixture.h"

namespace tarvo::test {
namespace {

const char serviceChildSteps[] = "servicestop:0";
const char nonInteractiveLine[] = "registered as non-interactive (type 0x10): only LocalSystem may interact with the desktop";

std::string out(const ProcessResult& r) { return plainText(r.out); }

std::string describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- out ---\n" + r.out + "--- err ---\n" + r.err;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class ServiceAccountTest : public ServiceTest {
protected:
    // A second run of the same test: no trace and no service logs of the first.
    void forgetRun() {
        DeleteFileW(trace().c_str());
        clearLogs();
    }

    // Key 146: the service runs in `dir`\work dir, beside the executable's folder.
    std::wstring workDir() const { return dir / L"work dir"; }
    static std::pair<int32_t, std::string> workingDirectory() { return {WorkingDirectory, "..\\work dir"}; }
};

// --- Accounts -----------------------------------------------------------------------

TEST_F(ServiceAccountTest, EachAccountIsRegisteredUnderItsNameAsANonInteractiveService) {
    struct Case {
        const char* word;
        std::string registered;
        bool starts;  // a group managed account needs a domain that this machine has not
    };
    const Case cases[] = {
        {"LocalService", "NT AUTHORITY\\LocalService", true},
        {"NetworkService", "NT AUTHORITY\\NetworkService", true},
        {"virtual", "NT SERVICE\\" + name, true},
        {"TARVOTEST\\quendro$", "TARVOTEST\\quendro$", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        packService({mainSteps(serviceChildSteps), {RunAsAccount, c.word}});
        std::string log;
        ProcessResult install = logged(L"/install", log);
        ASSERT_EQ(install.exitCode, 0u) << describe(install);
        EXPECT_EQ(out(install), "Installed service '" + name + "'.\n");
        // The configuration query and the registry both name the account (Wine keeps
        // exactly what it was given), and Windows would refuse an interactive service.
        ServiceConfig found = config();
        EXPECT_EQ(found.account, c.registered);
        EXPECT_EQ(objectName(), c.registered);
        EXPECT_EQ(found.type, 0x10u);
        EXPECT_TRUE(hasLogLine(log, "service account " + c.registered)) << log;
        EXPECT_TRUE(hasLogLine(log, nonInteractiveLine)) << log;

        if (c.starts) {
            ProcessResult start = command(L"/start");
            EXPECT_EQ(start.exitCode, 0u) << describe(start);
            ASSERT_TRUE(waitForMain()) << serviceLog() << childLog();
            ProcessResult status = command(L"/status");
            EXPECT_EQ(status.exitCode, 0u);
            EXPECT_EQ(statusHead(out(status)), "Running.\nAccount: " + c.registered + "\n");
            ProcessResult stop = command(L"/stop");
            EXPECT_EQ(out(stop), "Stopping service '" + name + "'.\nService stopped\n");
            EXPECT_TRUE(waitForNoProcesses());
            EXPECT_EQ(readTrace().records("service-stop").size(), 1u);
        }
        ProcessResult status = command(L"/status");
        EXPECT_EQ(status.exitCode, 3u);
        EXPECT_EQ(statusHead(out(status)), "Not running.\nAccount: " + c.registered + "\n");
        ASSERT_EQ(command(L"/uninstall").exitCode, 0u);
        forgetRun();
    }
}

TEST_F(ServiceAccountTest, LocalSystemStaysTheDefaultAndMayInteract) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, std::string>> keys;
        const wchar_t* arguments;
        std::string account;
        DWORD type;
        bool accountLine;  // "service account ..." in the log
    };
    const Case cases[] = {
        {"no account setting", {}, L"/install", "LocalSystem", 0x110, false},
        {"LocalSystem named", {{RunAsAccount, "LocalSystem"}}, L"/install", "LocalSystem", 0x110, false},
        {"an empty setting from another tool", {{RunAsAccount, ""}}, L"/install", "LocalSystem", 0x110, false},
        {"LocalSystem, non-interactive", {{RunAsAccount, "LocalSystem"}}, L"/install non-interactive", "LocalSystem", 0x10,
         false},
        {"an account asked for non-interactive", {{RunAsAccount, "NetworkService"}}, L"/install non-interactive",
         "NT AUTHORITY\\NetworkService", 0x10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        packService(c.keys);
        std::string log;
        ProcessResult install = logged(c.arguments, log);
        ASSERT_EQ(install.exitCode, 0u) << describe(install);
        ServiceConfig found = config();
        EXPECT_EQ(found.account, c.account);
        EXPECT_EQ(objectName(), c.account);
        EXPECT_EQ(found.type, c.type);
        // Nothing was changed that was asked for: no line says so.
        EXPECT_FALSE(contains(log, "non-interactive")) << log;
        EXPECT_EQ(!linesStartingWith(log, "service account ").empty(), c.accountLine) << log;
        ProcessResult status = command(L"/status");
        EXPECT_EQ(statusHead(out(status)), "Not running.\nAccount: " + c.account + "\n");
        ASSERT_EQ(command(L"/uninstall").exitCode, 0u);
    }
}

TEST_F(ServiceAccountTest, TheVirtualAccountFollowsTheNameAfterTheCommandWord) {
    packService({{RunAsAccount, "virtual"}});
    std::string other = name + " other";
    ProcessResult install = command(L"/install non-interactive " + widen(other));
    name = other;  // the fixture now queries and removes this one
    EXPECT_EQ(out(install), "Installed service '" + other + "'.\n");
    EXPECT_EQ(config().account, "NT SERVICE\\" + other);
    EXPECT_EQ(objectName(), "NT SERVICE\\" + other);
}

// --- Start -------------------------------------------------------------------------

// Wine refuses delayed automatic start with 124 (and so never reports it back): the
// installation goes on and the log says what happened.
TEST_F(ServiceAccountTest, DelayedStartIsAskedForAutomaticStartOnly) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, std::string>> keys;
        const wchar_t* arguments;
        const char* line;  // nullptr: no line about delayed start at all
        std::string status;
    };
    const Case cases[] = {
        {"automatic", {{DelayedAutoStart, "1"}, {RunAsAccount, "NetworkService"}}, L"/install-auto",
         "delayed automatic start refused (124)",
         "Not running.\nAuto-start.\nAccount: NT AUTHORITY\\NetworkService\n"},
        {"on demand", {{DelayedAutoStart, "1"}}, L"/install-demand", "delayed start not set: the service starts on demand",
         "Not running.\nAccount: LocalSystem\n"},
        {"automatic, not delayed", {{DelayedAutoStart, "0"}}, L"/install-auto", nullptr,
         "Not running.\nAuto-start.\nAccount: LocalSystem\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        packService(c.keys);
        std::string log;
        ProcessResult install = logged(c.arguments, log);
        EXPECT_EQ(install.exitCode, 0u) << describe(install);
        EXPECT_EQ(out(install), "Installed service '" + name + "'.\n");
        if (c.line)
            EXPECT_TRUE(hasLogLine(log, c.line)) << log;
        else
            EXPECT_FALSE(contains(log, "delayed")) << log;
        ProcessResult status = command(L"/status");
        EXPECT_EQ(status.exitCode, 3u);
        EXPECT_EQ(statusHead(out(status)), c.status);
        // An automatic service is not left behind for the next Wine start to run.
        ASSERT_EQ(command(L"/uninstall").exitCode, 0u);
    }
}

TEST_F(ServiceAccountTest, ThePreshutdownTimeIsRegisteredAndReadBack) {
    struct Case {
        const char* value;  // key 30103, nullptr for none
        long long registered;  // milliseconds; 0: nothing registered
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"120", 120000, {"pre-shutdown time 120 s set"}},
        {"5000000", 4294967000, {"pre-shutdown time of 5000000 s cut to 4294967 s", "pre-shutdown time 4294967 s set"}},
        {nullptr, 0, {}},
        {"0", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "none");
        std::vector<std::pair<int32_t, std::string>> keys;
        if (c.value) keys.push_back({PreshutdownSeconds, c.value});
        packService(keys);
        std::string log;
        ProcessResult install = logged(L"/install", log);
        ASSERT_EQ(install.exitCode, 0u) << describe(install);
        EXPECT_EQ(linesStartingWith(log, "pre-shutdown time"), c.lines) << log;
        if (c.registered) {
            EXPECT_EQ(preshutdownTimeout(), c.registered);
        }
        ASSERT_EQ(command(L"/uninstall").exitCode, 0u);
    }
}

TEST_F(ServiceAccountTest, ThePreshutdownNoticeStopsTheServiceLikeAStop) {
    // Without a pre-shutdown time the service takes stop and shutdown only.
    packService({mainSteps(serviceChildSteps)}, {}, driverPath(L"service_launcher"));
    ASSERT_TRUE(startRunning());
    EXPECT_EQ(query().controlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    ASSERT_EQ(command(L"/stop").exitCode, 0u);
    ASSERT_TRUE(waitForNoProcesses());
    forgetRun();

    packService({mainSteps("servicestop:0,1500"), {PreshutdownSeconds, "60"}}, {}, driverPath(L"service_launcher"));
    ASSERT_TRUE(startRunning());
    EXPECT_EQ(query().controlsAccepted,
              static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN));
    signalService(L"tarvo-test-preshutdown-", query().processId);
    ASSERT_TRUE(waitForState(SERVICE_STOP_PENDING, 5000));
    // Like a stop: the checkpoint stays, the wait hint counts from the notice.
    ServiceState pending = query();
    EXPECT_EQ(pending.checkPoint, 0u);
    EXPECT_EQ(pending.waitHint, 50000u);
    ASSERT_TRUE(waitForState(SERVICE_STOPPED));
    EXPECT_TRUE(waitForNoProcesses());
    expectOneStopLine();
    std::string log = serviceLog();
    std::vector<std::string> requests;
    for (const std::string& line : logLines(log))
        if (line.rfind("control handler request", 0) == 0 || line.rfind("sending shutdown", 0) == 0 ||
            line.rfind("error code", 0) == 0 || line == "shutdown sent")
            requests.push_back(line);
    EXPECT_EQ(requests,
              (std::vector<std::string>{"control handler request 15", "sending shutdown1 0", "shutdown sent"}))
        << log;
    EXPECT_TRUE(hasLogLine(log, "service stopped set")) << log;

    // Registered the extended way, as the notice needs, the handler still takes the
    // SCM's own stop.
    forgetRun();
    ASSERT_EQ(command(L"/start").exitCode, 0u);
    ASSERT_TRUE(waitForMain()) << serviceLog();
    ProcessResult stop = command(L"/stop");
    EXPECT_EQ(out(stop), "Stopping service '" + name + "'.\nService stopped\n");
    EXPECT_TRUE(hasLogLine(serviceLog(), "control handler request 1")) << serviceLog();
}

// --- Folders -----------------------------------------------------------------------

// Wine's SetNamedSecurityInfoW reports success and changes nothing (measured: a list
// with nothing but another account's entry leaves the folder as it was), so the access
// list on disk cannot show the grant here; the list built before it is applied is
// checked in TheGrantAddsAnInheritedModifyEntryAndKeepsTheOthers.
TEST_F(ServiceAccountTest, WritableFoldersAreCreatedAndGrantedToTheAccount) {
    struct Case {
        const char* account;
        const char* granted;  // nullptr: LocalSystem, nothing to grant
    };
    const Case cases[] = {
        {"LocalService", "NT AUTHORITY\\LocalService"},
        {"LocalSystem", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        removeTree(workDir());
        // logs exists already with what an earlier run wrote; data\cache does not.
        ASSERT_TRUE(CreateDirectoryW(workDir().c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((workDir() + L"\\logs").c_str(), nullptr));
        ASSERT_TRUE(writeFile(workDir() + L"\\logs\\old.log", "kept"));
        packService({workingDirectory(), {RunAsAccount, c.account}, {WritableFolders, "logs;;data\\cache"}});

        std::string log;
        ProcessResult install = logged(L"/install", log);
        ASSERT_EQ(install.exitCode, 0u) << describe(install);
        EXPECT_EQ(out(install), "Installed service '" + name + "'.\n");
        EXPECT_EQ(readFile(workDir() + L"\\logs\\old.log"), "kept");
        DWORD attributes = GetFileAttributesW((workDir() + L"\\data\\cache").c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));

        std::vector<std::string> folders = linesStartingWith(log, "writable folder ");
        ASSERT_EQ(folders.size(), 2u) << log;
        EXPECT_TRUE(endsWith(lowerAscii(folders[0]), "\\work dir\\logs")) << folders[0];
        EXPECT_TRUE(endsWith(lowerAscii(folders[1]), "\\work dir\\data\\cache")) << folders[1];
        std::vector<std::string> created = linesStartingWith(log, "created folder ");
        ASSERT_EQ(created.size(), 2u) << log;
        EXPECT_TRUE(endsWith(lowerAscii(created[0]), "\\work dir\\data")) << created[0];
        std::vector<std::string> grants = linesStartingWith(log, "granted ");
        if (c.granted) {
            ASSERT_EQ(grants.size(), 2u) << log;
            for (size_t i = 0; i < 2; ++i)
                EXPECT_EQ(grants[i], "granted " + std::string(c.granted) + " modify rights on " +
                                         folders[i].substr(std::string("writable folder ").size()));
        } else {
            EXPECT_TRUE(grants.empty()) << log;
            EXPECT_TRUE(hasLogLine(log, "LocalSystem needs no rights on the writable folders")) << log;
        }
        ASSERT_EQ(command(L"/uninstall").exitCode, 0u);
    }
}

TEST_F(ServiceAccountTest, TheGrantAddsAnInheritedModifyEntryAndKeepsTheOthers) {
    std::wstring folder = dir / L"granted folder";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    std::wstring driver = packDriver(L"service_driver", makeBlock({}));
    // LocalService, and a service's own SID (NT SERVICE\...), which Wine cannot look up.
    for (const char* sid : {"S-1-5-19", "S-1-5-80-11-22-33-44-55"}) {
        SCOPED_TRACE(sid);
        auto results = driverResults(run(driver, L"folderaccess " + quoteArgument(folder) + L" " + widen(sid)));
        EXPECT_EQ(results["result"], "0");
        // Allowed, inherited by files and folders (OI|CI = 3), modify = 0x1301bf.
        std::string granted = "allow 3 1301bf " + std::string(sid);
        std::string after = " / " + results["after"] + " / ";
        EXPECT_TRUE(contains(after, " / " + granted + " / ")) << results["after"];
        ASSERT_NE(results["before"], "none");
        std::string before = results["before"] + " / ";
        for (size_t start = 0, end; (end = before.find(" / ", start)) != std::string::npos; start = end + 3)
            EXPECT_TRUE(contains(after, " / " + before.substr(start, end - start) + " / "))
                << before.substr(start, end - start) << " lost: " << results["after"];
    }
    auto missing = driverResults(run(driver, L"folderaccess " + quoteArgument(dir / L"missing") + L" S-1-5-19"));
    EXPECT_EQ(missing["result"], std::to_string(ERROR_FILE_NOT_FOUND));
}

// Settings refused before anything is registered leave the service that was there as it
// was; a failure once the new service exists (an account looked up only then, a folder
// that cannot be made) removes it again, so no half-made service stays either.
TEST_F(ServiceAccountTest, AFailedInstallationLeavesTheOldServiceOrNone) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, std::string>> keys;
        std::string output;  // for a folder, its start and end
        const char* outputEnd;
        bool oldServiceStays;
    };
    const Case cases[] = {
        {"a folder outside the working directory",
         {workingDirectory(), {WritableFolders, "logs;..\\outside"}},
         "Folder '..\\outside' lies outside the working directory.\n",
         nullptr, true},
        {"a file where a folder belongs",
         {workingDirectory(), {RunAsAccount, "LocalService"}, {WritableFolders, "data\\cache"}},
         "Could not create folder '",
         "\\work dir\\data\\cache'. Error code: 183\n", false},
        // The service is created, the account cannot be looked up, the service removed.
        {"an account that cannot be found",
         {workingDirectory(), {RunAsAccount, "TARVOTEST\\nobody$"}, {WritableFolders, "logs"}},
         "Could not find account 'TARVOTEST\\nobody$'. Error code: 1332\n",
         nullptr, false},
        {"folders without a working directory",
         {{RunAsAccount, "LocalService"}, {WritableFolders, "logs"}},
         "Writable folders need a working directory (launcher.working-directory).\n",
         nullptr, true},
        {"an unknown account word from another tool", {{RunAsAccount, "Administrator"}}, "Unknown account 'Administrator'.\n",
         nullptr, true},
        // A user account is looked up before its password is asked for.
        {"a user account this machine does not know",
         {{RunAsAccount, "CORP\\svc"}},
         "Could not find account 'CORP\\svc'. Error code: 1332\n",
         nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeTree(workDir());
        ASSERT_TRUE(CreateDirectoryW(workDir().c_str(), nullptr));
        ASSERT_TRUE(writeFile(workDir() + L"\\data", "a file, not a folder"));
        // A service of the name is in place: the installation replaces it or leaves none.
        packService();
        ASSERT_EQ(command(L"/install").exitCode, 0u);
        packService(c.keys);
        ProcessResult install = command(L"/install");
        EXPECT_EQ(install.exitCode, 1u) << describe(install);
        std::string printed = out(install);
        EXPECT_EQ(printed.rfind((c.oldServiceStays ? "" : "Service is already stopped.\n") + c.output, 0), 0u)
            << printed;
        if (c.outputEnd) {
            EXPECT_TRUE(endsWith(printed, c.outputEnd)) << printed;
        }
        EXPECT_EQ(config().found, c.oldServiceStays);
        EXPECT_EQ(objectName(), c.oldServiceStays ? "LocalSystem" : "<none>");
        // Nothing of a refused folder list is created.
        EXPECT_FALSE(exists(workDir() + L"\\logs"));
        EXPECT_FALSE(exists(dir / L"outside"));
    }
}

}  // namespace
}  // namespace tarvo::test

// The Windows service end to end, through Wine's real Service Control Manager: the
// control commands as an administrator types them, the service process that the SCM
// starts, its child that runs the stand-in JVM, and the stop line between them.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "configkeys.h"
#include "servicefixture.h"

namespace tarvo::test {
namespace {

// Steps for the child used by most tests here: wait for the service's stop line, then exit with
// code 0. The number after the colon becomes the child's exit code, as the "servicestop:3" case
// below shows, and an optional second number delays the exit in milliseconds.
const char serviceChildSteps[] = "servicestop:0";

// Exact text comparisons below run on the plainText form of stdout, not on the raw bytes.
std::string out(const ProcessResult& r) { return plainText(r.out); }

// Streamed after a failing check, so the report shows the exit code and both streams of the
// command that went wrong.
std::string describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- out ---\n" + r.out + "--- err ---\n" + r.err;
}

// --- Lifecycle --------------------------------------------------------------------

TEST_F(ServiceTest, InstallStartStatusStopUninstallWithTheScmAgreeingAtEveryStep) {
    // Only the main-steps key is set; every other setting stays at whatever packService writes by
    // default.
    packService({mainSteps(serviceChildSteps)});

    ProcessResult install = command(L"/install");
    EXPECT_EQ(install.exitCode, 0u) << describe(install);
    EXPECT_EQ(out(install), "Installed service '" + name + "'.\n");
    // Installing alone does not start anything: the SCM reports the new service as stopped.
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_STOPPED));

    ProcessResult start = command(L"/start");
    EXPECT_EQ(start.exitCode, 0u) << describe(start);
    EXPECT_EQ(out(start), "Starting service '" + name + "'.\nService started\n");
    // /start can return before the child reaches the application's main, so this waits for main to
    // appear in the trace before the process checks below.
    ASSERT_TRUE(waitForMain()) << serviceLog() << childLog();
    ServiceState running = query();
    EXPECT_EQ(running.state, static_cast<DWORD>(SERVICE_RUNNING));
    // Even with no start left pending, the running report carries a 50000 ms wait hint and a zero
    // checkpoint; the shutdown test below sees the same hint while stop-pending.
    EXPECT_EQ(running.waitHint, 50000u);
    EXPECT_EQ(running.checkPoint, 0u);

    ProcessResult status = command(L"/status");
    EXPECT_EQ(status.exitCode, 0u) << describe(status);
    EXPECT_EQ(statusHead(out(status)), "Running.\nAccount: LocalSystem\n");

    // A second /start on a running service exits 0 with its own message instead of failing or
    // starting again.
    ProcessResult again = command(L"/start");
    EXPECT_EQ(again.exitCode, 0u);
    EXPECT_EQ(out(again), "Service is already running.\n");

    // Exactly one child, started by the service process, running the application.
    std::vector<ProcessEntry> procs = processes();
    // Two processes in all: the service process the SCM started and its one child. A third would
    // be a child left over or started twice.
    ASSERT_EQ(procs.size(), 2u);
    DWORD servicePid = running.processId;
    int children = 0;
    // The child is found by its parent id matching the process id the SCM reports for the service.
    for (const ProcessEntry& p : procs)
        if (p.parentId == servicePid) ++children;
    EXPECT_EQ(children, 1);

    ProcessResult stop = command(L"/stop");
    EXPECT_EQ(stop.exitCode, 0u) << describe(stop);
    EXPECT_EQ(out(stop), "Stopping service '" + name + "'.\nService stopped\n");
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_STOPPED));
    // query() may already say stopped while the processes are still exiting, so this waits for
    // both to go.
    EXPECT_TRUE(waitForNoProcesses()) << processes().size();

    jvmtrace::Trace t = readTrace();
    std::vector<jvmtrace::Record> stops = t.records("service-stop");
    ASSERT_EQ(stops.size(), 1u);
    // The child read the single line "0\n" from its stop pipe and its next read hit the end of the
    // pipe, so the service wrote exactly one stop line and then closed its end.
    EXPECT_EQ(stops[0].get("read"), "0\n");
    EXPECT_EQ(stops[0].get("zero"), "true");
    EXPECT_EQ(stops[0].get("then"), "eof");
    EXPECT_EQ(t.mainCalls().size(), 1u);
    EXPECT_TRUE(t.violations().empty());

    // The service process's own account of it, line by line in order. The output
    // consumer logs from its own thread, so its first line has no fixed place among
    // those of serviceMain; it is checked on its own below.
    std::string log = serviceLog();
    // These must appear in this order but need not be adjacent: other lines may fall between them.
    // "control handler request 1" is the SCM's stop control.
    const std::string expected[] = {"service main",
                              "service name is '" + name + "'",
                              "registering ConsoleCtrlHandler",
                              "control handler request 1",
                              "sending shutdown1 0",
                              "shutdown sent",
                              "process terminated with exit code 0",
                              "service stopped set",
                              "exiting"};
    std::vector<std::string> lines = logLines(log);
    size_t at = 0;
    // at is never reset, so each expected line is searched only after the one before it; a line
    // that appears only earlier than its predecessor counts as missing.
    for (const std::string& line : expected) {
        while (at < lines.size() && lines[at] != line) ++at;
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << line << "\n" << log;
    }
    // position returns lines.size() for a line that is absent, so the check on 346 is the one that
    // proves "consuming output done" was logged at all.
    auto position = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    EXPECT_LT(position("service name is '" + name + "'"), position("consuming output")) << log;
    EXPECT_LT(position("consuming output"), position("consuming output done")) << log;
    EXPECT_LT(position("consuming output done"), static_cast<std::ptrdiff_t>(lines.size())) << log;
    // The child's command line: the program path and the service name quoted (both
    // have blanks), then the restart marker.
    EXPECT_TRUE(hasLogLine(childLog(), "command line2 \"" + narrow(exe) + "\" \"" + name + "\" __zdr_restart"))
        << childLog();

    // /status exits 3 for a stopped service, with the same text layout as for a running one.
    ProcessResult stopped = command(L"/status");
    EXPECT_EQ(stopped.exitCode, 3u);
    EXPECT_EQ(statusHead(out(stopped)), "Not running.\nAccount: LocalSystem\n");

    ProcessResult stopAgain = command(L"/stop");
    EXPECT_EQ(stopAgain.exitCode, 0u);
    EXPECT_EQ(out(stopAgain), "Service is already stopped.\n");

    ProcessResult uninstall = command(L"/uninstall");
    EXPECT_EQ(uninstall.exitCode, 0u) << describe(uninstall);
    // /uninstall first tries to stop, so even a stopped service prints the "already stopped" line
    // before the removal line.
    EXPECT_EQ(out(uninstall), "Service is already stopped.\nUninstalled service '" + name + "'.\n");
    // After the removal the SCM no longer knows the service.
    EXPECT_FALSE(config().found);
}

// --- Installation ------------------------------------------------------------------

struct InstallCase {
    // Label used in failure messages and nothing else.
    const char* what;
    const wchar_t* arguments;
    const char* launcherType;  // key 107, nullptr for none
    DWORD type;
    DWORD startType;
};

TEST_F(ServiceTest, InstallRegistersTypeStartTypeQuotedPathAndName) {
    // Plain installs register 0x110, own-process plus the interactive bit, and "non-interactive"
    // drops that bit to 0x10. A launcher type of "4" makes a plain install automatic, while
    // /install-demand keeps demand start whatever the key says.
    const InstallCase cases[] = {
        {"install", L"/install", nullptr, 0x110, SERVICE_DEMAND_START},
        {"install non-interactive", L"/install non-interactive", nullptr, 0x10, SERVICE_DEMAND_START},
        {"install with key 107 = 4", L"--install", "4", 0x110, SERVICE_AUTO_START},
        {"install with key 107 = 1", L"-install", "1", 0x110, SERVICE_DEMAND_START},
        {"install-auto", L"/install-auto non-interactive", nullptr, 0x10, SERVICE_AUTO_START},
        {"install-demand with key 107 = 4", L"/install-demand", "4", 0x110, SERVICE_DEMAND_START},
    };
    for (const InstallCase& c : cases) {
        // Starts empty each round, so a case without a launcher type really has none; packService
        // rewrites the launcher every iteration.
        std::vector<std::pair<int32_t, std::string>> keys;
        if (c.launcherType) keys.push_back({LauncherType, c.launcherType});
        packService(keys);
        ProcessResult r = command(c.arguments);
        EXPECT_EQ(r.exitCode, 0u) << c.what << "\n" << describe(r);
        EXPECT_EQ(out(r), "Installed service '" + name + "'.\n") << c.what;
        ServiceConfig found = config();
        ASSERT_TRUE(found.found) << c.what;
        EXPECT_EQ(found.type, c.type) << c.what;
        EXPECT_EQ(found.startType, c.startType) << c.what;
        EXPECT_EQ(found.errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL)) << c.what;
        // The registered path is the launcher's own path in quotes with no arguments, so a path
        // with blanks is not split by the SCM.
        EXPECT_EQ(found.binaryPath, "\"" + narrow(exe) + "\"") << c.what;
        EXPECT_EQ(found.displayName, name) << c.what;
        // An automatic service is not left behind for the next Wine start to run.
        ProcessResult removed = command(L"/uninstall");
        EXPECT_EQ(out(removed), "Service is already stopped.\nUninstalled service '" + name + "'.\n") << c.what;
    }
}

TEST_F(ServiceTest, InstallUnderTheNameThatFollowsTheCommandWord) {
    packService();
    std::string other = name + " other";
    // The name is passed unquoted and contains a blank, so the launcher must take the whole rest
    // of the line after "non-interactive" as the name.
    ProcessResult r = command(L"/install non-interactive " + widen(other));
    name = other;  // the fixture now queries and removes this one
    EXPECT_EQ(out(r), "Installed service '" + other + "'.\n");
    ServiceConfig found = config();
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.type, 0x10u);
    EXPECT_EQ(found.displayName, other);
}

// The Services console shows the display name; the service name stays the key that
// commands and the registry use. A second instance under a name of its own shows that
// name, since Windows keeps display names unique.
TEST_F(ServiceTest, TheDisplayNameIsRegisteredWhileTheServiceNameStaysTheKey) {
    struct Case {
        const char* what;
        bool configured;
        bool otherName;  // installed as "/install non-interactive NAME other"
        bool showsConfigured;
    };
    // Text written to the display-name key in the cases that configure one.
    const std::string shown = "Quendro Application Server";
    const std::string base = name;
    // Three outcomes: the configured text is shown; installed under another name, the service name
    // is shown although a display name is configured; with nothing configured, the service name is
    // shown.
    for (const Case& c : {Case{"configured", true, false, true}, Case{"under another name", true, true, false},
                          Case{"not configured", false, false, false}}) {
        SCOPED_TRACE(c.what);
        // Reset each round because the other-name case changes name, and the fixture's queries and
        // clean-up go by it.
        name = base;
        std::vector<std::pair<int32_t, std::string>> keys;
        if (c.configured) keys.push_back({ServiceDisplayName, shown});
        packService(keys);
        if (c.otherName) name = base + " other";
        ProcessResult r = command(c.otherName ? L"/install non-interactive " + widen(name) : std::wstring(L"/install"));
        ASSERT_EQ(r.exitCode, 0u) << describe(r);
        std::string expected = c.showsConfigured ? shown : name;
        EXPECT_EQ(config().displayName, expected);
        char value[512];
        DWORD size = sizeof value;
        // Reads the registry value directly, so the test checks what the SCM stored as well as
        // what config() reports.
        std::string key = "System\\CurrentControlSet\\Services\\" + name;
        ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "DisplayName", RRF_RT_REG_SZ, nullptr, value, &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(std::string(value), expected);
        // The unique_ptr closes the manager handle at the end of each iteration, before the
        // service is uninstalled.
        std::unique_ptr<SC_HANDLE__, decltype(&CloseServiceHandle)> manager(
            OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT), &CloseServiceHandle);
        char keyName[512];
        DWORD keySize = sizeof keyName;
        // Maps the display name back to a key name, proving the shown text leads to exactly this
        // service and no other.
        ASSERT_TRUE(GetServiceKeyNameA(manager.get(), expected.c_str(), keyName, &keySize));
        EXPECT_EQ(std::string(keyName), name);
        // The other-name case must also name the service on /uninstall, since plain /uninstall
        // addresses the base name.
        EXPECT_EQ(out(command(c.otherName ? L"/uninstall " + widen(name) : std::wstring(L"/uninstall"))),
                  "Service is already stopped.\nUninstalled service '" + name + "'.\n");
    }
}

TEST_F(ServiceTest, DescriptionAndDependenciesReadBack) {
    // The description is given as UTF-8 and must come back as the matching UTF-16 text, including
    // the em dash and the umlaut; the dependency list has empty items and padded names.
    packService({{ServiceDependencies, ",Tcpip,, Dhcp ,,"}}, {{MessageServiceDescription, "Quendro order server \xE2\x80\x94 f\xC3\xBCr Kunden"}});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    EXPECT_EQ(description(), L"Quendro order server \u2014 f\u00fcr Kunden");
    // Wine's CreateServiceA stores only the first name of the list it is given.
    EXPECT_EQ(dependencies(), (std::vector<std::string>{"Tcpip"}));
}

// Checks the splitting through a driver program rather than the SCM, which keeps only the first
// name. Commas separate items, empty items are dropped and blanks around a name stay: ",Tcpip,,
// Dhcp ,," gives "[Tcpip][ Dhcp ]". A key of only commas gives an empty list, while an empty key
// gives "none".
TEST_F(ServiceTest, TheDependencyListDropsEmptyItemsAndKeepsBlanks) {
    const std::pair<const char*, const char*> cases[] = {
        {",Tcpip,, Dhcp ,,", "[Tcpip][ Dhcp ]"},
        {"Tcpip", "[Tcpip]"},
        {",,,", ""},
        {"", "none"},
    };
    for (const auto& [key, expected] : cases) {
        std::wstring driver = packDriver(L"service_driver", makeBlock({{ServiceDependencies, key}}));
        EXPECT_EQ(driverResults(run(driver, L"dependencies"))["list"], expected) << key;
    }
}

TEST_F(ServiceTest, WithoutDescriptionOrDependenciesNoneIsRegistered) {
    // Empty values register no description and no dependencies at all.
    packService({{ServiceDependencies, ""}}, {{MessageServiceDescription, ""}});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    EXPECT_EQ(description(), L"");
    EXPECT_TRUE(dependencies().empty());
}

TEST_F(ServiceTest, AnOverlongDescriptionIsCutAtACharacterBoundary) {
    // 5,998 characters, then a character outside the BMP: its two halves would straddle
    // the 5,999-character limit.
    std::string text(5998, 'd');
    // Those four UTF-8 bytes become two UTF-16 units at positions 5,999 and 6,000. Keeping 5,999
    // units would leave half a pair, so the cut falls back to 5,998 and the text after it is
    // dropped too.
    text += "\xF0\x9F\x98\x80 and more";
    packService({}, {{MessageServiceDescription, text}});
    ProcessResult r = command(L"/install");
    EXPECT_EQ(r.exitCode, 0u) << describe(r);
    std::wstring stored = description();
    EXPECT_EQ(stored, std::wstring(5998, L'd'));
    // The launcher logs the cut together with the length it kept.
    EXPECT_TRUE(contains(logText(1), "service description cut to 5998 characters")) << logText(1);
}

TEST_F(ServiceTest, ReinstallStopsARunningServiceAndReplacesAStoppedOne) {
    packService({mainSteps(serviceChildSteps)});
    ASSERT_TRUE(startRunning());

    // Installing over a running service stops it first, so the stop lines come before the install
    // line and the exit code is still 0.
    ProcessResult overRunning = command(L"/install");
    EXPECT_EQ(overRunning.exitCode, 0u);
    EXPECT_EQ(out(overRunning),
              "Stopping service '" + name + "'.\nService stopped\nInstalled service '" + name + "'.\n");
    EXPECT_TRUE(waitForNoProcesses());

    // A second install with another command word over the now stopped service replaces it without
    // error.
    ProcessResult overStopped = command(L"/install-demand");
    EXPECT_EQ(overStopped.exitCode, 0u);
    EXPECT_EQ(out(overStopped), "Service is already stopped.\nInstalled service '" + name + "'.\n");
}

// A service of the same name that runs another program is not this launcher's to
// replace: /install names that program and leaves the service as it was.
TEST_F(ServiceTest, InstallRefusesAndKeepsAServiceOfTheSameNameThatRunsAnotherProgram) {
    packService({mainSteps(serviceChildSteps)});
    // exe is pointed at a system program only while createServiceDirectly registers a service of
    // this name with an argument, then restored, so /install compares its own path against a
    // foreign one.
    std::wstring ours = exe;
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    exe = std::wstring(system) + L"\\notepad.exe";
    ASSERT_TRUE(createServiceDirectly(L" --keep")) << GetLastError();
    exe = ours;
    ServiceConfig before = config();
    ASSERT_TRUE(before.found);
    ProcessResult r = command(L"/install");
    EXPECT_EQ(r.exitCode, 1u) << r.out;
    // The refusal names the other program's path without its " --keep" argument and exits 1.
    EXPECT_EQ(plainText(r.out), "Service '" + name + "' belongs to another program: " + narrow(system) + "\\notepad.exe\n");
    ServiceConfig after = config();
    ASSERT_TRUE(after.found) << "the other program's service was deleted";
    // Path, start type and type all match what was there before the refused install.
    EXPECT_EQ(after.binaryPath, before.binaryPath);
    EXPECT_EQ(after.startType, before.startType);
    EXPECT_EQ(after.type, before.type);
}

// Wine gives a folder of mode 777 an access list that lets Everyone write, as a folder
// any user may change has on Windows: the service would run what such a user put there.
TEST_F(ServiceTest, InstallRefusesAFolderThatUsersMayWriteUnlessTheAdministratorAllowsIt) {
    packService({mainSteps(serviceChildSteps)});
    // The folder that holds the launcher, the one whose access the install checks.
    std::wstring folder = exe.substr(0, exe.find_last_of(L'\\'));
    std::string unix = unixPath(folder);
    // The mode is changed from the host shell because Wine derives the access list from it. "$0"
    // is the first argument after the script; the marker file shows the shell has finished, since
    // the start call may return before that.
    ASSERT_TRUE(startLinuxProgram("/bin/sh", {"-c", "chmod 777 \"$0\" && touch \"$0/mode.done\"", unix}));
    ASSERT_TRUE(waitForPath(folder + L"\\mode.done"));
    ProcessResult refused = command(L"/install");
    EXPECT_EQ(refused.exitCode, 1u) << refused.out;
    EXPECT_TRUE(contains(plainText(refused.out),
                         "users may write " + narrow(folder) + ": they could replace what the service runs\n"))
        << refused.out;
    // A refused install registers nothing.
    EXPECT_FALSE(config().found) << "installed although refused";

    // With the option the install goes ahead but still prints the warning; the option must not
    // become part of the service name, as checked on 556.
    ProcessResult allowed = command(L"/install /allow-unsafe-folders");
    EXPECT_EQ(allowed.exitCode, 0u) << allowed.out;
    EXPECT_TRUE(contains(plainText(allowed.out), "users may write " + narrow(folder))) << allowed.out;
    ServiceConfig installed = config();
    EXPECT_TRUE(installed.found);
    EXPECT_EQ(installed.displayName, name) << "the option became part of the name";
    // Restores the mode and waits for the marker to vanish, so later runs in the same folder are
    // not refused.
    startLinuxProgram("/bin/sh", {"-c", "chmod 755 \"$0\" && rm \"$0/mode.done\"", unix});
    waitForPath(folder + L"\\mode.done", false);
}

// /install-and-start does not wait for the start: the output ends after "Starting service" with no
// "Service started" line, and the exit code is the start's.
TEST_F(ServiceTest, InstallAndStartEndsWithTheStartsCode) {
    packService({mainSteps(serviceChildSteps)});
    ProcessResult r = command(L"/install-and-start");
    EXPECT_EQ(r.exitCode, 0u) << describe(r);
    EXPECT_EQ(out(r), "Installed service '" + name + "'.\nStarting service '" + name + "'.\n");
    EXPECT_TRUE(waitForMain());
    EXPECT_EQ(command(L"/stop").exitCode, 0u);
}

// --- Commands on services in the wrong state ----------------------------------------

TEST_F(ServiceTest, CommandsOnAServiceThatIsNotInstalled) {
    packService();
    // Each command on a missing service exits 1 with a short message and nothing on stderr; only
    // /start adds the SCM's error, 1060, the code for a service that does not exist.
    const std::pair<const wchar_t*, std::pair<DWORD, std::string>> cases[] = {
        {L"/status", {1, "Could not get status.\n"}},
        {L"/stop", {1, "Could not stop service.\n"}},
        {L"/start", {1, "Could not start service. Error code: 1060\n"}},
        {L"/uninstall", {1, "Could not delete service.\n"}},
    };
    for (const auto& [arguments, expected] : cases) {
        ProcessResult r = command(arguments);
        EXPECT_EQ(r.exitCode, expected.first) << narrow(arguments);
        EXPECT_EQ(out(r), expected.second) << narrow(arguments);
        EXPECT_EQ(r.err, "") << narrow(arguments);
    }
}

TEST_F(ServiceTest, StatusOfARunningAutomaticServiceSaysSo) {
    packService({mainSteps(serviceChildSteps)});
    // Installed automatic, so the status gets an extra "Auto-start." line between the state and
    // the account.
    ASSERT_TRUE(startRunning(L"/install-auto"));
    ProcessResult r = command(L"/status");
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(statusHead(out(r)), "Running.\nAuto-start.\nAccount: LocalSystem\n");
}

// --- The service process and its child ----------------------------------------------

TEST_F(ServiceTest, TheChildRunsTheApplicationAsAService) {
    packService({mainSteps(std::string("prop:tarvo.isService;") + serviceChildSteps)});
    ASSERT_TRUE(startRunning());
    jvmtrace::Trace t = readTrace();
    std::vector<std::string> options = t.options();
    // -Xrs tells the JVM not to install its own console signal handling, which a service child
    // relies on to outlive console events.
    EXPECT_NE(std::find(options.begin(), options.end(), "-Xrs"), options.end());
    EXPECT_NE(std::find(options.begin(), options.end(), "-Dtarvo.isService=true"), options.end());
    EXPECT_EQ(std::find(options.begin(), options.end(), "-Dzandorium.noRedir=true"), options.end());
    // The service name is the child's first argument, so it reaches main after the
    // five launcher settings.
    std::vector<std::string> args = t.mainArgs();
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[5], name);
    EXPECT_EQ(command(L"/stop").exitCode, 0u);
}

TEST_F(ServiceTest, StartArgumentsReachMainAfterTheServiceName) {
    packService({mainSteps(serviceChildSteps)});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    // Arguments given through the SCM follow the service name, both in main and on the child's
    // command line, before the restart marker.
    ProcessResult sc = runProcess(L"sc start \"" + widen(name) + L"\" a1 \"b 2\"");
    EXPECT_EQ(sc.exitCode, 0u) << describe(sc);
    ASSERT_TRUE(waitForMain()) << serviceLog();
    std::vector<std::string> args = readTrace().mainArgs();
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()), (std::vector<std::string>{name, "a1", "b 2"}));
    EXPECT_TRUE(hasLogLine(childLog(), "command line2 \"" + narrow(exe) + "\" \"" + name + "\" a1 \"b 2\" __zdr_restart"))
        << childLog();
    EXPECT_EQ(command(L"/stop").exitCode, 0u);
}

TEST_F(ServiceTest, ArgumentsOfTheRegisteredProgramComeBeforeTheStartArguments) {
    packService({mainSteps(serviceChildSteps)});
    // The registered path carries arguments of its own; they land between the service name and the
    // start argument "s1".
    ASSERT_TRUE(createServiceDirectly(L" extra \"x y\"")) << GetLastError();
    ASSERT_TRUE(startDirectly({"s1"})) << GetLastError();
    ASSERT_TRUE(waitForMain()) << serviceLog();
    std::vector<std::string> args = readTrace().mainArgs();
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
              (std::vector<std::string>{name, "extra", "x y", "s1"}));
    EXPECT_EQ(command(L"/stop").exitCode, 0u);
}

TEST_F(ServiceTest, AnApostropheInTheInstallPathAndQuotesInStartArgumentsReachTheApplication) {
    // Before, the child split such a path at the apostrophe, missed its restart word
    // and asked for a service dispatcher: the service stopped without the application.
    CreateDirectoryW((dir / L"O'Brien's Apps").c_str(), nullptr);
    // Moves the launcher into a folder whose name has apostrophes and a blank, so the child's
    // command line must quote the path.
    exe = dir / (L"O'Brien's Apps\\" + widen(name) + L".exe");
    packService({mainSteps(serviceChildSteps)});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    // An apostrophe, embedded double quotes, a trailing backslash and a backslash before a quote:
    // under the usual Windows argument rules each must be escaped so that it comes back unchanged
    // as one argument.
    const std::vector<std::string> words{"it's", "say \"hi\" 'there'", "C:\\dir with blank\\", "a\\\"b"};
    ASSERT_TRUE(startDirectly(words)) << GetLastError();
    ASSERT_TRUE(waitForMain()) << serviceLog() << childLog();
    std::vector<std::string> args = readTrace().mainArgs();
    std::vector<std::string> expected{name};
    expected.insert(expected.end(), words.begin(), words.end());
    // Guards the begin() + 5 below against a short argument list.
    ASSERT_GE(args.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()), expected);
    EXPECT_EQ(command(L"/stop").exitCode, 0u);
}

// A value under the priority key, named after the service, removed again at the end.
class PriorityValue {
public:
    // Creates or opens the priority key under HKLM and writes a value named after the service,
    // with the given registry type and raw bytes.
    PriorityValue(const std::string& service, DWORD type, const std::string& bytes) : service_(service) {
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle_, nullptr);
        RegSetValueExA(handle_, service.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
    }
    // Removes only the value, leaving the key in place for later cases.
    ~PriorityValue() {
        RegDeleteValueA(handle_, service_.c_str());
        RegCloseKey(handle_);
    }
    // Copying is deleted because a copy would delete the value and close the handle a second time.
    PriorityValue(const PriorityValue&) = delete;
    PriorityValue& operator=(const PriorityValue&) = delete;

private:
    static constexpr const char* key = "SOFTWARE\\korvel-software\\tarvo\\priority";
    std::string service_;
    HKEY handle_ = nullptr;
};

// Little-endian bytes of value, low byte first, cut to the given count: le(0x4000, 4) gives the
// bytes 00 40 00 00.
std::string le(uint64_t value, size_t bytes) {
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return s;
}

TEST_F(ServiceTest, TheChildsPriorityComesFromAFourByteRegistryValue) {
    struct Case {
        const char* what;
        DWORD type;
        std::string bytes;
        const char* line;  // nullptr: no priority line, normal priority
    };
    // Only a four-byte value counts, as DWORD or as binary; an eight-byte value is ignored. The
    // log shows the value in decimal: 0x4000 is 16384, 0x8000 is 32768.
    const Case cases[] = {
        {"below normal as DWORD", REG_DWORD, le(0x4000, 4), "using priority 16384"},
        {"above normal as 4 binary bytes", REG_BINARY, le(0x8000, 4), "using priority 32768"},
        {"eight bytes are ignored", REG_QWORD, le(0x4000, 8), nullptr},
        {"no value", REG_NONE, "", nullptr},
    };
    packService({mainSteps(serviceChildSteps)});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    for (const Case& c : cases) {
        // Held in a unique_ptr so the value is removed at the end of each case, before the next
        // one writes its own.
        std::unique_ptr<PriorityValue> value;
        if (c.type != REG_NONE) value = std::make_unique<PriorityValue>(name, c.type, c.bytes);
        ASSERT_EQ(command(L"/start").exitCode, 0u) << c.what;
        ASSERT_TRUE(waitForState(SERVICE_RUNNING)) << c.what;
        ASSERT_TRUE(waitForMain()) << c.what;
        EXPECT_EQ(command(L"/stop").exitCode, 0u) << c.what;
        ASSERT_TRUE(waitForNoProcesses()) << c.what;
        std::string log = serviceLog();
        // The leading newline matches the phrase only at the start of a log line; the no-value
        // cases require that no such line exists at all.
        bool hasLine = contains(log, "\nusing priority ");
        if (c.line)
            EXPECT_TRUE(hasLogLine(log, c.line)) << c.what << "\n" << log;
        else
            EXPECT_FALSE(hasLine) << c.what << "\n" << log;
        // Trace and logs are cleared so the next case's waitForMain and log checks see only its
        // own run.
        DeleteFileW(trace().c_str());
        clearLogs();
    }
}

struct ChildEnd {
    const char* what;
    std::string steps;
    bool stopRequest;
    int exitCode;
    bool stoppedReported;
};

TEST_F(ServiceTest, TheChildsEndDecidesWhetherTheServiceReportsStopped) {
    // An unrequested exit 1 leaves the service process ending without a stopped report, while main
    // returning with 0, or any exit after a stop request including a 1.5 s slow one, is reported
    // stopped.
    const ChildEnd cases[] = {
        {"main returns, exit 0", "print:done", false, 0, true},
        {"System.exit(1) without a request", "exit:1", false, 1, false},
        {"exit 3 after the stop request", "servicestop:3", true, 3, true},
        {"slow stop, 1.5 s", "servicestop:0,1500", true, 0, true},
    };
    for (const ChildEnd& c : cases) {
        packService({mainSteps(c.steps)});
        ASSERT_EQ(command(L"/install").exitCode, 0u) << c.what;
        ASSERT_EQ(command(L"/start").exitCode, 0u) << c.what;
        ASSERT_TRUE(waitForMain()) << c.what;
        // Only the cases that wait for the stop line get /stop; the others end on their own.
        if (c.stopRequest) {
            ProcessResult stop = command(L"/stop");
            EXPECT_EQ(out(stop), "Stopping service '" + name + "'.\nService stopped\n") << c.what;
        }
        EXPECT_TRUE(waitForNoProcesses()) << c.what;
        std::string log = serviceLog();
        EXPECT_TRUE(hasLogLine(log, "process terminated with exit code " + std::to_string(c.exitCode)))
            << c.what << "\n" << log;
        EXPECT_EQ(hasLogLine(log, "service stopped set"), c.stoppedReported) << c.what << "\n" << log;
        if (c.stoppedReported) {
            EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_STOPPED)) << c.what;
            // The win32 exit code is 0 even when the child exited with 3 after the stop request.
            EXPECT_EQ(query().win32ExitCode, 0u) << c.what;
        } else {
            // Wine keeps showing the dead process as running; the witness is that the
            // service process ended without a report.
            EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_RUNNING)) << c.what;
        }
        ASSERT_EQ(command(L"/uninstall").exitCode, 0u) << c.what;
        DeleteFileW(trace().c_str());
        clearLogs();
    }
}

TEST_F(ServiceTest, AStopThatOutlastsTheWaitHintIsReportedAsAnErrorAfterFiftySeconds) {
    // The child takes 70 s to stop after its stop line, well past the 50,000 ms wait hint.
    packService({mainSteps("servicestop:0,70000")});
    ASSERT_TRUE(startRunning());
    DWORD begin = GetTickCount();
    ProcessOptions slow;
    // Long enough for /stop to give up after about 50 s on its own instead of being cut off by
    // run's time limit.
    slow.timeoutMs = 90000;
    ProcessResult stop = run(exe, L"/stop", slow);
    DWORD took = GetTickCount() - begin;
    EXPECT_EQ(stop.exitCode, 0u) << describe(stop);
    EXPECT_EQ(out(stop), "Stopping service '" + name + "'.\nError while stopping service\n");
    // The wait hint counts from the request; the checkpoint never moves on a stop.
    EXPECT_GE(took, 50000u);
    EXPECT_LT(took, 53000u);
    // After /stop gives up, the child is still stopping, so the service is still stop-pending.
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_STOP_PENDING));
}

TEST_F(ServiceTest, FiftyMegabytesOfOutputAreDrainedAndTheChildEndsNormally) {
    // 50,000,000 bytes must be read by the service's output thread as they come; otherwise the
    // child would block on a full pipe and never end. The wait allows 120 s.
    packService({mainSteps("output:50000000")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ASSERT_EQ(command(L"/start").exitCode, 0u);
    ASSERT_TRUE(waitForState(SERVICE_STOPPED, 120000)) << serviceLog();
    EXPECT_TRUE(waitForNoProcesses());
    EXPECT_EQ(readTrace().records("output").size(), 1u);
    std::string log = serviceLog();
    EXPECT_TRUE(hasLogLine(log, "consuming output done")) << log;
    EXPECT_TRUE(hasLogLine(log, "process terminated with exit code 0")) << log;
    EXPECT_TRUE(hasLogLine(log, "service stopped set")) << log;
}

TEST_F(ServiceTest, KillingTheServiceProcessEndsTheChild) {
    // The child sleeps ten minutes, so it ends within the test only if the service process's death
    // ends it.
    packService({mainSteps("sleep:600000")});
    ASSERT_TRUE(startRunning());
    DWORD pid = query().processId;
    ASSERT_EQ(processes().size(), 2u);
    // Only the service process is killed (no /t), so the child's end must follow from that death
    // within 15 s.
    ProcessResult kill = runProcess(L"taskkill /f /pid " + std::to_wstring(pid));
    EXPECT_EQ(kill.exitCode, 0u) << describe(kill);
    EXPECT_TRUE(waitForNoProcesses(15000)) << processes().size();
}

TEST_F(ServiceTest, ShutdownAdvancesTheCheckpointAndALaterRequestFindsThePipeClosed) {
    // Packs with the service_launcher driver, which lets signalService send this process control
    // requests named by the prefix and its process id; the child takes 3 s to stop.
    packService({mainSteps("servicestop:0,3000")}, {}, driverPath(L"service_launcher"));
    ASSERT_TRUE(startRunning());
    DWORD pid = query().processId;
    // A shutdown control: the service turns stop-pending with checkpoint 1 and the 50000 ms hint
    // while the child takes its 3 s.
    signalService(L"tarvo-test-shutdown-", pid);
    ASSERT_TRUE(waitForState(SERVICE_STOP_PENDING, 5000));
    ServiceState pending = query();
    EXPECT_EQ(pending.checkPoint, 1u);
    EXPECT_EQ(pending.waitHint, 50000u);
    // A stop arriving after the shutdown already sent the stop line.
    signalService(L"tarvo-test-stop-", pid);
    ASSERT_TRUE(waitForState(SERVICE_STOPPED));
    EXPECT_TRUE(waitForNoProcesses());
    expectOneStopLine();
    std::string log = serviceLog();
    std::vector<std::string> lines = logLines(log);
    std::vector<std::string> requests;
    for (const std::string& line : lines)
        if (line.rfind("control handler request", 0) == 0 || line.rfind("sending shutdown", 0) == 0 ||
            line.rfind("error code", 0) == 0 || line == "shutdown sent")
            requests.push_back(line);
    // Shutdown is control 5 and sends the stop line. The later stop, control 1, tries again, finds
    // the pipe already closed with error 6, the invalid-handle code, and still logs "shutdown
    // sent".
    EXPECT_EQ(requests, (std::vector<std::string>{"control handler request 5", "sending shutdown1 0", "shutdown sent",
                                                  "control handler request 1", "sending shutdown1 0",
                                                  "sending shutdown failed", "error code 6", "shutdown sent"}))
        << log;
    EXPECT_TRUE(hasLogLine(log, "service stopped set")) << log;
}

TEST_F(ServiceTest, AStopDuringTheChildsStartIsKeptAndDeliveredOnceItRuns) {
    packService({mainSteps(serviceChildSteps)}, {}, driverPath(L"service_launcher"));
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    // The stop lands between the running report and the child's start only when it wins
    // the race against CreateProcess; a few tries make that sure.
    std::string log;
    // Up to eight tries until one lands in the window; each try starts with fresh logs and trace.
    for (int attempt = 0; attempt < 8 && !hasLogLine(log, "stop request kept until the child runs"); ++attempt) {
        clearLogs();
        DeleteFileW(trace().c_str());
        // The start runs on its own thread, so the main thread can poll for the running report at
        // the same time.
        std::thread starter([this] { startDirectly(); });
        DWORD begin = GetTickCount();
        // Polls without sleeping to catch the running report as early as possible; it gives up
        // after 20 s.
        for (ServiceState s = query(); GetTickCount() - begin < 20000; s = query()) {
            if (s.state == SERVICE_RUNNING && s.processId) {
                signalService(L"tarvo-test-stop-", s.processId);
                break;
            }
        }
        starter.join();
        // Whether or not the stop won the race, every try must end stopped with no processes left.
        ASSERT_TRUE(waitForState(SERVICE_STOPPED)) << serviceLog();
        ASSERT_TRUE(waitForNoProcesses());
        log = serviceLog();
    }
    ASSERT_TRUE(hasLogLine(log, "stop request kept until the child runs")) << log;
    // Kept stop-pending through the child's start, then delivered to the child.
    std::vector<std::string> lines = logLines(log);
    auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    // The stop is kept before the child's handler is registered and reaches the child only after
    // it runs, before its exit.
    EXPECT_LT(at("stop request kept until the child runs"), at("registering ConsoleCtrlHandler")) << log;
    EXPECT_LT(at("sending shutdown1 0"), at("process terminated with exit code 0")) << log;
    EXPECT_FALSE(contains(log, "SetServiceStatus")) << log;
    EXPECT_TRUE(hasLogLine(log, "service stopped set")) << log;
    expectOneStopLine();
}

// --- Failures where nobody can answer a message box ----------------------------------

TEST_F(ServiceTest, ADamagedBlockReportsTheServiceStoppedInsteadOfHanging) {
    // A bare launcher with no configuration block, registered directly with the SCM.
    writeFile(exe, readFile(launcherPath()));  // no configuration block at all
    ASSERT_TRUE(createServiceDirectly()) << GetLastError();
    // Wine answers the start with 1053 once the process has ended; without the report
    // the process would wait on a message box and the service never leave its start.
    startDirectly();
    // The start returns an error, but the service must still reach stopped within 8 s.
    ASSERT_TRUE(waitForState(SERVICE_STOPPED, 8000)) << query().state;
    ServiceState stopped = query();
    EXPECT_EQ(stopped.win32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    // The launcher's service-specific code for this failure is 1.
    EXPECT_EQ(stopped.serviceExitCode, 1u);
    EXPECT_TRUE(waitForNoProcesses());
    // allLogs searches every log, since the error need not land in the service log.
    EXPECT_TRUE(contains(allLogs(), "Internal Error: readInt")) << allLogs();
}

TEST_F(ServiceTest, TheChildOfAGuiLauncherWritesItsFatalErrorInsteadOfShowingIt) {
    // A GUI launcher type with a JVM search that finds nothing: the child must write the
    // configured message to its log and exit 1 instead of waiting on a message box.
    packService({{LauncherType, "1"}, {JvmSearchSequence, "Bnowhere"}}, {{MessageNoJvm, "No Java runtime found here."}});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ASSERT_EQ(command(L"/start").exitCode, 0u);
    EXPECT_TRUE(waitForNoProcesses(30000)) << "a child waiting on a message box";
    std::string child = childLog();
    EXPECT_TRUE(contains(child, "No Java runtime found here.")) << child;
    EXPECT_TRUE(hasLogLine(serviceLog(), "process terminated with exit code 1")) << serviceLog();
}

TEST_F(ServiceTest, OverlongStartArgumentsAreRefusedWithAStoppedReport) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* line;
    };
    // One argument over 5,999 characters, or arguments each within that limit whose command line
    // passes 11,999 characters (5,000 + 5,000 + 3,000 is already 13,000). Both end stopped with
    // service code 5000 before main runs.
    const Case cases[] = {
        {"one argument of 6,000 characters", {std::string(6000, 'a')}, "start argument longer than 5999 characters refused"},
        {"a command line beyond 11,999 characters",
         {std::string(5000, 'a'), std::string(5000, 'b'), std::string(3000, 'c')},
         "child command line of "},
    };
    packService({mainSteps(serviceChildSteps)});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    for (const Case& c : cases) {
        // The SCM accepts the start; the refusal comes from the service process afterwards.
        ASSERT_TRUE(startDirectly(c.arguments)) << c.what << " " << GetLastError();
        ASSERT_TRUE(waitForState(SERVICE_STOPPED, 10000)) << c.what;
        ServiceState stopped = query();
        EXPECT_EQ(stopped.win32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR)) << c.what;
        EXPECT_EQ(stopped.serviceExitCode, 5000u) << c.what;
        EXPECT_TRUE(waitForNoProcesses()) << c.what;
        EXPECT_TRUE(contains(serviceLog(), c.line)) << c.what << "\n" << serviceLog();
        EXPECT_TRUE(readTrace().records("main").empty()) << c.what;
        // Only the logs are cleared; the trace stays empty because main never ran.
        clearLogs();
    }
}

}  // namespace
}  // namespace tarvo::test

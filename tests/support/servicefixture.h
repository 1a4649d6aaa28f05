// A fixture for tests of the Windows service: a launcher packed under a service name
// of its own, run through Wine's real Service Control Manager. The SCM's query
// functions, the registry, the process list, the stand-in JVM's trace and the
// diagnostic logs of the service process and its child are the witnesses. Every
// service a test registers is removed at its end, also when the test fails.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "javahome.h"
#include "jvmtrace.h"
#include "launcherfixture.h"

namespace tarvo::test {

struct ServiceState {
    DWORD state = 0;  // 0 when the status could not be read
    DWORD processId = 0;
    DWORD win32ExitCode = 0;
    DWORD serviceExitCode = 0;
    DWORD checkPoint = 0;
    DWORD waitHint = 0;
    DWORD controlsAccepted = 0;
};

struct ServiceConfig {
    bool found = false;
    DWORD type = 0;
    DWORD startType = 0;
    DWORD errorControl = 0;
    std::string binaryPath;
    std::string displayName;
    std::string account;  // the service's start name
};

struct ProcessEntry {
    DWORD id = 0;
    DWORD parentId = 0;
};

class ServiceTest : public LauncherTest {
protected:
    ServiceTest();
    ~ServiceTest() override;

    // The Java home the service's child finds (key 128); its jvm.dll traces to trace().
    std::wstring javaHome();
    std::wstring trace() const { return dir / L"trace.txt"; }
    jvmtrace::Trace readTrace() const { return jvmtrace::readTrace(trace()); }

    // /start's output for an application that was not ready within service.start-timeout,
    // with where to look next.
    std::string notReadyInTime() const;

    // Packs the launcher (or `source`) as `exe` with key 101 = name, key 128 naming
    // javaHome(), and `keys` and `messages` after them (a later record wins).
    std::wstring packService(const std::vector<std::pair<int32_t, std::string>>& keys = {},
                             const std::vector<std::pair<int32_t, std::string>>& messages = {},
                             const std::wstring& source = {});
    // A JVM option that makes the stand-in's main run these steps (key 123).
    static std::pair<int32_t, std::string> mainSteps(const std::string& steps);

    // Runs the packed launcher with a command word (and whatever follows it).
    ProcessResult command(const std::wstring& arguments, const ProcessOptions& options = {});
    // Runs a command; `log` gets the diagnostic log of that run alone.
    ProcessResult logged(const std::wstring& arguments, std::string& log, const ProcessOptions& options = {});
    // Installs with `installCommand`, starts, and waits until the child runs main.
    ::testing::AssertionResult startRunning(const wchar_t* installCommand = L"/install");

    ServiceState query() const;
    ServiceConfig config() const;
    std::wstring description() const;
    // DependOnService of the service's registry key; Wine's query API returns none.
    std::vector<std::string> dependencies() const;
    // ObjectName of the service's registry key: the account it runs under.
    std::string objectName() const;
    // The pre-shutdown time the query returns in milliseconds; -1 when the query fails.
    long long preshutdownTimeout() const;
    // Polls until the service reports `state`; false after `timeoutMs`.
    bool waitForState(DWORD state, DWORD timeoutMs = 30000) const;
    // Polls until the trace shows main with all its arguments, so the child runs the
    // application.
    bool waitForMain(DWORD timeoutMs = 30000) const;
    // How many children ran main so far.
    size_t mainRuns() const { return readTrace().records("main").size(); }
    // Polls `done` every 50 ms; false when it is still false after `timeoutMs`.
    bool waitFor(const std::function<bool()>& done, DWORD timeoutMs = 30000) const;
    // Polls until `runs` children have run main; `sawOtherState` tells whether the SCM
    // meanwhile showed the service in another state than running.
    bool waitForRunsWhileRunning(size_t runs, bool& sawOtherState, DWORD timeoutMs = 30000) const;
    // Polls until the service process's log has a line that starts with `prefix`.
    bool waitForLogLine(const std::string& prefix, DWORD timeoutMs = 30000) const;

    // Straight through the SCM, for what the launcher's own commands cannot do.
    // Registers the quoted exe followed by `arguments` as the program.
    bool createServiceDirectly(const std::wstring& arguments = {}) const;
    bool startDirectly(const std::vector<std::string>& arguments = {}) const;
    bool sendControl(DWORD control) const;

    // Processes of the packed executable (the service process and its child).
    std::vector<ProcessEntry> processes() const;
    bool waitForNoProcesses(DWORD timeoutMs = 20000) const;
    // The child read one stop line, "0" and a line feed, and then the end of its input.
    void expectOneStopLine() const;

    // The diagnostic logs of the service process and of its child: the services' log
    // files that name this test's service.
    std::string serviceLog() const;
    std::string childLog() const;
    // Every log of the packed executable, however far it got.
    std::string allLogs() const;
    void clearLogs() const;

    // Lines that Wine's Service Control Manager and the services it starts wrote to
    // standard error since the test began (scripts/with-wine names the file in
    // TARVO_SCM_STDERR). Wine stores no Event Log events; its ReportEventW writes each
    // string of an error event there as "err:eventlog:ReportEventW L"..."", of a
    // warning as "warn:eventlog:...", as far as the debug channels let them through.
    std::vector<std::string> serviceManagerErrors() const;

    std::string name;    // unique per test, with a blank
    std::wstring exe;    // in a folder whose name has a blank
    std::wstring home;

private:
    std::vector<std::wstring> logFiles(const std::string& mark) const;
    std::wstring scmErrorFile;
    size_t scmErrorsBefore = 0;
    void removeService();
};

// What /status says first: its state, automatic start and account lines (the lines
// before "Display name:").
std::string statusHead(const std::string& report);
// One line of a diagnostic log file without its ERROR: prefix, for exact comparisons.
std::vector<std::string> logLines(const std::string& log);
bool hasLogLine(const std::string& log, const std::string& line);
// The lines of a diagnostic log (without ERROR: prefixes) that begin with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& log, const std::string& prefix);
// Wine never delivers the system shutdown or the pre-shutdown notice (and refuses both
// from a client), so the service_launcher copy of the launcher, whose control handler a
// test thread hands the control, stands in for the SCM's delivery: this sets its event
// `event` + `pid` ("tarvo-test-shutdown-", "tarvo-test-stop-", "tarvo-test-preshutdown-").
// The reports, the pipe and the child are real.
void signalService(const std::wstring& event, DWORD pid);
// The strings of the events Wine's ReportEventW wrote (serviceManagerErrors()), in
// order, each with its level: "err 3" for an error event's string "3", "warn 1" for a
// warning's.
std::vector<std::string> events(const std::vector<std::string>& lines);

}  // namespace tarvo::test

#include "servicefixture.h"
#include "configkeys.h"

#include <tlhelp32.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tarvo::test {

namespace {

std::string uniqueName() {
    static std::atomic<int> counter{0};
    return "tarvo svc " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount() % 100000) +
           "-" + std::to_string(++counter);
}

class Sc {
public:
    explicit Sc(SC_HANDLE h) : h_(h) {}
    ~Sc() {
        if (h_) CloseServiceHandle(h_);
    }
    Sc(const Sc&) = delete;
    Sc& operator=(const Sc&) = delete;
    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    SC_HANDLE h_;
};

std::wstring serviceTempDir() {
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, path);
    std::wstring dir(path, n);
    if (!dir.empty() && dir.back() == L'\\') dir.pop_back();
    return dir;
}

std::string lowerName(const std::wstring& file) {
    size_t slash = file.find_last_of(L"\\/");
    return lowerAscii(narrow(slash == std::wstring::npos ? file : file.substr(slash + 1)));
}

}  // namespace

std::vector<std::string> logLines(const std::string& log) {
    std::vector<std::string> lines;
    for (std::string line : splitLines(log)) {
        if (line.rfind("ERROR: ", 0) == 0) line.erase(0, 7);
        lines.push_back(line);
    }
    return lines;
}

bool hasLogLine(const std::string& log, const std::string& line) {
    for (const std::string& l : logLines(log))
        if (l == line) return true;
    return false;
}

std::vector<std::string> linesStartingWith(const std::string& log, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : logLines(log))
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

void signalService(const std::wstring& event, DWORD pid) {
    HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, (event + std::to_wstring(pid)).c_str());
    ASSERT_NE(h, nullptr) << GetLastError();
    SetEvent(h);
    CloseHandle(h);
}

std::vector<std::string> events(const std::vector<std::string>& lines) {
    std::vector<std::string> strings;
    for (const std::string& line : lines) {
        for (const char* level : {"err", "warn"}) {
            const std::string mark = std::string(level) + ":eventlog:ReportEventW L\"";
            size_t at = line.find(mark);
            if (at == std::string::npos) continue;
            std::string rest = line.substr(at + mark.size());
            strings.push_back(level + (" " + rest.substr(0, rest.rfind('"'))));
        }
    }
    return strings;
}

ServiceTest::ServiceTest() : name(uniqueName()) {
    CreateDirectoryW((dir / L"Program Files").c_str(), nullptr);
    exe = dir / (L"Program Files\\" + widen(name) + L".exe");
    if (const char* unixPath = std::getenv("TARVO_SCM_STDERR")) {
        scmErrorFile = L"Z:" + widen(unixPath);
        for (wchar_t& c : scmErrorFile)
            if (c == L'/') c = L'\\';
        scmErrorsBefore = readFile(scmErrorFile).size();
    }
}

std::vector<std::string> ServiceTest::serviceManagerErrors() const {
    if (scmErrorFile.empty()) return {};
    std::string text = readFile(scmErrorFile);
    return splitLines(plainText(text.size() > scmErrorsBefore ? text.substr(scmErrorsBefore) : std::string()));
}

ServiceTest::~ServiceTest() {
    removeService();
    clearLogs();
}

void ServiceTest::clearLogs() const {
    for (const std::wstring& file : logFiles("")) DeleteFileW(file.c_str());
}

bool ServiceTest::createServiceDirectly(const std::wstring& arguments) const {
    Sc manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    std::string program = "\"" + narrow(exe) + "\"" + narrow(arguments);
    Sc service(manager ? CreateServiceA(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                        program.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)
                       : nullptr);
    return static_cast<bool>(service);
}

bool ServiceTest::startDirectly(const std::vector<std::string>& arguments) const {
    Sc manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    Sc service(manager ? OpenServiceA(manager.get(), name.c_str(), SERVICE_START) : nullptr);
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    return service && StartServiceA(service.get(), static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data());
}

bool ServiceTest::sendControl(DWORD control) const {
    Sc manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    Sc service(manager ? OpenServiceA(manager.get(), name.c_str(), SERVICE_ALL_ACCESS) : nullptr);
    SERVICE_STATUS status;
    return service && ControlService(service.get(), control, &status);
}

void ServiceTest::removeService() {
    Sc manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return;
    Sc service(OpenServiceA(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (service) {
        SERVICE_STATUS status;
        if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) waitForState(SERVICE_STOPPED, 15000);
        DeleteService(service.get());
    }
    // Whatever still runs of this test's executable (a service that hangs, a child that
    // outlived its parent) must not hold the test folder.
    for (const ProcessEntry& p : processes()) {
        HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.id);
        if (!h) continue;
        TerminateProcess(h, 1);
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
}

std::wstring ServiceTest::javaHome() {
    if (home.empty()) home = javahome::JavaHome::jre("1.8.0_202").traceTo(trace()).build(dir / L"jre");
    return home;
}

std::wstring ServiceTest::packService(const std::vector<std::pair<int32_t, std::string>>& keys,
                                      const std::vector<std::pair<int32_t, std::string>>& messages,
                                      const std::wstring& source) {
    pack::Block block;
    block.strings.push_back({ServiceName, name});
    block.strings.push_back({JvmSearchSequence, "B" + narrow(javaHome())});
    for (const auto& key : keys) block.strings.push_back(key);
    for (const auto& [key, text] : messages) block.messages.push_back({key, pack::utf8ToUtf16(text)});
    std::string error = packLauncherTo(exe, block, source);
    EXPECT_EQ(error, "");
    return exe;
}

std::pair<int32_t, std::string> ServiceTest::mainSteps(const std::string& steps) {
    return {VmOptions, "\"-Dstandin.main=" + steps + "\""};
}

ProcessResult ServiceTest::command(const std::wstring& arguments, const ProcessOptions& options) {
    return run(exe, arguments, options);
}

ProcessResult ServiceTest::logged(const std::wstring& arguments, std::string& log, const ProcessOptions& options) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((tmpDir() + L"\\zdr_nlog_*.log").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do DeleteFileW((tmpDir() + L"\\" + entry.cFileName).c_str());
        while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    ProcessResult r = command(arguments, options);
    log = logText(1);
    return r;
}

::testing::AssertionResult ServiceTest::startRunning(const wchar_t* installCommand) {
    ProcessResult install = command(installCommand);
    if (install.exitCode != 0) return ::testing::AssertionFailure() << "install: " << install.out << install.err;
    ProcessResult start = command(L"/start");
    if (start.exitCode != 0) return ::testing::AssertionFailure() << "start: " << start.out << start.err;
    if (!waitForMain()) return ::testing::AssertionFailure() << "no main\n" << serviceLog() << childLog();
    return ::testing::AssertionSuccess();
}

ServiceState ServiceTest::query() const {
    ServiceState result;
    Sc manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    Sc service(manager ? OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS_PROCESS status;
    DWORD needed = 0;
    if (!service || !QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                          sizeof status, &needed))
        return result;
    result.state = status.dwCurrentState;
    result.processId = status.dwProcessId;
    result.win32ExitCode = status.dwWin32ExitCode;
    result.serviceExitCode = status.dwServiceSpecificExitCode;
    result.checkPoint = status.dwCheckPoint;
    result.waitHint = status.dwWaitHint;
    result.controlsAccepted = status.dwControlsAccepted;
    return result;
}

ServiceConfig ServiceTest::config() const {
    ServiceConfig result;
    Sc manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    Sc service(manager ? OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG) : nullptr);
    if (!service) return result;
    DWORD needed = 0;
    QueryServiceConfigA(service.get(), nullptr, 0, &needed);
    std::vector<DWORD> storage(needed / sizeof(DWORD) + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(storage.data());
    if (!QueryServiceConfigA(service.get(), config, static_cast<DWORD>(storage.size() * sizeof(DWORD)), &needed))
        return result;
    result.found = true;
    result.type = config->dwServiceType;
    result.startType = config->dwStartType;
    result.errorControl = config->dwErrorControl;
    result.binaryPath = config->lpBinaryPathName ? config->lpBinaryPathName : "";
    result.displayName = config->lpDisplayName ? config->lpDisplayName : "";
    result.account = config->lpServiceStartName ? config->lpServiceStartName : "";
    return result;
}

std::wstring ServiceTest::description() const {
    Sc manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    Sc service(manager ? OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG) : nullptr);
    if (!service) return L"<no service>";
    DWORD needed = 0;
    QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
    std::vector<DWORD> storage(needed / sizeof(DWORD) + 2);
    auto* record = reinterpret_cast<SERVICE_DESCRIPTIONW*>(storage.data());
    if (!QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, reinterpret_cast<BYTE*>(record),
                              static_cast<DWORD>(storage.size() * sizeof(DWORD)), &needed))
        return L"<query failed>";
    return record->lpDescription ? record->lpDescription : L"";
}

std::vector<std::string> ServiceTest::dependencies() const {
    std::string key = "System\\CurrentControlSet\\Services\\" + name;
    char buffer[8192];
    DWORD size = sizeof buffer;
    std::vector<std::string> names;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "DependOnService", RRF_RT_REG_MULTI_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS)
        return names;
    for (const char* p = buffer; p < buffer + size && *p; p += std::strlen(p) + 1) names.emplace_back(p);
    return names;
}

std::string ServiceTest::objectName() const {
    std::string key = "System\\CurrentControlSet\\Services\\" + name;
    char buffer[1024];
    DWORD size = sizeof buffer;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "ObjectName", RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return "<none>";
    return buffer;
}

long long ServiceTest::preshutdownTimeout() const {
    Sc manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    Sc service(manager ? OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG) : nullptr);
    SERVICE_PRESHUTDOWN_INFO info{};
    DWORD needed = 0;
    if (!service || !QueryServiceConfig2W(service.get(), SERVICE_CONFIG_PRESHUTDOWN_INFO,
                                          reinterpret_cast<BYTE*>(&info), sizeof info, &needed))
        return -1;
    return info.dwPreshutdownTimeout;
}

bool ServiceTest::waitForState(DWORD state, DWORD timeoutMs) const {
    DWORD begin = GetTickCount();
    for (;;) {
        if (query().state == state) return true;
        if (GetTickCount() - begin > timeoutMs) return false;
        Sleep(100);
    }
}

bool ServiceTest::waitForMain(DWORD timeoutMs) const {
    DWORD begin = GetTickCount();
    for (;;) {
        // main's record comes first, its arguments one record each after it.
        jvmtrace::Trace t = readTrace();
        std::vector<jvmtrace::Record> mains = t.records("main");
        if (!mains.empty() && t.records("main-arg").size() >= std::strtoul(mains[0].get("count").c_str(), nullptr, 10))
            return true;
        if (GetTickCount() - begin > timeoutMs) return false;
        Sleep(100);
    }
}

std::vector<ProcessEntry> ServiceTest::processes() const {
    std::vector<ProcessEntry> found;
    std::string exeName = lowerName(exe);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (lowerName(entry.szExeFile) == exeName) found.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    CloseHandle(snapshot);
    return found;
}

void ServiceTest::expectOneStopLine() const {
    std::vector<jvmtrace::Record> stops = readTrace().records("service-stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].get("read"), "0\n");
    EXPECT_EQ(stops[0].get("then"), "eof");
}

bool ServiceTest::waitFor(const std::function<bool()>& done, DWORD timeoutMs) const {
    DWORD begin = GetTickCount();
    while (!done()) {
        if (GetTickCount() - begin > timeoutMs) return false;
        Sleep(50);
    }
    return true;
}

bool ServiceTest::waitForRunsWhileRunning(size_t runs, bool& sawOtherState, DWORD timeoutMs) const {
    sawOtherState = false;
    return waitFor(
        [&] {
            if (query().state != SERVICE_RUNNING) sawOtherState = true;
            return mainRuns() == runs;
        },
        timeoutMs);
}

bool ServiceTest::waitForLogLine(const std::string& prefix, DWORD timeoutMs) const {
    return waitFor([&] { return !linesStartingWith(serviceLog(), prefix).empty(); }, timeoutMs);
}

bool ServiceTest::waitForNoProcesses(DWORD timeoutMs) const {
    DWORD begin = GetTickCount();
    for (;;) {
        if (processes().empty()) return true;
        if (GetTickCount() - begin > timeoutMs) return false;
        Sleep(100);
    }
}

std::vector<std::wstring> ServiceTest::logFiles(const std::string& mark) const {
    std::vector<std::wstring> files;
    std::wstring folder = serviceTempDir();
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\zdr_nlog_*.log").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return files;
    std::string started = "Started executable " + narrow(exe) + " at ";
    do {
        std::wstring file = folder + L"\\" + entry.cFileName;
        std::string text = plainText(readFile(file));
        if (text.rfind(started, 0) == 0 && contains(text, mark)) files.push_back(file);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return files;
}

std::string ServiceTest::serviceLog() const {
    std::string text;
    for (const std::wstring& file : logFiles("\nservice main\n")) text += plainText(readFile(file));
    return text;
}

std::string ServiceTest::allLogs() const {
    std::string text;
    for (const std::wstring& file : logFiles("")) text += plainText(readFile(file));
    return text;
}

std::string ServiceTest::childLog() const {
    std::string text;
    for (const std::wstring& file : logFiles(" __zdr_restart\n")) text += plainText(readFile(file));
    return text;
}

std::string ServiceTest::notReadyInTime() const {
    return "Starting service '" + name +
           "'.\nService did not start. Service-specific exit code: 5002: the application was not ready within "
           "service.start-timeout\nWhere to look next:\n  the Event Log: the Application log, source '" +
           name + "'\n  " + name + ".exe /check: what a start does on this machine, step by step\n";
}

std::string statusHead(const std::string& report) {
    size_t end = report.find("Display name: ");
    return end == std::string::npos ? report : report.substr(0, end);
}

}  // namespace tarvo::test

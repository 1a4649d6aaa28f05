// Measures what the launcher adds on top of the JVM, each figure beside its floor, in
// one Wine prefix: start-up against a minimal loader (floor.exe), the diagnostic log on
// against off, the start with many registered runtimes, archives and option lines
// against the plain start, the Java executable probes of a warm start and the delay
// between the service child's end and /stop reporting the service stopped.
//
// The launcher works with the Java paths it searches in lower case. Windows looks names
// up without regard to case; Wine, on a case-sensitive Linux file system, looks up a
// name whose case differs from the disk's by reading its folder, at every access. The
// bench therefore works in a folder whose path is in lower case (under C:\, not in the
// prefix's "Temp"), and measures the start-up once more with the Java home in a folder
// named in mixed case, to show that cost of Wine's.
//
//   tarvo_bench.exe <result.json> [--smoke]
//
// Timings are wall-clock milliseconds from CreateProcessW to the end of the process
// (QueryPerformanceCounter), the sides run interleaved (A B A B ...) after warm-up runs.
// It writes the raw samples; scripts/bench turns them into the table. Exit code 1 when
// a figure could not be measured (a run failed twice, the floor did not match the
// launcher), never because a figure missed its goal.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "configkeys.h"
#include "javahome.h"
#include "jvmtrace.h"
#include "launcherfixture.h"
#include "testutil.h"
#include "winjvmhome.h"

namespace tarvo::bench {
namespace {

using javahome::JavaHome;
using test::narrow;
using test::quoteArgument;
using test::widen;

using Environment = std::map<std::wstring, std::wstring>;
constexpr DWORD settleMs = 100;
using Samples = std::vector<double>;

struct Settings {
    int warmups;
    int runs;
    int stopRounds;
};

double nowMs() {
    static const double ticksPerMs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / ticksPerMs;
}

void fail(const std::string& what) { throw std::runtime_error(what); }

HANDLE nulHandle() {
    static HANDLE nul = [] {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
    }();
    return nul;
}

// One process start of a figure's side: the command line and the changes to the
// bench's own environment (an empty value removes a variable).
struct Start {
    std::wstring commandLine;
    Environment env;
};

// Runs the process to its end with its input and output on NUL; the wall-clock time in
// milliseconds, negative when it could not start or did not end with 0.
double timedRunOnce(const Start& start) {
    std::vector<wchar_t> env = test::environmentBlock(start.env);  // built before the clock starts
    std::wstring line = start.commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nulHandle();
    PROCESS_INFORMATION process{};
    double begin = nowMs();
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr,
                        &startup, &process))
        return -1;
    DWORD waited = WaitForSingleObject(process.hProcess, 60000);
    double end = nowMs();
    DWORD code = 1;
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return waited == WAIT_OBJECT_0 && code == 0 ? end - begin : -1;
}

// Under load Wine now and then ends a fresh process before it runs; such a run is
// repeated once, and said so, before the figure counts as not measurable.
double timedRun(const Start& start) {
    double ms = timedRunOnce(start);
    if (ms >= 0) return ms;
    std::fprintf(stderr, "bench: run failed, once more: %s\n", narrow(start.commandLine).c_str());
    ms = timedRunOnce(start);
    if (ms < 0) fail("run failed twice: " + narrow(start.commandLine));
    return ms;
}

struct Side {
    std::string name;
    Start start;
    std::function<void()> prepare;  // before each of its runs, outside the clock
};

class Bench {
public:
    Bench(const Settings& settings, const std::wstring& out) : settings_(settings), out_(out) {}

    void run() {
        setUp();
        startup();
        probes();
        logCost();
        scaleRegistry();
        scaleClassPath();
        scaleVmOptions();
        stopLatency();
        hotspot();
        write();
    }

private:
    std::wstring path(const std::wstring& name) const { return work_ / name; }

    // The environment of every run: private temporary folder, nothing recorded, no log,
    // no Java home from the environment.
    Environment baseEnv() const {
        return {{L"TMP", path(L"tmp")},         {L"TEMP", path(L"tmp")},        {L"TARVO_LOG", L""},
                {L"ZANDORIUM_LOG", L""},        {L"STANDIN_TRACE", L""},        {L"STANDIN_PROBE_LOG", L""},
                {L"TARVO_JAVA_HOME", L""},      {L"ZANDORIUM_JAVA_HOME", L""}, {L"LOCALAPPDATA", path(L"appdata")}};
    }

    // A launcher packed into its own folder: wrapper flavor, main class, search
    // sequence, and the extra keys.
    std::wstring launcher(const std::wstring& folder, const std::string& searchSequence,
                          const std::vector<std::pair<int32_t, std::string>>& keys = {}) {
        CreateDirectoryW(path(folder).c_str(), nullptr);
        pack::Block block;
        block.strings = {{Flavor, "t"}, {ServiceName, "tarvo bench"}, {MainClass, "com.example.bench.Main"}, {JvmSearchSequence, searchSequence}};
        for (const auto& key : keys) block.strings.push_back(key);
        std::wstring exe = path(folder + L"\\app.exe");
        std::string error = test::packLauncherTo(exe, block);
        if (!error.empty()) fail("cannot pack " + narrow(exe) + ": " + error);
        return exe;
    }

    Start runOf(const std::wstring& exe) const { return {quoteArgument(exe) + L" /run alpha beta", baseEnv()}; }

    void clearTmp() const {
        test::removeTree(path(L"tmp"));
        CreateDirectoryW(path(L"tmp").c_str(), nullptr);
    }

    // The sides' runs, interleaved, after warm-up runs of each; one list per side.
    std::vector<Samples> interleaved(const std::vector<Side>& sides) {
        std::vector<Samples> samples(sides.size());
        for (int round = 0; round < settings_.warmups + settings_.runs; ++round)
            for (size_t i = 0; i < sides.size(); ++i) {
                clearTmp();
                if (sides[i].prepare) sides[i].prepare();
                // Wine finishes a process's end after its handle is signalled; a start
                // right behind it pays for that, so every run gets a quiet moment first.
                Sleep(settleMs);
                double ms = timedRun(sides[i].start);
                if (round >= settings_.warmups) samples[i].push_back(ms);
            }
        return samples;
    }

    void record(const std::string& figure, const std::vector<Side>& sides, const std::vector<Samples>& samples) {
        std::string json = "\"" + figure + "\": {";
        for (size_t i = 0; i < sides.size(); ++i) {
            json += (i ? ", \"" : "\"") + sides[i].name + "\": [";
            for (size_t j = 0; j < samples[i].size(); ++j) {
                char number[32];
                std::snprintf(number, sizeof number, "%s%.3f", j ? ", " : "", samples[i][j]);
                json += number;
            }
            json += "]";
        }
        timings_.push_back(json + "}");
        std::fprintf(stderr, "bench: %s measured\n", figure.c_str());
    }

    void measure(const std::string& figure, const std::vector<Side>& sides) {
        record(figure, sides, interleaved(sides));
    }

    void setUp() {
        CreateDirectoryW(path(L"tmp").c_str(), nullptr);
        home_ = JavaHome::jre("1.8.0_202").build(path(L"jre"));
        if (home_.empty()) fail("cannot build the Java home");
        plain_ = launcher(L"plain", "B" + narrow(home_));
    }

    // The floor gets exactly the options and main arguments that the launcher handed the
    // JVM, read from the stand-in's trace of a launcher run; a trace of the floor's own
    // run must show the same. It loads jvm.dll from the Java home as it is on the disk.
    Start floorOf(const std::wstring& exe, const std::wstring& home, const std::string& name) {
        Start traced = runOf(exe);
        std::wstring launcherTracePath = path(widen(name) + L"-launcher-trace.txt");
        traced.env[L"STANDIN_TRACE"] = launcherTracePath;
        timedRun(traced);
        jvmtrace::Trace launcherTrace = jvmtrace::readTrace(launcherTracePath);
        std::vector<std::string> options = launcherTrace.options();
        std::vector<std::string> arguments = launcherTrace.mainArgs();
        if (!launcherTrace.destroyed() || arguments.empty()) fail("the launcher's run did not reach main");
        options_ = options.size();

        std::wstring floorArguments = quoteArgument(home + L"\\bin\\server\\jvm.dll") + L" " +
                                      widen(launcherTrace.mainClass()) + L" " + std::to_wstring(options.size());
        for (const std::string& option : options) floorArguments += L" " + quoteArgument(widen(option));
        for (const std::string& argument : arguments) floorArguments += L" " + quoteArgument(widen(argument));
        Start floor{quoteArgument(besideRunner(L"floor.exe")) + L" " + floorArguments, baseEnv()};

        Start floorTraced = floor;
        std::wstring floorTracePath = path(widen(name) + L"-floor-trace.txt");
        floorTraced.env[L"STANDIN_TRACE"] = floorTracePath;
        timedRun(floorTraced);
        jvmtrace::Trace floorTrace = jvmtrace::readTrace(floorTracePath);
        if (floorTrace.options() != options || floorTrace.mainArgs() != arguments ||
            floorTrace.mainClass() != launcherTrace.mainClass() || !floorTrace.destroyed())
            fail("the floor did not hand the JVM what the launcher handed it");
        return floor;
    }

    void startup() {
        Start floor = floorOf(plain_, home_, "startup");
        measure("startup", {{"launcher", runOf(plain_), {}}, {"floor", floor, {}}});

        std::wstring mixedHome = JavaHome::jre("1.8.0_202").build(path(L"Java Runtime"));
        if (mixedHome.empty()) fail("cannot build the Java home in the mixed-case folder");
        std::wstring mixed = launcher(L"mixed", "B" + narrow(mixedHome));
        Start mixedFloor = floorOf(mixed, mixedHome, "mixed");
        measure("startupMixedCase", {{"launcher", runOf(mixed), {}}, {"floor", mixedFloor, {}}});
    }

    static std::wstring besideRunner(const std::wstring& name) {
        wchar_t self[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring dir(self, n);
        return dir.substr(0, dir.find_last_of(L'\\')) + L"\\" + name;
    }

    // java.exe runs of a warm start, of the start after the selected java.exe changed,
    // and of the start after that.
    void probes() {
        std::wstring log = path(L"probes.txt");
        Start start = runOf(plain_);
        start.env[L"STANDIN_PROBE_LOG"] = log;
        auto count = [&] {
            DeleteFileW(log.c_str());
            timedRun(start);
            return jvmtrace::readProbeLog(log).count("java.exe");
        };
        timedRun(start);  // the version cache is warm from here on
        probes_.push_back(count());
        std::wstring java = home_ + L"\\bin\\java.exe";
        HANDLE file = CreateFileW(java.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        FILETIME written;
        if (file == INVALID_HANDLE_VALUE || !GetFileTime(file, nullptr, nullptr, &written)) fail("cannot read java.exe's time");
        ULARGE_INTEGER time;
        time.LowPart = written.dwLowDateTime;
        time.HighPart = written.dwHighDateTime;
        time.QuadPart += 10ull * 10000000ull;  // ten seconds later
        written.dwLowDateTime = time.LowPart;
        written.dwHighDateTime = time.HighPart;
        bool touched = SetFileTime(file, nullptr, nullptr, &written);
        CloseHandle(file);
        if (!touched) fail("cannot change java.exe's time");
        probes_.push_back(count());
        probes_.push_back(count());
    }

    void logCost() {
        Start on = runOf(plain_);
        on.env[L"TARVO_LOG"] = L"yes";
        measure("log", {{"off", runOf(plain_), {}}, {"on", on, {}}});
    }

    // Each scale figure: the plain start, the start with half the items and with all.
    void scale(const std::string& figure, int items, const Start& half, const Start& full,
               std::function<void(int)> prepare = {}) {
        std::function<void()> halfPrepare, fullPrepare;
        if (prepare) {
            halfPrepare = [=] { prepare(items / 2); };
            fullPrepare = [=] { prepare(items); };
        }
        measure(figure, {{"plain", runOf(plain_), {}}, {"half", half, halfPrepare}, {"full", full, fullPrepare}});
        scaleItems_.push_back("\"" + figure + "\": [" + std::to_string(items / 2) + ", " + std::to_string(items) + "]");
    }

    // Registered runtimes: the one that works sorts first, so that it is tried last; the
    // others were left behind by runtimes that are gone (their homes do not exist).
    void scaleRegistry() {
        const wchar_t* key = L"SOFTWARE\\JavaSoft\\Java Runtime Environment";
        HKEY root;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr) != ERROR_SUCCESS)
            fail("cannot create the JavaSoft registry key");
        auto setHome = [&](const std::wstring& name, const std::wstring& javaHome) {
            HKEY sub;
            if (RegCreateKeyExW(root, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) != ERROR_SUCCESS)
                fail("cannot register a runtime");
            RegSetValueExW(sub, L"JavaHome", 0, REG_SZ, reinterpret_cast<const BYTE*>(javaHome.c_str()),
                           static_cast<DWORD>((javaHome.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(sub);
        };
        auto stale = [](int i) { return L"1.8.0_" + std::to_wstring(100 + i); };
        const int items = 50;
        setHome(L"1.8.0_0", home_);
        int registered = 1;
        auto prepare = [&](int count) {
            for (; registered < count; ++registered) setHome(stale(registered), path(L"gone\\jre" + std::to_wstring(registered)));
            for (; registered > count; --registered) RegDeleteKeyW(root, stale(registered - 1).c_str());
        };
        Start start = runOf(launcher(L"registry", "Y"));
        try {
            scale("registry", items, start, start, prepare);
        } catch (...) {
            prepare(1);
            RegDeleteKeyW(root, L"1.8.0_0");
            RegCloseKey(root);
            throw;
        }
        prepare(1);
        RegDeleteKeyW(root, L"1.8.0_0");
        RegCloseKey(root);
    }

    void scaleClassPath() {
        const int items = 500;
        auto scanned = [&](int count) {
            std::wstring dir = path(L"jars" + std::to_wstring(count));
            CreateDirectoryW(dir.c_str(), nullptr);
            for (int i = 0; i < count; ++i)
                if (!test::writeFile(dir + L"\\library-" + std::to_wstring(1000 + i) + L".jar", "PK\x05\x06"))
                    fail("cannot write the archives");
            return runOf(launcher(L"classpath" + std::to_wstring(count), "B" + narrow(home_), {{ClassPath, "S1" + narrow(dir)}}));
        };
        scale("classpath", items, scanned(items / 2), scanned(items));
    }

    void scaleVmOptions() {
        const int items = 2000;
        auto withFile = [&](int count) {
            std::wstring folder = L"vmoptions" + std::to_wstring(count);
            std::wstring exe = launcher(folder, "B" + narrow(home_));
            std::string lines = "# options of the bench\r\n";
            for (int i = 0; i < count; ++i) {
                std::string n = std::to_string(10000 + i);
                lines += "-Dbench.option" + n + "=value of option " + n + "\r\n";
            }
            if (!test::writeFile(path(folder + L"\\app.vmoptions"), lines)) fail("cannot write the options file");
            return runOf(exe);
        };
        scale("vmoptions", items, withFile(items / 2), withFile(items));
    }

    // ---- the service ----

    struct Service {
        std::string name;
        SC_HANDLE manager = nullptr;
        SC_HANDLE handle = nullptr;
        ~Service() {
            if (handle) CloseServiceHandle(handle);
            if (manager) CloseServiceHandle(manager);
        }
        SERVICE_STATUS_PROCESS status() const {
            SERVICE_STATUS_PROCESS s{};
            DWORD needed = 0;
            if (!QueryServiceStatusEx(handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &needed))
                s.dwCurrentState = 0;
            return s;
        }
    };

    static bool waitFor(const std::function<bool()>& done, DWORD timeoutMs) {
        DWORD begin = GetTickCount();
        while (!done()) {
            if (GetTickCount() - begin > timeoutMs) return false;
            Sleep(20);
        }
        return true;
    }

    // The service's child: the process of `exe` started by the service process.
    static HANDLE openChild(DWORD servicePid) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        HANDLE child = nullptr;
        for (BOOL more = Process32FirstW(snapshot, &entry); more && !child; more = Process32NextW(snapshot, &entry))
            if (entry.th32ParentProcessID == servicePid && entry.th32ProcessID != servicePid)
                child = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
        CloseHandle(snapshot);
        return child;
    }

    // Runs /stop; the time at which "Service stopped" reached its output, and the output.
    static double stopCommand(const std::wstring& exe, std::string& output) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read, write;
        if (!CreatePipe(&read, &write, &inherit, 0)) fail("cannot create a pipe");
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = startup.hStdError = nulHandle();
        startup.hStdOutput = write;
        PROCESS_INFORMATION process{};
        std::wstring line = quoteArgument(exe) + L" /stop";
        BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        CloseHandle(write);
        if (!started) {
            CloseHandle(read);
            fail("cannot run /stop");
        }
        double stopped = -1;
        char buffer[512];
        DWORD got = 0;
        while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            output.append(buffer, got);
            if (stopped < 0 && output.find("Service stopped\r\n") != std::string::npos) stopped = nowMs();
        }
        WaitForSingleObject(process.hProcess, 60000);
        CloseHandle(read);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        return stopped;
    }

    // From the service child's end (it ends at once on the stop line) to /stop printing
    // "Service stopped", once per round: start, wait for main, stop.
    void stopLatency() {
        std::wstring trace = path(L"service-trace.txt");
        std::wstring serviceHome = JavaHome::jre("1.8.0_202").traceTo(trace).build(path(L"service jre"));
        Service service;
        service.name = "tarvo bench " + std::to_string(GetCurrentProcessId());
        CreateDirectoryW(path(L"service").c_str(), nullptr);
        std::wstring exe = path(L"service\\" + widen(service.name) + L".exe");
        pack::Block block;
        block.strings = {{Flavor, "t"},
                         {ServiceName, service.name},
                         {MainClass, "com.example.bench.Main"},
                         {JvmSearchSequence, "B" + narrow(serviceHome)},
                         {VmOptions, "-Dstandin.main=servicestop:0"},
                         // A health check, for the service process's memory: its thread
                         // and socket library. Nothing answers; within its grace time
                         // (60 s) that restarts nothing.
                         {HealthTcp, "127.0.0.1:9"}};
        std::string error = test::packLauncherTo(exe, block);
        if (!error.empty()) fail("cannot pack the service: " + error);
        test::ProcessResult installed = test::runProcess(quoteArgument(exe) + L" /install-demand");
        if (installed.exitCode != 0) fail("cannot install the service: " + installed.out);
        service.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        service.handle = service.manager ? OpenServiceA(service.manager, service.name.c_str(), SERVICE_QUERY_STATUS) : nullptr;
        Service floor;
        floor.name = "tarvo bench floor " + std::to_string(GetCurrentProcessId());
        try {
            if (!service.handle) fail("cannot open the installed service");
            installFloorService(floor);
            for (int round = 0; round < settings_.stopRounds; ++round) {
                stops_.push_back(stopRound(service, exe, trace));
                floorPrivate_.push_back(floorPrivateBytes(floor));
            }
        } catch (...) {
            test::runProcess(quoteArgument(exe) + L" /uninstall");
            if (floor.handle) DeleteService(floor.handle);
            throw;
        }
        test::runProcess(quoteArgument(exe) + L" /uninstall");
        DeleteService(floor.handle);
        std::fprintf(stderr, "bench: stop and the service process's memory measured\n");
    }

    // Asks the service to stop and waits for its process's end.
    static void stopAndWait(SC_HANDLE service, DWORD pid, DWORD timeoutMs) {
        SERVICE_STATUS status;
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (process) {
            WaitForSingleObject(process, timeoutMs);
            CloseHandle(process);
        }
    }

    void installFloorService(Service& floor) const {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager) fail("cannot open the service manager for the floor service");
        std::string program = narrow(quoteArgument(besideRunner(L"servicefloor.exe")));
        floor.manager = manager;
        floor.handle = CreateServiceA(manager, floor.name.c_str(), floor.name.c_str(),
                                      SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP | DELETE,
                                      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                      program.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!floor.handle) fail("cannot install the floor service: error " + std::to_string(GetLastError()));
    }

    // Starts the floor service, reads its private bytes once it runs, stops it.
    double floorPrivateBytes(const Service& floor) const {
        if (!StartServiceA(floor.handle, 0, nullptr)) fail("cannot start the floor service");
        if (!waitFor([&] { return floor.status().dwCurrentState == SERVICE_RUNNING; }, 30000))
            fail("the floor service did not run");
        Sleep(settleMs);
        DWORD pid = floor.status().dwProcessId;
        double bytes = test::privateBytes(pid);
        stopAndWait(floor.handle, pid, 30000);
        if (bytes < 0) fail("the floor service's private bytes cannot be read");
        return bytes;
    }

    double stopRound(const Service& service, const std::wstring& exe, const std::wstring& trace) {
        DeleteFileW(trace.c_str());
        test::ProcessResult started = test::runProcess(quoteArgument(exe) + L" /start");
        if (started.exitCode != 0) fail("cannot start the service: " + started.out);
        bool running = waitFor([&] { return service.status().dwCurrentState == SERVICE_RUNNING; }, 30000) &&
                       waitFor([&] { return !jvmtrace::readTrace(trace).records("main").empty(); }, 30000);
        if (!running)
            fail("the service's child did not reach main (service state " +
                 std::to_string(service.status().dwCurrentState) + ", /start said: " + started.out + ")");
        DWORD servicePid = service.status().dwProcessId;
        HANDLE child = openChild(servicePid);
        if (!child) fail("cannot find the service's child");
        Sleep(settleMs);
        double bytes = test::privateBytes(servicePid);
        if (bytes < 0) fail("the service process's private bytes cannot be read");
        servicePrivate_.push_back(bytes);
        double childEnd = -1;
        std::thread waiter([&] {
            if (WaitForSingleObject(child, 60000) == WAIT_OBJECT_0) childEnd = nowMs();
        });
        std::string output;
        double stopped = stopCommand(exe, output);
        waiter.join();
        CloseHandle(child);
        if (childEnd < 0) fail("the service's child did not end on the stop");
        if (stopped < 0) fail("/stop did not report the service stopped: " + output);
        HANDLE serviceProcess = OpenProcess(SYNCHRONIZE, FALSE, servicePid);
        if (serviceProcess) {
            WaitForSingleObject(serviceProcess, 30000);
            CloseHandle(serviceProcess);
        }
        return stopped - childEnd;
    }

    // ---- HotSpot for Windows ----

    // The launcher and the floor on Temurin 25 (dist/testsupport/winjvm/25), running the
    // winjvm tests' application, whose main returns at once; and the service's start
    // request to main. A first run probes java.exe and caches its version: the figures
    // are of warm starts, which probe nothing.
    void hotspot() {
        if (!test::hasWinJvmHome(25)) {
            std::fprintf(stderr, "bench: no HotSpot home in %s, its figures are left out\n",
                         narrow(test::winJvmHome(25)).c_str());
            return;
        }
        std::wstring home = test::winJvmHome(25);
        hotspotVersion_ = test::releaseVersion(home);
        std::wstring lib = path(L"hotspot lib");
        CreateDirectoryW(lib.c_str(), nullptr);
        for (const wchar_t* jar : {L"tarvo-runtime.jar", L"winjvm-testapp.jar"}) {
            std::wstring from = std::wstring(jar) == L"tarvo-runtime.jar" ? test::distDir() : windowsJarDir();
            if (!CopyFileW((from + L"\\" + jar).c_str(), (lib + L"\\" + jar).c_str(), FALSE))
                fail("cannot copy " + narrow(jar));
        }
        hotspotKeys_ = {{MainClass, "tarvo.winjvmtest.WinJvmApp"},
                        {ClassPath, "A1" + narrow(lib) + "\\tarvo-runtime.jar;A1" + narrow(lib) + "\\winjvm-testapp.jar;"}};
        std::wstring exe = launcher(L"hotspot", "B" + narrow(home), hotspotKeys_);
        timedRun(runOf(exe));
        if (test::cachedVersion(home + L"\\bin\\java.exe") != hotspotVersion_) fail("the probe cached no HotSpot version");
        Start floor = hotspotFloor(exe, home);
        measure("startupHotSpot", {{"launcher", runOf(exe), {}}, {"floor", floor, {}}});
        hotspotCache(L"hotspot cache", home, hotspotKeys_, floor, "startupHotSpotCache");
        std::wstring heavy = windowsJarDir(TARVO_BENCH_JARS_UNIX) + L"\\classheavy.jar";
        std::vector<std::pair<int32_t, std::string>> heavyKeys = {
            {MainClass, "tarvo.classheavy.ClassHeavy"},
            {ClassPath, "A1" + narrow(lib) + "\\tarvo-runtime.jar;A1" + narrow(heavy) + ";"}};
        std::wstring heavyExe = launcher(L"class heavy", "B" + narrow(home), heavyKeys);
        hotspotCache(L"class heavy cache", home, heavyKeys, hotspotFloor(heavyExe, home), "startupClassHeavyCache");
        hotspotServiceStart(home);
    }

    // The start-up cache (java.startup-cache = "auto") for one application: the second
    // start, which loads the cache, against the floor without a cache (`floor`) and
    // against the floor given the launcher's cache options by hand; and the first start,
    // which writes the cache as the JVM ends, with the cache removed before each run.
    void hotspotCache(const std::wstring& folder, const std::wstring& home,
                      std::vector<std::pair<int32_t, std::string>> keys, const Start& floor, const std::string& figure) {
        CreateDirectoryW(path(L"appdata").c_str(), nullptr);
        keys.push_back({StartupCache, "1"});
        std::wstring exe = launcher(folder, "B" + narrow(home), keys);
        timedRun(runOf(exe));  // writes the cache
        Start byHand = hotspotFloor(exe, home);
        if (byHand.commandLine.find(L"-XX:AOTCache=") == std::wstring::npos)
            fail("the launcher's second start on HotSpot loaded no cache: " + narrow(byHand.commandLine));
        std::wstring cacheFolder = path(L"appdata\\Tarvo\\startup-cache");
        auto removeCaches = [cacheFolder] { test::removeTree(cacheFolder); };
        measure(figure, {{"launcher", runOf(exe), {}}, {"floor", floor, {}}, {"floorCache", byHand, {}},
                         {"first", runOf(exe), removeCaches}});
    }

    static std::wstring windowsJarDir(const char* unixDir = TARVO_WINJVM_JARS_UNIX) {
        std::wstring dir = widen(unixDir);
        for (wchar_t& c : dir)
            if (c == L'/') c = L'\\';
        return L"Z:" + dir;
    }

    // The floor on HotSpot gets what the launcher's diagnostic log says it handed the
    // JVM: its option lines, the launcher class and main's arguments. Both must print the
    // same, the application's report of its arguments.
    Start hotspotFloor(const std::wstring& exe, const std::wstring& home) {
        clearTmp();
        Start logged = runOf(exe);
        logged.env[L"TARVO_LOG"] = L"yes";
        test::ProcessOptions options;
        options.env = logged.env;
        options.timeoutMs = 120000;
        test::ProcessResult launched = test::runProcess(logged.commandLine, options);
        std::string log = logText();
        std::vector<std::string> jvmOptions = logValues(log, "vmoption ");
        std::vector<std::string> arguments = logValues(log, "param ");
        std::vector<std::string> mainClass = logValues(log, "main class");
        if (launched.exitCode != 0 || jvmOptions.empty() || arguments.empty() || mainClass.size() != 1)
            fail("the launcher's run on HotSpot did not reach main: " + launched.err + log);
        hotspotOptions_ = jvmOptions.size();

        std::wstring line = quoteArgument(besideRunner(L"floor.exe")) + L" " +
                            quoteArgument(home + L"\\bin\\server\\jvm.dll") + L" " + widen(mainClass[0]) + L" " +
                            std::to_wstring(jvmOptions.size());
        for (const std::string& option : jvmOptions) line += L" " + quoteArgument(widen(option));
        for (const std::string& argument : arguments) line += L" " + quoteArgument(widen(argument));
        Start floor{line, baseEnv()};
        options.env = floor.env;
        test::ProcessResult floored = test::runProcess(floor.commandLine, options);
        if (floored.exitCode != 0 || floored.out != launched.out)
            fail("the floor on HotSpot did not run what the launcher ran:\n" + launched.out + "---\n" + floored.out +
                 floored.err);
        return floor;
    }

    // The diagnostic log of the last run in the private temporary folder.
    std::string logText() const {
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW(path(L"tmp\\zdr_nlog_*.log").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return {};
        FindClose(search);
        return test::readFile(path(L"tmp\\") + entry.cFileName);
    }

    // The values of the log lines "<prefix>N: value" (or "<prefix>: value"), in order.
    static std::vector<std::string> logValues(const std::string& log, const std::string& prefix) {
        std::vector<std::string> values;
        for (size_t at = 0; at < log.size();) {
            size_t end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            std::string line = log.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            at = end + 1;
            if (line.rfind(prefix, 0) != 0) continue;
            size_t colon = line.find(": ", prefix.size());
            if (colon == std::string::npos) continue;
            bool numbered = colon > prefix.size() &&
                            line.find_first_not_of("0123456789", prefix.size()) == colon;
            if (numbered || colon == prefix.size()) values.push_back(line.substr(colon + 2));
        }
        return values;
    }

    // From StartService to the first line of main in the service's child, once per round;
    // the service is stopped and its child gone before the next round.
    void hotspotServiceStart(const std::wstring& home) {
        Service service;
        service.name = "tarvo hotspot bench " + std::to_string(GetCurrentProcessId());
        CreateDirectoryW(path(L"hotspot service").c_str(), nullptr);
        std::wstring exe = path(L"hotspot service\\" + widen(service.name) + L".exe");
        std::wstring mark = path(L"hotspot service\\main-ran");
        pack::Block block;
        block.strings = {{Flavor, "t"}, {ServiceName, service.name}, {JvmSearchSequence, "B" + narrow(home)},
                         {VmOptions, "-Dapp.wait=true -Dapp.mark=\"" + narrow(mark) + "\""}};
        block.strings.insert(block.strings.end(), hotspotKeys_.begin(), hotspotKeys_.end());
        std::string error = test::packLauncherTo(exe, block);
        if (!error.empty()) fail("cannot pack the HotSpot service: " + error);
        test::ProcessResult installed = test::runProcess(quoteArgument(exe) + L" /install-demand");
        if (installed.exitCode != 0) fail("cannot install the HotSpot service: " + installed.out);
        service.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        service.handle = service.manager ? OpenServiceA(service.manager, service.name.c_str(),
                                                        SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP)
                                         : nullptr;
        try {
            if (!service.handle) fail("cannot open the installed HotSpot service");
            for (int round = 0; round < settings_.stopRounds; ++round) {
                DeleteFileW(mark.c_str());
                double begin = nowMs();
                if (!StartServiceA(service.handle, 0, nullptr)) fail("cannot start the HotSpot service");
                if (!waitFor([&] { return GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES; }, 120000))
                    fail("the HotSpot service's child did not reach main");
                serviceStarts_.push_back(nowMs() - begin);
                stopAndWait(service.handle, service.status().dwProcessId, 60000);
                if (!waitFor([&] { return service.status().dwCurrentState == SERVICE_STOPPED; }, 60000))
                    fail("the HotSpot service did not stop");
                Sleep(settleMs);
            }
        } catch (...) {
            test::runProcess(quoteArgument(exe) + L" /uninstall");
            throw;
        }
        test::runProcess(quoteArgument(exe) + L" /uninstall");
        std::fprintf(stderr, "bench: HotSpot service start measured\n");
    }

    static std::string numbers(const Samples& samples) {
        std::string json = "[";
        for (size_t i = 0; i < samples.size(); ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "%s%.0f", i ? ", " : "", samples[i]);
            json += number;
        }
        return json + "]";
    }

    void write() const {
        std::string json = "{\n  \"mode\": \"" + std::string(settings_.runs < 15 ? "smoke" : "full") + "\",\n";
        json += "  \"warmups\": " + std::to_string(settings_.warmups) + ",\n";
        json += "  \"runs\": " + std::to_string(settings_.runs) + ",\n";
        json += "  \"options\": " + std::to_string(options_) + ",\n";
        json += "  \"timings\": {\n";
        for (size_t i = 0; i < timings_.size(); ++i) json += "    " + timings_[i] + (i + 1 < timings_.size() ? ",\n" : "\n");
        json += "  },\n  \"items\": {";
        for (size_t i = 0; i < scaleItems_.size(); ++i) json += (i ? ", " : "") + scaleItems_[i];
        json += "},\n  \"probes\": {\"warm\": " + std::to_string(probes_[0]) + ", \"changed\": " +
                std::to_string(probes_[1]) + ", \"warmAgain\": " + std::to_string(probes_[2]) + "},\n";
        json += "  \"stop\": [";
        for (size_t i = 0; i < stops_.size(); ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "%s%.3f", i ? ", " : "", stops_[i]);
            json += number;
        }
        json += "],\n  \"servicePrivate\": {\"launcher\": " + numbers(servicePrivate_) + ", \"floor\": " +
                numbers(floorPrivate_) + "}";
        if (!hotspotVersion_.empty()) {
            json += ",\n  \"hotspot\": {\"version\": \"" + hotspotVersion_ + "\", \"options\": " +
                    std::to_string(hotspotOptions_) + ", \"serviceStart\": [";
            for (size_t i = 0; i < serviceStarts_.size(); ++i) {
                char number[32];
                std::snprintf(number, sizeof number, "%s%.3f", i ? ", " : "", serviceStarts_[i]);
                json += number;
            }
            json += "]}";
        }
        json += "\n}\n";
        if (!test::writeFile(out_, json)) fail("cannot write " + narrow(out_));
    }

    Settings settings_;
    std::wstring out_;
    test::TempDir work_{L"tarvo-bench", L"C:\\"};
    std::wstring home_;
    std::wstring plain_;
    size_t options_ = 0;
    std::vector<std::string> timings_;
    std::vector<std::string> scaleItems_;
    std::vector<size_t> probes_;
    Samples stops_;
    Samples servicePrivate_, floorPrivate_;
    std::vector<std::pair<int32_t, std::string>> hotspotKeys_;
    std::string hotspotVersion_;
    size_t hotspotOptions_ = 0;
    Samples serviceStarts_;
};

}  // namespace
}  // namespace tarvo::bench

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarvo_bench <result.json> [--smoke]\n");
        return 2;
    }
    bool smoke = argc > 2 && std::wstring(argv[2]) == L"--smoke";
    tarvo::bench::Settings settings = smoke ? tarvo::bench::Settings{1, 3, 1} : tarvo::bench::Settings{5, 61, 15};
    try {
        tarvo::bench::Bench(settings, argv[1]).run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

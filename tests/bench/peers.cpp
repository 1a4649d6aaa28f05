// Measures Tarvo beside other service wrappers running the same Java application as
// services of Wine's Service Control Manager, round by round, the wrappers interleaved
// (the first of a round moves on by one each round):
//
//   tarvo_bench_peers.exe <result.json> <rounds> <restart wait s> <peer>...
//   peer: label,service,jvm image,marker folder,port
//
// The jvm image names the service process's child that runs the JVM (java.exe for a
// wrapper that starts java.exe), or "-" when the service process hosts the JVM itself.
// The application writes the marker files "started" (first thing in main) and "hook"
// (its shutdown hook) with the time in microseconds since 1970 from the system clock,
// which this runner reads too. Per wrapper and round:
//   start    StartServiceW to the application's main
//   stop     ControlService(STOP) to the service reported STOPPED, the service process's
//            end and its exit code, and whether the hook file was there once every
//            process had ended
//   memory   private bytes of the service process and of the JVM's process, while the
//            application answers HTTP
//   restart  (after a second start) the JVM's process ended with TerminateProcess to the
//            next main, waiting at most <restart wait> seconds
// It writes the raw samples and every failure as text; scripts/bench-peers makes the
// table. Exit code 1 only when the arguments or the result file are unusable.
#include <winsock2.h>
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testutil.h"

namespace tarvo::bench {
namespace {

using test::narrow;
using test::widen;

struct Peer {
    std::string label;
    std::wstring service;
    std::wstring jvmImage;  // empty: the service process hosts the JVM
    std::wstring markers;
    int port = 0;
};

struct Samples {
    std::vector<std::optional<double>> start, stop, stopProcessEnd, restart;
    std::vector<bool> hook;
    std::vector<double> wrapperPrivate, jvmPrivate;
    std::vector<std::string> errors;
    std::vector<std::string> serviceExitCodes;  // of the service process after each stop
};

constexpr DWORD startWaitMs = 60000;
constexpr DWORD stopWaitMs = 60000;
constexpr DWORD pollMs = 2;

long long nowMicros() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    return static_cast<long long>((t.QuadPart - 116444736000000000ULL) / 10);
}

std::wstring markerPath(const Peer& peer, const wchar_t* name) { return peer.markers + L"\\" + name; }

std::optional<long long> readMarker(const Peer& peer, const wchar_t* name) {
    std::string text = test::readFile(markerPath(peer, name));
    char* end = nullptr;
    long long micros = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end) return std::nullopt;
    return micros;
}

void clearMarkers(const Peer& peer) {
    DeleteFileW(markerPath(peer, L"started").c_str());
    DeleteFileW(markerPath(peer, L"hook").c_str());
}

// The marker's time once it appears, nothing when it does not within the wait.
std::optional<long long> waitMarker(const Peer& peer, const wchar_t* name, DWORD waitMs) {
    DWORD begin = GetTickCount();
    while (GetTickCount() - begin < waitMs) {
        if (auto t = readMarker(peer, name)) return t;
        Sleep(pollMs);
    }
    return std::nullopt;
}

class ServiceHandle {
public:
    ServiceHandle(SC_HANDLE manager, const std::wstring& name)
        : handle_(OpenServiceW(manager, name.c_str(), SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS)) {}
    ~ServiceHandle() {
        if (handle_) CloseServiceHandle(handle_);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return handle_; }

private:
    SC_HANDLE handle_;
};

SERVICE_STATUS_PROCESS queryStatus(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed))
        status.dwCurrentState = 0;
    return status;
}

bool waitState(SC_HANDLE service, DWORD state, DWORD waitMs) {
    DWORD begin = GetTickCount();
    while (GetTickCount() - begin < waitMs) {
        if (queryStatus(service).dwCurrentState == state) return true;
        Sleep(pollMs);
    }
    return false;
}

const char* stateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED: return "STOPPED";
        case SERVICE_START_PENDING: return "START_PENDING";
        case SERVICE_STOP_PENDING: return "STOP_PENDING";
        case SERVICE_RUNNING: return "RUNNING";
        default: return "unknown";
    }
}

// One HTTP/1.0 request on the loopback port; true for a 200 answer. The client closes
// first, so that the application's port is never held by a closed connection.
bool httpAnswers(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    DWORD timeout = 2000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const char request[] = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(s, request, sizeof request - 1, 0) == static_cast<int>(sizeof request - 1)) {
            char buffer[256];
            int n;
            // The application's whole answer ends with its body "ok\n".
            while (answer.size() < 1024 && !answer.ends_with("\r\n\r\nok\n") &&
                   (n = recv(s, buffer, sizeof buffer, 0)) > 0)
                answer.append(buffer, n);
        }
    }
    closesocket(s);
    return answer.rfind("HTTP/1.0 200", 0) == 0;
}

bool waitHttp(int port, DWORD waitMs) {
    DWORD begin = GetTickCount();
    while (GetTickCount() - begin < waitMs) {
        if (httpAnswers(port)) return true;
        Sleep(20);
    }
    return false;
}

// The youngest child of the service process with the JVM's image name, or the service
// process itself for a wrapper that hosts the JVM.
DWORD jvmProcessId(const Peer& peer, DWORD servicePid) {
    if (peer.jvmImage.empty()) return servicePid;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == servicePid && lstrcmpiW(entry.szExeFile, peer.jvmImage.c_str()) == 0)
            found = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    return found;
}

class Runner {
public:
    Runner(SC_HANDLE manager, DWORD restartWaitMs) : manager_(manager), restartWaitMs_(restartWaitMs) {}

    void round(const Peer& peer, Samples& out) {
        ServiceHandle service(manager_, peer.service);
        if (!service.get()) {
            error(out, peer, "the service cannot be opened: error " + std::to_string(GetLastError()));
            return;
        }
        if (!start(peer, service.get(), out, &out.start)) return;
        measureMemory(peer, service.get(), out);
        stop(peer, service.get(), out, true);
        if (!start(peer, service.get(), out, nullptr)) return;
        restart(peer, service.get(), out);
    }

private:
    void error(Samples& out, const Peer& peer, const std::string& what) {
        std::fprintf(stderr, "bench-peers: %s: %s\n", peer.label.c_str(), what.c_str());
        out.errors.push_back(what);
    }

    // Starts the service and waits until it reports running and the application answers.
    bool start(const Peer& peer, SC_HANDLE service, Samples& out, std::vector<std::optional<double>>* sample) {
        clearMarkers(peer);
        long long requested = nowMicros();
        if (!StartServiceW(service, 0, nullptr)) {
            error(out, peer, "StartServiceW failed: error " + std::to_string(GetLastError()) + ", the service " +
                                 stateName(queryStatus(service).dwCurrentState));
            return false;
        }
        auto started = waitMarker(peer, L"started", startWaitMs);
        if (sample) sample->push_back(started ? std::optional<double>((*started - requested) / 1000.0) : std::nullopt);
        if (!started) {
            error(out, peer, "main was not reached within 60 s of the start request");
            forceEnd(peer, service);
            return false;
        }
        if (!waitState(service, SERVICE_RUNNING, startWaitMs) || !waitHttp(peer.port, startWaitMs)) {
            error(out, peer, std::string("not running and answering after the start: the service ") +
                                 stateName(queryStatus(service).dwCurrentState));
            forceEnd(peer, service);
            return false;
        }
        return true;
    }

    void measureMemory(const Peer& peer, SC_HANDLE service, Samples& out) {
        DWORD servicePid = queryStatus(service).dwProcessId;
        DWORD jvmPid = jvmProcessId(peer, servicePid);
        double wrapper = test::privateBytes(servicePid);
        double jvm = jvmPid ? test::privateBytes(jvmPid) : -1;
        if (wrapper < 0 || jvm < 0) {
            error(out, peer, "private bytes cannot be read");
            return;
        }
        out.wrapperPrivate.push_back(wrapper);
        out.jvmPrivate.push_back(jvm);
    }

    // Stops the service: the time to STOPPED and to the service process's end, then
    // whether the hook ran once the service and JVM processes are gone.
    void stop(const Peer& peer, SC_HANDLE service, Samples& out, bool record) {
        DWORD servicePid = queryStatus(service).dwProcessId;
        DWORD jvmPid = jvmProcessId(peer, servicePid);
        HANDLE serviceProcess = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, servicePid);
        HANDLE jvmProcess = jvmPid && jvmPid != servicePid ? OpenProcess(SYNCHRONIZE, FALSE, jvmPid) : nullptr;
        SERVICE_STATUS status{};
        long long requested = nowMicros();
        if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
            error(out, peer, "ControlService(STOP) failed: error " + std::to_string(GetLastError()));
        }
        std::optional<double> stopped, ended;
        DWORD begin = GetTickCount();
        while (GetTickCount() - begin < stopWaitMs && !(stopped && ended)) {
            if (!stopped && queryStatus(service).dwCurrentState == SERVICE_STOPPED)
                stopped = (nowMicros() - requested) / 1000.0;
            if (!ended && (!serviceProcess || WaitForSingleObject(serviceProcess, 0) == WAIT_OBJECT_0))
                ended = (nowMicros() - requested) / 1000.0;
            Sleep(pollMs);
        }
        if (jvmProcess) WaitForSingleObject(jvmProcess, stopWaitMs);
        if (record) {
            out.stop.push_back(stopped);
            out.stopProcessEnd.push_back(ended);
            out.hook.push_back(readMarker(peer, L"hook").has_value());
            DWORD code = 0;
            char text[16] = "runs";
            if (ended && serviceProcess && GetExitCodeProcess(serviceProcess, &code))
                std::snprintf(text, sizeof text, "0x%lx", code);
            out.serviceExitCodes.push_back(text);
            if (!stopped)
                error(out, peer, std::string("no STOPPED within 60 s of the stop request: the service ") +
                                     stateName(queryStatus(service).dwCurrentState) +
                                     (ended ? ", its process ended" : ", its process still runs"));
        }
        if (serviceProcess) CloseHandle(serviceProcess);
        if (jvmProcess) CloseHandle(jvmProcess);
        if (!ended) forceEnd(peer, service);
    }

    // Ends the JVM's process from outside and waits for main to run again.
    void restart(const Peer& peer, SC_HANDLE service, Samples& out) {
        DWORD servicePid = queryStatus(service).dwProcessId;
        DWORD jvmPid = jvmProcessId(peer, servicePid);
        HANDLE jvm = jvmPid ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, jvmPid) : nullptr;
        if (!jvm) {
            error(out, peer, "the JVM's process cannot be found or opened");
            out.restart.push_back(std::nullopt);
            stop(peer, service, out, false);
            return;
        }
        DeleteFileW(markerPath(peer, L"started").c_str());
        long long killed = nowMicros();
        TerminateProcess(jvm, 1);
        WaitForSingleObject(jvm, 10000);
        CloseHandle(jvm);
        auto again = waitMarker(peer, L"started", restartWaitMs_);
        out.restart.push_back(again ? std::optional<double>((*again - killed) / 1000.0) : std::nullopt);
        HANDLE serviceProcess = OpenProcess(SYNCHRONIZE, FALSE, servicePid);
        bool serviceAlive = serviceProcess && WaitForSingleObject(serviceProcess, 0) == WAIT_TIMEOUT;
        if (serviceProcess) CloseHandle(serviceProcess);
        if (!again) {
            error(out, peer, "main did not run again within " + std::to_string(restartWaitMs_ / 1000) +
                                 " s of the kill; the service process " + (serviceAlive ? "runs" : "has ended") +
                                 ", the service manager says " + stateName(queryStatus(service).dwCurrentState));
        }
        if (!serviceAlive) return;
        if (again) waitHttp(peer.port, startWaitMs);
        stop(peer, service, out, false);
    }

    // A service that does not stop is ended with its JVM, so that the next round starts clean.
    void forceEnd(const Peer& peer, SC_HANDLE service) {
        DWORD servicePid = queryStatus(service).dwProcessId;
        if (!servicePid) return;
        DWORD jvmPid = jvmProcessId(peer, servicePid);
        for (DWORD pid : {jvmPid, servicePid}) {
            HANDLE process = pid ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid) : nullptr;
            if (!process) continue;
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
    }

    SC_HANDLE manager_;
    DWORD restartWaitMs_;
};

std::optional<Peer> parsePeer(const std::wstring& text) {
    std::vector<std::wstring> parts;
    size_t begin = 0;
    for (size_t comma; (comma = text.find(L',', begin)) != std::wstring::npos; begin = comma + 1)
        parts.push_back(text.substr(begin, comma - begin));
    parts.push_back(text.substr(begin));
    if (parts.size() != 5 || parts[0].empty() || parts[1].empty() || parts[3].empty()) return std::nullopt;
    int port = _wtoi(parts[4].c_str());
    if (port <= 0 || port > 65535) return std::nullopt;
    return Peer{narrow(parts[0]), parts[1], parts[2] == L"-" ? L"" : parts[2], parts[3], port};
}

std::string json(const std::optional<double>& value) {
    if (!value) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *value);
    return text;
}

std::string json(double value) { return json(std::optional<double>(value)); }

std::string json(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) quoted += c;
    }
    return quoted + "\"";
}

std::string json(bool value) { return value ? "true" : "false"; }

template <typename T>
std::string jsonList(const std::vector<T>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + json(values[i]);
    return text + "]";
}

std::string jsonList(const std::vector<bool>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) text += std::string(i ? ", " : "") + json(static_cast<bool>(values[i]));
    return text + "]";
}

bool writeResult(const std::wstring& path, int rounds, DWORD restartWaitMs, const std::vector<Peer>& peers,
                 const std::vector<Samples>& samples) {
    std::string text = "{\n  \"rounds\": " + std::to_string(rounds) +
                       ",\n  \"restartWaitMs\": " + std::to_string(restartWaitMs) + ",\n  \"peers\": [\n";
    for (size_t i = 0; i < peers.size(); ++i) {
        const Samples& s = samples[i];
        text += "    {\"label\": " + json(peers[i].label) + ", \"start\": " + jsonList(s.start) +
                ", \"stop\": " + jsonList(s.stop) + ", \"stopProcessEnd\": " + jsonList(s.stopProcessEnd) +
                ", \"hook\": " + jsonList(s.hook) + ", \"restart\": " + jsonList(s.restart) +
                ", \"wrapperPrivate\": " + jsonList(s.wrapperPrivate) + ", \"jvmPrivate\": " + jsonList(s.jvmPrivate) +
                ", \"errors\": " + jsonList(s.errors) +
                ", \"serviceExitCodes\": " + jsonList(s.serviceExitCodes) + "}" + (i + 1 < peers.size() ? ",\n" : "\n");
    }
    text += "  ]\n}\n";
    return test::writeFile(path, text);
}

}  // namespace
}  // namespace tarvo::bench

int wmain(int argc, wchar_t** argv) {
    using namespace tarvo::bench;
    int rounds = argc > 2 ? _wtoi(argv[2]) : 0;
    int restartWaitS = argc > 3 ? _wtoi(argv[3]) : 0;
    std::vector<Peer> peers;
    for (int i = 4; i < argc; ++i) {
        auto peer = parsePeer(argv[i]);
        if (!peer) {
            std::fprintf(stderr, "bench-peers: not a peer (label,service,jvm image,marker folder,port): %ls\n", argv[i]);
            return 1;
        }
        peers.push_back(*peer);
    }
    if (rounds < 1 || restartWaitS < 1 || peers.empty()) {
        std::fprintf(stderr, "usage: tarvo_bench_peers.exe <result.json> <rounds> <restart wait s> <peer>...\n");
        return 1;
    }
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) {
        std::fprintf(stderr, "bench-peers: OpenSCManagerW failed: error %lu\n", GetLastError());
        return 1;
    }
    DWORD restartWaitMs = static_cast<DWORD>(restartWaitS) * 1000;
    Runner runner(manager, restartWaitMs);
    std::vector<Samples> samples(peers.size());
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < peers.size(); ++k) {
            size_t i = (r + k) % peers.size();
            std::fprintf(stderr, "bench-peers: round %d of %d, %s\n", r + 1, rounds, peers[i].label.c_str());
            runner.round(peers[i], samples[i]);
        }
    }
    CloseServiceHandle(manager);
    WSACleanup();
    return writeResult(argv[1], rounds, restartWaitMs, peers, samples) ? 0 : 1;
}

#define _CRT_RAND_S
#include "linuxjava.h"

#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "standin.h"

namespace realjvm {

namespace {

using Clock = std::chrono::steady_clock;

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

void startWinsock() {
    static bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

std::wstring randomToken() {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring token;
    for (int i = 0; i < 4; ++i) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) value = GetTickCount() ^ (GetCurrentProcessId() << 8) ^ static_cast<unsigned>(i * 7919);
        for (int j = 0; j < 8; ++j) token += digits[(value >> (j * 4)) & 15];
    }
    return token;
}

// The process's environment with the bridge's variables set (CREATE_UNICODE_ENVIRONMENT).
std::vector<wchar_t> environmentWith(const std::vector<std::pair<std::wstring, std::wstring>>& vars) {
    std::vector<wchar_t> block;
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; p && *p; p += std::wcslen(p) + 1) {
        std::wstring entry(p);
        bool replaced = false;
        for (const auto& [name, value] : vars)
            if (lower(entry).rfind(lower(name) + L"=", 0) == 0) replaced = true;
        if (!replaced) block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    }
    if (env) FreeEnvironmentStringsW(env);
    for (const auto& [name, value] : vars) {
        std::wstring entry = name + L"=" + value;
        block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    }
    block.push_back(L'\0');
    return block;
}

std::wstring currentDirectory() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring dir(n, L'\0');
    n = GetCurrentDirectoryW(n, dir.data());
    dir.resize(n);
    return dir;
}

void closeSocket(SOCKET& s) {
    if (s != INVALID_SOCKET) closesocket(s);
    s = INVALID_SOCKET;
}

}  // namespace

// --- paths --------------------------------------------------------------------------

std::wstring javaHomeOf(HMODULE module) {
    std::wstring dir = standin::directoryOf(standin::modulePath(module));
    for (std::wstring d = dir; !d.empty(); d = standin::directoryOf(d)) {
        size_t slash = d.find_last_of(L"\\/");
        std::wstring name = slash == std::wstring::npos ? d : d.substr(slash + 1);
        if (lower(name) == L"bin") return standin::directoryOf(d);
    }
    return standin::directoryOf(dir);
}

bool isDrivePath(std::wstring_view text) {
    return text.size() >= 3 && ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) &&
           text[1] == L':' && (text[2] == L'\\' || text[2] == L'/');
}

namespace {

std::string wineUnixName(const std::wstring& path) {
    using Convert = char*(CDECL*)(LPCWSTR);
    static Convert convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) return {};
    char* unix = convert(path.c_str());
    if (!unix) return {};
    std::string result(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// Wine names the files of a drive other than Z: through the prefix's link for it,
// "<prefix>/dosdevices/c:/...": the ":" would split a Linux path list. Such a name starts
// instead with the link's usual target, "<prefix>/drive_c", once Wine confirms that this
// folder is the drive's root.
std::string withoutDriveLink(const std::string& unix, wchar_t drive) {
    static std::mutex lock;
    static std::map<wchar_t, std::pair<std::string, std::string>> roots;  // drive: link, target
    wchar_t letter = static_cast<wchar_t>(drive >= L'A' && drive <= L'Z' ? drive - L'A' + L'a' : drive);
    std::pair<std::string, std::string> root;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = roots.find(letter);
        if (it == roots.end()) {
            std::string link = wineUnixName(std::wstring(1, letter) + L":\\");
            std::string marker = std::string("/dosdevices/") + static_cast<char>(letter) + ":";
            size_t at = link.rfind(marker);
            if (at != std::string::npos) {
                std::string target = link.substr(0, at) + "/drive_" + static_cast<char>(letter);
                using ToDos = WCHAR*(CDECL*)(LPCSTR);
                static ToDos toDos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
                    GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
                WCHAR* dos = toDos ? toDos(target.c_str()) : nullptr;
                bool same = dos && std::wstring(dos).size() == 3 && lower(dos) == std::wstring(1, letter) + L":\\";
                if (dos) HeapFree(GetProcessHeap(), 0, dos);
                if (same) root = {link.substr(0, at + marker.size()), target};
            }
            roots[letter] = root;
        } else {
            root = it->second;
        }
    }
    if (root.first.empty() || unix.compare(0, root.first.size(), root.first) != 0) return unix;
    return root.second + unix.substr(root.first.size());
}

}  // namespace

std::string unixPath(const std::wstring& windowsPath) {
    if (!isDrivePath(windowsPath)) return {};
    std::wstring path = windowsPath;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    std::string direct = wineUnixName(path);
    if (!direct.empty()) return withoutDriveLink(direct, path[0]);
    // Wine maps a path whose folders exist; a deeper path that does not exist yet keeps
    // its remaining names.
    size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash < 3) return {};
    std::wstring parent = path.substr(0, slash);
    if (parent.size() == 2) parent += L'\\';
    std::string base = unixPath(parent);
    if (base.empty()) return {};
    std::string name = utf8(path.substr(slash + 1));
    if (name.empty()) return base;
    return base + (base.back() == '/' ? "" : "/") + name;
}

std::string convertPathValue(const std::string& value) {
    std::vector<std::string> entries;
    size_t start = 0;
    for (;;) {
        size_t semi = value.find(';', start);
        entries.push_back(value.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    bool anyPath = false;
    for (const std::string& e : entries) anyPath = anyPath || isDrivePath(wide(e));
    if (!anyPath) return value;
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string entry = entries[i];
        std::string unix = unixPath(wide(entry));
        if (unix.empty())
            for (char& c : entry)
                if (c == '\\') c = '/';
        out += (i ? ":" : "") + (unix.empty() ? entry : unix);
    }
    return out;
}

std::string convertOption(const std::string& option) {
    auto afterPrefix = [&](std::string_view prefix) { return option.substr(prefix.size()); };
    if (startsWith(option, "-D") || (startsWith(option, "-XX:") && option.find('=') != std::string::npos) ||
        startsWith(option, "--module-path=") || startsWith(option, "--upgrade-module-path=")) {
        size_t eq = option.find('=');
        if (eq == std::string::npos) return option;
        return option.substr(0, eq + 1) + convertPathValue(option.substr(eq + 1));
    }
    for (std::string_view prefix : {"-Xbootclasspath/a:", "-Xbootclasspath/p:", "-Xbootclasspath:", "-Xloggc:"})
        if (startsWith(option, prefix)) return std::string(prefix) + convertPathValue(afterPrefix(prefix));
    for (std::string_view prefix : {"-javaagent:", "-agentpath:"})
        if (startsWith(option, prefix)) {
            std::string rest = afterPrefix(prefix);
            size_t eq = rest.find('=');
            std::string path = rest.substr(0, eq);
            std::string unix = unixPath(wide(path));
            return std::string(prefix) + (unix.empty() ? path : unix) + (eq == std::string::npos ? "" : rest.substr(eq));
        }
    return option;
}

// --- texts ----------------------------------------------------------------------------

std::string utf8(std::wstring_view text) { return standin::toUtf8(text); }
std::wstring wide(std::string_view utf8Text) { return standin::fromUtf8(utf8Text); }

std::wstring quoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < argument.size() && argument[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (argument[i] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            out += L'"';
        } else {
            out.append(backslashes, L'\\');
            out += argument[i];
        }
    }
    return out + L"\"";
}

void writeAll(HANDLE h, const char* data, size_t size) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) return;
        data += written;
        size -= written;
    }
}

bool sendAll(SOCKET s, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        int n = send(s, p, static_cast<int>(size), 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool recvAll(SOCKET s, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        int n = recv(s, p, static_cast<int>(size), 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// --- the Linux side -------------------------------------------------------------------

LinuxJava::LinuxJava() : token_(randomToken()) {}

bool LinuxJava::start(const std::wstring& home, const std::vector<std::string>& arguments, bool expectAgent,
                      bool holdStderr, std::string& error) {
    startWinsock();
    expectAgent_ = expectAgent;
    holding_ = holdStderr;
    stdoutHandle_ = GetStdHandle(STD_OUTPUT_HANDLE);
    stderrHandle_ = GetStdHandle(STD_ERROR_HANDLE);

    std::wstring script = home + L"\\lib\\realjvm\\bridge.sh";
    if (GetFileAttributesW(script.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = "the bridge script " + utf8(script) + " is missing";
        return false;
    }
    std::string scriptUnix = unixPath(script);
    if (scriptUnix.empty()) {
        error = "no Linux path for " + utf8(script) + " (is this Wine?)";
        return false;
    }

    listener_ = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof address;
    if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = "no loopback listener (WSA error " + std::to_string(WSAGetLastError()) + ")";
        closeSocket(listener_);
        return false;
    }
    std::wstring port = std::to_wstring(ntohs(address.sin_port));

    std::wstring commandLine = L"/bin/bash " + quoteArgument(wide(scriptUnix));
    for (const std::string& a : arguments) commandLine += L" " + quoteArgument(wide(a));
    std::vector<wchar_t> env = environmentWith({{L"REALJVM_PORT", port},
                                                {L"REALJVM_TOKEN", token_},
                                                {L"REALJVM_CWD", wide(unixPath(currentDirectory()))},
                                                {L"REALJVM_AGENT", expectAgent ? L"1" : L"0"}});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"/bin/bash", commandLine.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &startup, &process)) {
        error = "/bin/bash could not be started (error " + std::to_string(GetLastError()) + ")";
        closeSocket(listener_);
        return false;
    }
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);

    std::thread([this] { acceptLoop(); }).detach();

    std::unique_lock<std::mutex> hold(lock_);
    bool connected = changed_.wait_for(hold, std::chrono::seconds(60), [this] {
        return (status_ != INVALID_SOCKET && in_ != INVALID_SOCKET && out_ != INVALID_SOCKET && err_ != INVALID_SOCKET) ||
               acceptDone_;
    });
    if (!connected || status_ == INVALID_SOCKET || out_ == INVALID_SOCKET || err_ == INVALID_SOCKET) {
        error = "bridge.sh did not connect its streams within 60 seconds";
        return false;
    }
    return true;
}

void LinuxJava::acceptLoop() {
    // bridge.sh connects its four streams before it starts java; the agent comes once
    // the JVM runs its main class, unless java ends first.
    Clock::time_point streamsDeadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool draining = false;  // java has ended: take what is still waiting, then stop
        {
            std::lock_guard<std::mutex> hold(lock_);
            bool streams = status_ != INVALID_SOCKET && in_ != INVALID_SOCKET && out_ != INVALID_SOCKET && err_ != INVALID_SOCKET;
            if (streams && (!expectAgent_ || agent_ != INVALID_SOCKET || exitKnown_)) break;
            if (!streams && Clock::now() > streamsDeadline) break;
            draining = exitKnown_;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener_, &readable);
        timeval wait{0, draining ? 0 : 200000};
        int ready = select(0, &readable, nullptr, nullptr, &wait);
        if (ready < 0 || (ready == 0 && draining)) break;
        if (ready == 0) continue;
        SOCKET s = accept(listener_, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        DWORD timeout = 10000;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        std::string line;
        char c = 0;
        while (line.size() < 200 && recv(s, &c, 1, 0) == 1 && c != '\n') line += c;
        timeout = 0;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        BOOL noDelay = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        std::string expected = utf8(token_) + " ";
        std::string role = line.rfind(expected, 0) == 0 ? line.substr(expected.size()) : std::string();
        std::lock_guard<std::mutex> hold(lock_);
        if (role == "status" && status_ == INVALID_SOCKET) {
            status_ = s;
            std::thread([this] { statusLoop(); }).detach();
        } else if (role == "stdin" && in_ == INVALID_SOCKET) {
            in_ = s;
            HANDLE source = GetStdHandle(STD_INPUT_HANDLE);
            std::thread([this, source] { pumpIn(source); }).detach();
        } else if (role == "stdout" && out_ == INVALID_SOCKET) {
            out_ = s;
            std::thread([this, s] { pumpOut(s, stdoutHandle_, false); }).detach();
        } else if (role == "stderr" && err_ == INVALID_SOCKET) {
            err_ = s;
            std::thread([this, s] { pumpOut(s, stderrHandle_, true); }).detach();
        } else if (role == "agent" && expectAgent_ && agent_ == INVALID_SOCKET) {
            agent_ = s;
        } else {
            closesocket(s);
        }
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> hold(lock_);
    closeSocket(listener_);
    acceptDone_ = true;
    changed_.notify_all();
}

void LinuxJava::statusLoop() {
    std::string line;
    char c = 0;
    for (;;) {
        int n = recv(status_, &c, 1, 0);
        if (n != 1) break;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.rfind("pid ", 0) == 0) {
            std::lock_guard<std::mutex> hold(lock_);
            pid_ = std::atoll(line.c_str() + 4);
            changed_.notify_all();
        } else if (line.rfind("exit ", 0) == 0) {
            exitReported(std::atoi(line.c_str() + 5));
            return;
        }
        line.clear();
    }
    exitReported(-1);
}

void LinuxJava::exitReported(int code) {
    std::function<void(int)> handler;
    {
        std::unique_lock<std::mutex> hold(lock_);
        exitKnown_ = true;
        exitCode_ = code;
        changed_.notify_all();
        // java's streams closed before the script reported; their last bytes may still be
        // on their way through this process.
        changed_.wait_for(hold, std::chrono::seconds(5), [this] {
            return (outDone_ || out_ == INVALID_SOCKET) && (errDone_ || err_ == INVALID_SOCKET);
        });
        handler = onExit_;
    }
    if (handler) handler(code);
}

void LinuxJava::pumpOut(SOCKET s, HANDLE target, bool isErr) {
    char buffer[65536];
    for (;;) {
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        // Writes happen outside lock_: a reader that is slow to drain this process's
        // handle must not hold up the other streams.
        std::unique_lock<std::mutex> writing(isErr ? errWrite_ : outWrite_);
        if (isErr) {
            std::lock_guard<std::mutex> hold(lock_);
            if (holding_) {
                held_.append(buffer, static_cast<size_t>(n));
                continue;
            }
        }
        writeAll(target, buffer, static_cast<size_t>(n));
        std::lock_guard<std::mutex> hold(lock_);
        (isErr ? errForwarded_ : outForwarded_) += static_cast<uint64_t>(n);
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> hold(lock_);
    (isErr ? errDone_ : outDone_) = true;
    changed_.notify_all();
}

void LinuxJava::pumpIn(HANDLE source) {
    char buffer[4096];
    uint64_t total = 0;
    DWORD error = 0;
    if (source && source != INVALID_HANDLE_VALUE) {
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(source, buffer, sizeof buffer, &got, nullptr)) {
                error = GetLastError();
                break;
            }
            if (got == 0) break;
            total += got;
            if (!sendAll(in_, buffer, got)) {
                if (log) log("stdin: java's end is gone after " + std::to_string(total) + " bytes");
                return;
            }
        }
    }
    if (log)
        log("stdin: end after " + std::to_string(total) + " bytes" +
            (source && source != INVALID_HANDLE_VALUE ? " (error " + std::to_string(error) + ")" : " (no handle)"));
    shutdown(in_, SD_SEND);
}

void LinuxJava::releaseStderr(bool dropLauncherLines) {
    std::lock_guard<std::mutex> writing(errWrite_);
    std::string text;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!holding_) return;
        holding_ = false;
        text.swap(held_);
    }
    if (dropLauncherLines)
        for (const char* line : {"Error: Could not create the Java Virtual Machine.\n",
                                 "Error: A fatal exception has occurred. Program will exit.\n"}) {
            size_t at = text.find(line);
            if (at != std::string::npos) text.erase(at, std::strlen(line));
        }
    writeAll(stderrHandle_, text.data(), text.size());
    std::lock_guard<std::mutex> hold(lock_);
    errForwarded_ += text.size();
    changed_.notify_all();
}

SOCKET LinuxJava::waitAgent(DWORD timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                      [this] { return agent_ != INVALID_SOCKET || exitKnown_ || acceptDone_; });
    return agent_;
}

void LinuxJava::waitForwarded(uint64_t outBytes, uint64_t errBytes, DWORD timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        return (outForwarded_ >= outBytes || outDone_) && (errForwarded_ >= errBytes || errDone_);
    });
}

void LinuxJava::onExit(std::function<void(int)> handler) {
    std::lock_guard<std::mutex> hold(lock_);
    onExit_ = std::move(handler);
}

int LinuxJava::waitExit() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return exitKnown_; });
    changed_.wait_for(hold, std::chrono::seconds(5), [this] {
        return (outDone_ || out_ == INVALID_SOCKET) && (errDone_ || err_ == INVALID_SOCKET);
    });
    return exitCode_;
}

bool LinuxJava::ended() {
    std::lock_guard<std::mutex> hold(lock_);
    return exitKnown_;
}

long long LinuxJava::javaPid() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(5), [this] { return pid_ != 0 || exitKnown_; });
    return pid_;
}

}  // namespace realjvm

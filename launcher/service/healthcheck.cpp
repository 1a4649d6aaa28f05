#include "healthcheck.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "healthowner.h"
#include "owners.h"
#include "textbuf.h"

namespace {

// Time left until `deadline` (a GetTickCount64 value), never negative.
unsigned remaining(ULONGLONG deadline) {
    ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<unsigned>(deadline - now);
}

// Waits until `socket` can be written (`write`) or read, or the deadline passes.
bool waitFor(SOCKET socket, bool write, ULONGLONG deadline) {
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    unsigned left = remaining(deadline);
    timeval wait{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &wait);
    return n > 0 && FD_ISSET(socket, &ready);
}

bool startWinsock() {
    static bool started = false;
    static bool ok = false;
    if (!started) {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        started = true;
    }
    return ok;
}

bool isLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    if (address->sa_family != AF_INET6) return false;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    static const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a.s6_addr, loopback6, 16) == 0) return true;
    return std::memcmp(a.s6_addr, mappedPrefix, 12) == 0 && a.s6_addr[12] == 127;
}

}  // namespace

bool onlyLoopback(const addrinfo* addresses) {
    if (!addresses) return false;
    for (const addrinfo* a = addresses; a; a = a->ai_next)
        if (!a->ai_addr || !isLoopback(a->ai_addr)) return false;
    return true;
}

namespace {

void say(char* error, size_t size, const char* format, int value = 0) { formatText(error, size, format, value); }

// Connects to the first address of the target that accepts, within the deadline.
bool connectTo(const HealthTarget& target, ULONGLONG deadline, unsigned timeoutMs, SocketHandle& connected,
               char* error, size_t size) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    char port[8];
    formatText(port, sizeof port, "%u", static_cast<unsigned>(target.port));
    addrinfo* addresses = nullptr;
    int status = getaddrinfo(target.host, port, &hints, &addresses);
    if (status != 0) {
        say(error, size, "host name not resolved (%d)", status);
        return false;
    }
    // Names are looked up anew at every check: one that now points away from this
    // machine would have the service probe, and report on, a host of someone's choosing.
    if (!onlyLoopback(addresses)) {
        freeaddrinfo(addresses);
        say(error, size, "resolves to a non-loopback address");
        return false;
    }
    say(error, size, "no address to connect to");
    for (addrinfo* a = addresses; a; a = a->ai_next) {
        SocketHandle socket(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (!socket) continue;
        u_long nonBlocking = 1;
        ioctlsocket(socket.get(), FIONBIO, &nonBlocking);
        if (connect(socket.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 &&
            WSAGetLastError() != WSAEWOULDBLOCK) {
            say(error, size, "connection failed (%d)", WSAGetLastError());
            continue;
        }
        if (!waitFor(socket.get(), true, deadline)) {
            int problem = 0;
            int length = sizeof problem;
            getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&problem), &length);
            if (problem == WSAECONNREFUSED)
                say(error, size, "connection refused");
            else if (problem != 0)
                say(error, size, "connection failed (%d)", problem);
            else
                say(error, size, "timed out after %d ms", static_cast<int>(timeoutMs));
            continue;
        }
        connected = std::move(socket);
        break;
    }
    freeaddrinfo(addresses);
    return static_cast<bool>(connected);
}

bool sendAll(SOCKET socket, const char* data, size_t length, ULONGLONG deadline) {
    while (length > 0) {
        if (!waitFor(socket, true, deadline)) return false;
        int sent = send(socket, data, static_cast<int>(length), 0);
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool askHttp(const HealthTarget& target, SOCKET socket, ULONGLONG deadline, unsigned timeoutMs, char* error,
             size_t size) {
    char request[sizeof target.path + sizeof target.host + 128];
    if (!formatText(request, sizeof request, "GET %s HTTP/1.0\r\nHost: %s\r\nConnection: close\r\n\r\n",
                    target.path, target.host)) {
        say(error, size, "request does not fit");
        return false;
    }
    if (!sendAll(socket, request, std::strlen(request), deadline)) {
        say(error, size, "request not sent (%d)", WSAGetLastError());
        return false;
    }
    // Only the status line counts; the rest of the answer is not read.
    char response[512];
    size_t got = 0;
    while (got < sizeof response - 1 && !std::memchr(response, '\n', got)) {
        if (!waitFor(socket, false, deadline)) {
            say(error, size, "no answer within %d ms", static_cast<int>(timeoutMs));
            return false;
        }
        int n = recv(socket, response + got, static_cast<int>(sizeof response - 1 - got), 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    int status = httpStatusOf(response, got);
    if (status < 0) {
        say(error, size, got ? "answer is not HTTP" : "connection closed without an answer");
        return false;
    }
    if (status < 200 || status > 299) {
        say(error, size, "HTTP status %d", status);
        return false;
    }
    return true;
}

unsigned portOf(const sockaddr_storage& address) {
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// The rows of the system's table of TCP connections of one address family.
std::vector<TcpConnection> tcpConnections(int family) {
    using GetTable = DWORD(WINAPI*)(void*, DWORD*, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);
    static GetTable getTable = [] {
        HMODULE library = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return library ? reinterpret_cast<GetTable>(reinterpret_cast<void*>(GetProcAddress(library, "GetExtendedTcpTable")))
                       : nullptr;
    }();
    std::vector<TcpConnection> rows;
    if (!getTable) return rows;
    std::vector<unsigned char> buffer;
    DWORD size = 0;
    DWORD status = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the two calls.
    for (int attempt = 0; attempt < 3 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size + 4096);
        size = static_cast<DWORD>(buffer.size());
        status = getTable(buffer.data(), &size, FALSE, static_cast<ULONG>(family), TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (status != NO_ERROR) return rows;
    auto port = [](DWORD value) { return static_cast<unsigned>(ntohs(static_cast<u_short>(value))); };
    if (family == AF_INET) {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i)
            rows.push_back({port(table->table[i].dwLocalPort), port(table->table[i].dwRemotePort),
                            table->table[i].dwOwningPid});
    } else {
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i)
            rows.push_back({port(table->table[i].dwLocalPort), port(table->table[i].dwRemotePort),
                            table->table[i].dwOwningPid});
    }
    return rows;
}

// The process that accepted the connection, 0 when it cannot be learned.
unsigned long answeringProcessOf(SOCKET socket) {
    sockaddr_storage local{}, peer{};
    int localSize = sizeof local, peerSize = sizeof peer;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
        return 0;
    std::vector<TcpConnection> rows = tcpConnections(peer.ss_family);
    return answeringProcess(rows.data(), rows.size(), portOf(peer), portOf(local));
}

bool inJob(unsigned long processId, HANDLE job) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    BOOL member = FALSE;
    return process && IsProcessInJob(process.get(), job, &member) && member;
}

}  // namespace

int httpStatusOf(const char* response, size_t length) {
    // "HTTP/1.1 200" at least: the version, one blank and three digits.
    if (length < 12 || std::strncmp(response, "HTTP/", 5) != 0) return -1;
    const char* blank = static_cast<const char*>(std::memchr(response, ' ', length));
    if (!blank || static_cast<size_t>(blank - response) + 4 > length) return -1;
    int status = 0;
    for (int i = 1; i <= 3; ++i) {
        char c = blank[i];
        if (c < '0' || c > '9') return -1;
        status = status * 10 + (c - '0');
    }
    size_t after = static_cast<size_t>(blank - response) + 4;
    if (after < length && blank[4] != ' ' && blank[4] != '\r' && blank[4] != '\n') return -1;
    return status;
}

bool runHealthCheck(const HealthTarget& target, unsigned timeoutMs, char* error, size_t errorSize,
                    const AnswerWitness* witness) {
    error[0] = 0;
    if (!startWinsock()) {
        say(error, errorSize, "sockets unavailable (%d)", WSAGetLastError());
        return false;
    }
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    SocketHandle socket;
    if (!connectTo(target, deadline, timeoutMs, socket, error, errorSize)) return false;
    if (witness) {
        unsigned long owner = answeringProcessOf(socket.get());
        if (!answerCounts(owner, owner && (owner == witness->childId || inJob(owner, witness->job)), witness->answeredBeforeStart, target.port, error,
                          errorSize))
            return false;
    }
    if (!target.http) return true;
    return askHttp(target, socket.get(), deadline, timeoutMs, error, errorSize);
}

bool portAnswers(const HealthTarget& target, unsigned timeoutMs) {
    HealthTarget tcp = target;
    tcp.http = false;
    char error[256];
    return runHealthCheck(tcp, timeoutMs, error, sizeof error);
}

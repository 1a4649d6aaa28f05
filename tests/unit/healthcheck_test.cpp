// Health check targets as the descriptor writes them, and one check against small
// loopback servers that answer the way a healthy or a broken application does.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "healthcheck.h"
#include "healthowner.h"
#include "healthtarget.h"

namespace {

TEST(HealthTarget, ParsesWhatCanBeChecked) {
    struct Case {
        const char* text;
        bool http;
        const char* host;
        unsigned port;
        const char* path;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", false, "127.0.0.1", 8080, "/"},
        {"localhost:1", false, "localhost", 1, "/"},
        {"app-server.example:65535", false, "app-server.example", 65535, "/"},
        {"[::1]:9000", false, "::1", 9000, "/"},
        {"http://127.0.0.1:8080/health", true, "127.0.0.1", 8080, "/health"},
        {"http://localhost/", true, "localhost", 80, "/"},
        {"http://127.0.0.2", true, "127.0.0.2", 80, "/"},
        {"http://appserver:81/a/b?full=1", true, "appserver", 81, "/a/b?full=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HealthTarget t;
        ASSERT_EQ(parseHealthTarget(c.text, c.http, t), nullptr);
        EXPECT_EQ(t.http, c.http);
        EXPECT_STREQ(t.host, c.host);
        EXPECT_EQ(t.port, c.port);
        EXPECT_STREQ(t.path, c.path);
    }
}

TEST(HealthTarget, RefusesWhatCanNeverWork) {
    struct Case {
        const char* text;
        bool http;
        const char* reason;
    };
    const Case cases[] = {
        {"127.0.0.1", false, "needs a port"},
        {":8080", false, "names no host"},
        {"10.0.0.5:8080", false, "is not a loopback address"},
        {"0.0.0.0:8080", false, "is not a loopback address"},
        {"127.0.0.256:80", false, "does not parse"},
        {"127.0.0:80", false, "does not parse"},
        {"[fe80::1]:80", false, "only the IPv6 loopback"},
        {"[::1:80", false, "closing"},
        {"localhost:0", false, "not a number from 1 to 65535"},
        {"localhost:65536", false, "not a number from 1 to 65535"},
        {"localhost:80x", false, "not a number from 1 to 65535"},
        {"localhost:", false, "needs a port after"},
        {"bad_host:80", false, "no host name holds"},
        {"https://localhost/health", true, "https"},
        {"ftp://localhost/", true, "must start with http://"},
        {"http://user@localhost/", true, "user name"},
        {"http://192.168.1.1/health", true, "is not a loopback address"},
        {"http:///health", true, "names no host"},
        {"http://localhost/a b", true, "blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HealthTarget t;
        const char* reason = parseHealthTarget(c.text, c.http, t);
        ASSERT_NE(reason, nullptr);
        EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
    }
}

TEST(HealthCheck, StatusLineOfAnHttpAnswer) {
    struct Case {
        const char* text;
        int status;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/1.0 503 Service Unavailable\r\n", 503}, {"HTTP/1.1 204\r\n", 204},
        {"HTTP/2 404 \r\n", 404},     {"SSH-2.0-OpenSSH\r\n", -1},                     {"HTTP/1.1 20", -1},
        {"HTTP/1.1 2000 x\r\n", -1},  {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(httpStatusOf(c.text, std::strlen(c.text)), c.status) << c.text;
}

// A loopback server on a free port that answers every connection with `reply`
// (nothing: it keeps the connection open without a word).
class LoopbackServer {
public:
    explicit LoopbackServer(std::string reply, bool answer = true) : reply_(std::move(reply)), answer_(answer) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(listener_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stopping_ = true;
        closesocket(listener_);
        thread_.join();
    }
    unsigned short port() const { return port_; }

private:
    void serve() {
        while (!stopping_) {
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            char request[1024];
            recv(client, request, sizeof request, 0);
            if (answer_) {
                send(client, reply_.data(), static_cast<int>(reply_.size()), 0);
            } else {
                while (!stopping_) Sleep(20);
            }
            closesocket(client);
        }
    }
    std::string reply_;
    bool answer_;
    SOCKET listener_;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

HealthTarget target(bool http, unsigned short port) {
    HealthTarget t;
    std::string text = (http ? "http://127.0.0.1:" : "127.0.0.1:") + std::to_string(port) + (http ? "/health" : "");
    EXPECT_EQ(parseHealthTarget(text.c_str(), http, t), nullptr);
    return t;
}

TEST(HealthCheck, AnsweringApplicationsAreHealthyAndOthersSayWhy) {
    struct Case {
        const char* name;
        bool http;
        const char* reply;
        bool answer;
        bool healthy;
        const char* error;
    };
    const Case cases[] = {
        {"tcp accepted", false, "", true, true, ""},
        {"http 200", true, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, true, ""},
        {"http 299", true, "HTTP/1.0 299 Fine\r\n\r\n", true, true, ""},
        {"http 503", true, "HTTP/1.1 503 Service Unavailable\r\n\r\n", true, false, "HTTP status 503"},
        {"http 302", true, "HTTP/1.1 302 Found\r\n\r\n", true, false, "HTTP status 302"},
        {"not http", true, "hello\r\n", true, false, "not HTTP"},
        {"closed without a word", true, "", true, false, "without an answer"},
        {"accepted, never answers", true, "", false, false, "no answer within 700 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.reply, c.answer);
        char error[256];
        DWORD start = GetTickCount();
        bool healthy = runHealthCheck(target(c.http, server.port()), 700, error, sizeof error);
        DWORD took = GetTickCount() - start;
        EXPECT_EQ(healthy, c.healthy) << error;
        EXPECT_NE(std::string(error).find(c.error), std::string::npos) << error;
        EXPECT_LT(took, 3000u);
        if (!c.answer) {
            EXPECT_GE(took, 600u);
        }
    }
}

TEST(HealthCheck, AClosedPortIsRefused) {
    unsigned short port;
    {
        LoopbackServer gone("");
        port = gone.port();
    }
    char error[256];
    EXPECT_FALSE(runHealthCheck(target(false, port), 2000, error, sizeof error));
    EXPECT_NE(std::string(error).find("refused"), std::string::npos) << error;
}

// A list of resolved addresses as getaddrinfo returns it, from numeric texts.
class Addresses {
public:
    explicit Addresses(std::initializer_list<const char*> texts) {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        hints.ai_socktype = SOCK_STREAM;
        for (const char* text : texts) {
            addrinfo* one = nullptr;
            EXPECT_EQ(getaddrinfo(text, "80", &hints, &one), 0) << text;
            lists_.push_back(one);
        }
        for (size_t i = 0; i + 1 < lists_.size(); ++i) last(lists_[i])->ai_next = lists_[i + 1];
    }
    ~Addresses() {
        for (size_t i = 0; i + 1 < lists_.size(); ++i) last(lists_[i])->ai_next = nullptr;
        for (addrinfo* one : lists_) freeaddrinfo(one);
    }
    const addrinfo* get() const { return lists_.empty() ? nullptr : lists_.front(); }

private:
    static addrinfo* last(addrinfo* a) {
        while (a->ai_next) a = a->ai_next;
        return a;
    }
    std::vector<addrinfo*> lists_;
};

TEST(HealthCheck, OnlyLoopbackAddressesMayBeChecked) {
    const struct {
        std::initializer_list<const char*> addresses;
        bool loopback;
    } cases[] = {
        {{"127.0.0.1"}, true},
        {{"127.255.0.9"}, true},
        {{"::1"}, true},
        {{"::ffff:127.0.0.1"}, true},
        {{"127.0.0.1", "::1"}, true},
        {{"10.0.0.1"}, false},
        {{"128.0.0.1"}, false},
        {{"::2"}, false},
        {{"::ffff:10.0.0.1"}, false},
        {{"0.0.0.0"}, false},
        {{"127.0.0.1", "192.0.2.7"}, false},
        {{"::1", "2001:db8::1"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        Addresses list(c.addresses);
        std::string names;
        for (const char* a : c.addresses) names += std::string(a) + " ";
        EXPECT_EQ(onlyLoopback(list.get()), c.loopback) << names;
    }
}

// The name is looked up at every check; what it resolves to then decides, before any
// connection is tried.
TEST(HealthCheck, AHostThatResolvesAwayFromThisMachineFailsTheCheck) {
    for (const char* host : {"192.0.2.7", "2001:db8::1"}) {
        HealthTarget t;
        std::snprintf(t.host, sizeof t.host, "%s", host);
        t.port = 80;
        char error[256];
        EXPECT_FALSE(runHealthCheck(t, 2000, error, sizeof error)) << host;
        EXPECT_STREQ(error, "resolves to a non-loopback address") << host;
    }
}

// The server's side of the check's connection names who answered: its local port is
// the checked one, its remote port the check's own. The check's side, other
// connections of either port and listening rows say nothing.
TEST(HealthOwner, TheAnsweringProcessIsTheOwnerOfTheServersSideOfTheConnection) {
    const TcpConnection rows[] = {
        {8080, 0, 500},       // the listener
        {51000, 8080, 600},   // the check's own side
        {8080, 51000, 700},   // the server's side: this one
        {8080, 51001, 800},   // another client's connection to the port
        {9090, 51000, 900},   // the same client port towards another server
    };
    struct Case {
        unsigned server, client;
        unsigned long owner;
    };
    const Case cases[] = {
        {8080, 51000, 700},
        {8080, 51001, 800},
        {9090, 51000, 900},
        {8080, 52000, 0},  // no such connection
        {7070, 51000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answeringProcess(rows, std::size(rows), c.server, c.client), c.owner) << c.server << " " << c.client;
    EXPECT_EQ(answeringProcess(nullptr, 0, 8080, 51000), 0u);
    const TcpConnection unknown[] = {{8080, 51000, 0}};  // Wine's rows
    EXPECT_EQ(answeringProcess(unknown, 1, 8080, 51000), 0u);
}

// A known owner counts only inside the child's job; an unknown one only when the port
// was free before the child started.
TEST(HealthOwner, AnAnswerCountsFromTheChildsJobOrWhenThePortWasFreeBeforeTheStart) {
    struct Case {
        unsigned long owner;
        bool inJob, answeredBefore;
        const char* error;  // nullptr: counts
    };
    const Case cases[] = {
        {700, true, false, nullptr},
        {700, true, true, nullptr},  // the owner is known: the early answer does not matter
        {700, false, false, "answered by process 700, not the application"},
        {700, false, true, "answered by process 700, not the application"},
        {0, false, false, nullptr},
        {0, false, true, "port 8080 answers before the application started"},
    };
    for (const Case& c : cases) {
        char error[128] = "";
        bool counts = answerCounts(c.owner, c.inJob, c.answeredBefore, 8080, error, sizeof error);
        EXPECT_EQ(counts, c.error == nullptr) << c.owner << " " << c.inJob << " " << c.answeredBefore;
        if (c.error) {
            EXPECT_STREQ(error, c.error);
        }
    }
}

}  // namespace

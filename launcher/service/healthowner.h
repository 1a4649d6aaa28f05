// Who answered a health check. Any local program may listen on the checked port while
// the application never does; an answer counts only when it comes from a process of
// the child's job. Where the owner of the connection cannot be learned (Wine reports
// none), a port that already answered before the child started belongs to another
// program, and its answers never count.
#pragma once
#include <cstddef>

// One row of the system's TCP connection table, ports in host order.
struct TcpConnection {
    unsigned localPort = 0;
    unsigned remotePort = 0;
    unsigned long ownerPid = 0;  // 0: unknown
};

// The process at the other end of the check's connection from `clientPort` to
// `serverPort`: the owner of the row whose local port is the server's and whose remote
// port is the client's; 0 when there is no such row or its owner is unknown.
unsigned long answeringProcess(const TcpConnection* rows, size_t count, unsigned serverPort, unsigned clientPort);

// Whether an answer on `port` counts for the application; false with the reason in
// `error` ("answered by process N, not the application", "port N answers before the
// application started").
bool answerCounts(unsigned long ownerPid, bool ownerInChildJob, bool answeredBeforeStart, unsigned port, char* error,
                  size_t errorSize);

// One health check of the application: a TCP connection that is accepted, or an HTTP
// answer with a 2xx status, within the time given.
#pragma once
#include <windows.h>

#include <cstddef>

#include "healthtarget.h"

struct addrinfo;

// Who may answer for the application (healthowner.h): a process of `job`, or, where the
// answering process cannot be learned, anyone unless the port answered before the
// application started.
struct AnswerWitness {
    HANDLE job = nullptr;
    bool answeredBeforeStart = false;
    unsigned long childId = 0;  // the child itself answers, whatever the job query says
};

// True when the application answered in time; otherwise `error` says what went wrong
// ("connection refused", "timed out after 5000 ms", "HTTP status 503", ...). Without a
// witness any answer counts.
bool runHealthCheck(const HealthTarget& target, unsigned timeoutMs, char* error, size_t errorSize,
                    const AnswerWitness* witness = nullptr);

// True when a connection to the target's port is accepted within `timeoutMs`.
bool portAnswers(const HealthTarget& target, unsigned timeoutMs);

// True when every address of the list is a loopback address (127.0.0.0/8, ::1, or
// 127.x mapped into IPv6); an empty list is not.
bool onlyLoopback(const addrinfo* addresses);

// The status code of an HTTP response's first line ("HTTP/1.1 200 OK"), or -1 when the
// text does not start with a status line.
int httpStatusOf(const char* response, size_t length);

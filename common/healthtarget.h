// What a health check connects to: "host:port" for a TCP check, or
// "http://host[:port][/path]" for an HTTP check. Portable: the pack tool refuses at
// pack time what the service could never check.
#pragma once
#include <cstddef>

struct HealthTarget {
    bool http = false;
    char host[256] = "";     // a loopback address or a host name
    unsigned short port = 0;
    char path[1024] = "/";   // HTTP only: what is asked for, starting with "/"
};

// Fills `target` from `text`; nullptr when it parses, else why it cannot work.
const char* parseHealthTarget(const char* text, bool http, HealthTarget& target);

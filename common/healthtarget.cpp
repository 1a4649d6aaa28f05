#include "healthtarget.h"

#include <cstring>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHostCharacter(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
}

// "127.0.0.1" style: four numbers of at most 255. False for anything else.
bool parseIpv4(const char* text, size_t length, unsigned char (&octets)[4]) {
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= length || text[i] != '.') return false;
            ++i;
        }
        unsigned value = 0;
        size_t digits = 0;
        while (i < length && isDigit(text[i]) && digits < 4) {
            value = value * 10 + unsigned(text[i++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        octets[part] = static_cast<unsigned char>(value);
    }
    return i == length;
}

bool allDigitsAndDots(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (!isDigit(text[i]) && text[i] != '.') return false;
    return true;
}

// Host and port of "host:port" or "[::1]:port"; `defaultPort` when the port is left out.
const char* parseHostPort(const char* text, size_t length, unsigned defaultPort, HealthTarget& target) {
    const char* host = text;
    size_t hostLength;
    const char* rest;
    bool bracketed = length > 0 && text[0] == '[';
    if (bracketed) {
        const char* close = static_cast<const char*>(std::memchr(text, ']', length));
        if (!close) return "an IPv6 address needs its closing \"]\"";
        host = text + 1;
        hostLength = static_cast<size_t>(close - host);
        if (hostLength != 3 || std::memcmp(host, "::1", 3) != 0)
            return "only the IPv6 loopback address [::1] can be checked; name the host instead";
        rest = close + 1;
    } else {
        const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
        hostLength = colon ? static_cast<size_t>(colon - text) : length;
        rest = text + hostLength;
    }
    size_t restLength = length - static_cast<size_t>(rest - text);
    if (hostLength == 0) return "names no host";
    if (hostLength >= sizeof target.host) return "has a host name longer than 255 characters";
    if (!bracketed) {
        for (size_t i = 0; i < hostLength; ++i)
            if (!isHostCharacter(host[i])) return "has a character that no host name holds";
        if (allDigitsAndDots(host, hostLength)) {
            unsigned char octets[4];
            if (!parseIpv4(host, hostLength, octets)) return "has an address that does not parse";
            if (octets[0] != 127) return "is not a loopback address (127.x.x.x); name the host instead";
        }
    }
    std::memcpy(target.host, host, hostLength);
    target.host[hostLength] = 0;

    unsigned port = defaultPort;
    if (restLength > 0) {
        if (rest[0] != ':' || restLength == 1) return "needs a port after \":\"";
        port = 0;
        for (size_t i = 1; i < restLength; ++i) {
            if (!isDigit(rest[i]) || i > 5) return "has a port that is not a number from 1 to 65535";
            port = port * 10 + unsigned(rest[i] - '0');
        }
    }
    if (restLength == 0 && port == 0) return "needs a port, such as 127.0.0.1:8080";
    if (port == 0 || port > 65535) return "has a port that is not a number from 1 to 65535";
    target.port = static_cast<unsigned short>(port);
    return nullptr;
}

}  // namespace

const char* parseHealthTarget(const char* text, bool http, HealthTarget& target) {
    target = HealthTarget{};
    target.http = http;
    size_t length = std::strlen(text);
    if (!http) return parseHostPort(text, length, 0, target);

    const char scheme[] = "http://";
    const size_t schemeLength = sizeof scheme - 1;
    if (length < schemeLength || std::strncmp(text, scheme, schemeLength) != 0)
        return std::strncmp(text, "https://", 8) == 0 ? "uses https, which the check does not speak; use http"
                                                      : "must start with http://";
    const char* authority = text + schemeLength;
    const char* slash = std::strchr(authority, '/');
    size_t authorityLength = slash ? static_cast<size_t>(slash - authority) : std::strlen(authority);
    if (std::memchr(authority, '@', authorityLength)) return "must not hold a user name";
    if (const char* reason = parseHostPort(authority, authorityLength, 80, target)) return reason;
    if (slash) {
        size_t pathLength = std::strlen(slash);
        if (pathLength >= sizeof target.path) return "has a path longer than 1023 characters";
        for (size_t i = 0; i < pathLength; ++i)
            if (slash[i] <= ' ' || slash[i] == 0x7F) return "has a blank or control character in its path";
        std::memcpy(target.path, slash, pathLength + 1);
    }
    return nullptr;
}

// When the service's start counts as done: as soon as the child runs ("started"), once
// its first health check passes ("health"), or once the application says so ("signal")
// with a line on its standard output that holds a token only the child was given. Until
// then the service reports start-pending, so services that depend on it wait; a child
// that is not ready within the start timeout is stopped like a crashed one.
#pragma once
#include <windows.h>

#include <cstddef>

enum class ReadyWhen { Started = 0, Health = 1, Signal = 2 };

struct StartWait {
    ReadyWhen when = ReadyWhen::Started;
    unsigned long long timeoutMs = 120000;
};

// The environment variables that hand the child its token, and the lines it sends with
// it: "tarvo-ready <token>" once it is ready, "tarvo-alive <token>" for the watchdog
// (service.watchdog), which needs one at least every `aliveEveryVariable` milliseconds.
inline constexpr wchar_t readyTokenVariable[] = L"TARVO_READY_TOKEN";
inline constexpr wchar_t aliveTokenVariable[] = L"TARVO_ALIVE_TOKEN";
inline constexpr wchar_t aliveEveryVariable[] = L"TARVO_ALIVE_EVERY_MS";
inline constexpr char readyLinePrefix[] = "tarvo-ready ";
inline constexpr char aliveLinePrefix[] = "tarvo-alive ";
inline constexpr size_t readyTokenLength = 32;

// [service] ready and start-timeout; "health" without a health check waits for nothing
// (logged), as the pack tool refuses it.
StartWait readStartWait(bool hasHealthCheck);

// A child is about to start: the ready event is cleared and, for the signal or a
// watchdog of `watchdogMs` (0: none), a new token goes into the environment the child
// inherits. False (logged) when no token could be drawn.
bool prepareChildReady(ReadyWhen when, unsigned watchdogMs = 0);
// Set once the running child is ready.
HANDLE childReadyEvent();
void markChildReady();

// Watches one child's output, which arrives in pieces of any size, for its ready and
// alive lines: a line that is exactly a prefix and the token the child was started with
// (a CR before the LF is allowed). Anything else, however long, is passed over.
class ReadyLineScanner {
public:
    ReadyLineScanner();
    void feed(const char* data, size_t size);

private:
    void lineEnded() const;

    char token_[readyTokenLength + 1] = "";
    char line_[sizeof aliveLinePrefix + readyTokenLength + 1] = "";  // room for one CR more
    size_t length_ = 0;
    bool tooLong_ = false;
};

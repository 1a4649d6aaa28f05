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

// The environment variable that hands the child its token, and what its ready line
// starts with: "tarvo-ready <token>".
inline constexpr wchar_t readyTokenVariable[] = L"TARVO_READY_TOKEN";
inline constexpr char readyLinePrefix[] = "tarvo-ready ";
inline constexpr size_t readyTokenLength = 32;

// [service] ready and start-timeout; "health" without a health check waits for nothing
// (logged), as the pack tool refuses it.
StartWait readStartWait(bool hasHealthCheck);

// A child is about to start while the service waits: the ready event is cleared and,
// for the signal, a new token goes into the environment the child inherits. False
// (logged) when no token could be drawn.
bool prepareChildReady(ReadyWhen when);
// Set once the running child is ready.
HANDLE childReadyEvent();
void markChildReady();

// Watches one child's output, which arrives in pieces of any size, for its ready line:
// a line that is exactly the prefix and the token the child was started with (a CR
// before the LF is allowed). Anything else, however long, is passed over.
class ReadyLineScanner {
public:
    ReadyLineScanner();
    void feed(const char* data, size_t size);

private:
    void signalReady() const;

    char expected_[sizeof readyLinePrefix + readyTokenLength] = "";
    size_t expectedLength_ = 0;
    size_t matched_ = 0;      // of the current line, all equal to expected_ so far
    bool lineBroken_ = false;  // the current line already differs
    bool pendingCr_ = false;   // the whole line matched and a CR followed
};

/*
 * Decides when a started child counts as ready, and recognises the ready and alive lines in its
 * output. readStartWait turns the configuration into a StartWait. prepareChildReady, called before
 * each child starts, clears the shared manual-reset event and, when a signal or a watchdog is
 * wanted, draws a fresh random token and puts it in the environment the child inherits. Each
 * ReadyLineScanner copies that token when it is built and, for every complete matching line, sets
 * the event or calls noteChildAlive. It first checks under the lock that the token still belongs
 * to the current child.
 */
#include "startready.h"

#include <cstring>

#include "config.h"
#include "healthmonitor.h"
#include "log.h"
#include "owners.h"
#include "privatefolder.h"
#include "textbuf.h"

namespace {

struct ReadyState {
    UniqueHandle event;  // manual-reset
    char token[readyTokenLength + 1] = "";
    bool bySignal = false;  // a ready line counts
    bool watchdog = false;  // an alive line counts
};

Guarded<ReadyState>& readyState() {
    static Guarded<ReadyState> s;
    return s;
}

// Four 32-bit random values, each written as 8 hex digits, fill the 32 characters, so
// readyTokenLength must stay a multiple of 8. Copying 8 bytes leaves out piece's NUL, and a failed
// secureRandom returns false at once.
bool drawToken(char* token) {
    for (size_t i = 0; i < readyTokenLength; i += 8) {
        unsigned value = 0;
        if (!secureRandom(value)) return false;
        char piece[9];
        formatText(piece, sizeof piece, "%08x", value);
        std::memcpy(token + i, piece, 8);
    }
    token[readyTokenLength] = 0;
    return true;
}

}  // namespace

StartWait readStartWait(bool hasHealthCheck) {
    StartWait wait;
    int when = getConfigInt(ServiceReady);
    // A health wait with no health check falls back to Started, as does any value other than 1 or
    // 2.
    if (when == static_cast<int>(ReadyWhen::Health) && !hasHealthCheck)
        logError(L"ready on a health check, but none is set: running once the child started");
    else if (when == static_cast<int>(ReadyWhen::Health) || when == static_cast<int>(ReadyWhen::Signal))
        wait.when = static_cast<ReadyWhen>(when);
    long long seconds = getConfigNumber(StartTimeout, 120);
    // A non-positive or too-large value keeps the 120000 ms default. 4294967 s is the largest
    // whose milliseconds (4294967000) fit in 32 bits; 60 gives 60000.
    if (seconds > 0 && seconds <= 4294967) wait.timeoutMs = static_cast<unsigned long long>(seconds) * 1000;
    if (wait.when != ReadyWhen::Started)
        logMessage(L"running once %s, within %d s", wait.when == ReadyWhen::Health ? L"a health check passes" : L"the application signals",
                   static_cast<int>(wait.timeoutMs / 1000));
    return wait;
}

bool prepareChildReady(ReadyWhen when, unsigned watchdogMs) {
    Guarded<ReadyState>::Access s = readyState().lock();
    // Created once and reused for every child; resetting it here keeps an earlier child's
    // readiness from counting for the new one.
    if (!s->event) s->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ResetEvent(s->event.get());
    // Clearing the token first means a scanner for an earlier child stops matching, even when no
    // new token is drawn.
    s->token[0] = 0;
    s->bySignal = when == ReadyWhen::Signal;
    s->watchdog = watchdogMs > 0;
    if (!s->bySignal && !s->watchdog) return true;
    wchar_t wide[readyTokenLength + 1], every[16];
    // Lines a quarter of the deadline apart reach the service in time.
    formatTextW(every, 16, L"%u", watchdogMs / 4);
    // Each step runs only if the one before succeeded; the variables set here are inherited by the
    // next child this process creates. On failure the token is cleared so no line can match.
    if (!drawToken(s->token) || !widenBytes(wide, readyTokenLength + 1, s->token) ||
        (s->bySignal && !SetEnvironmentVariableW(readyTokenVariable, wide)) ||
        (s->watchdog &&
         (!SetEnvironmentVariableW(aliveTokenVariable, wide) || !SetEnvironmentVariableW(aliveEveryVariable, every)))) {
        logError(L"no token for the ready signal or the watchdog (%d)", static_cast<int>(GetLastError()));
        s->token[0] = 0;
        return false;
    }
    return true;
}

HANDLE childReadyEvent() { return readyState().lock()->event.get(); }

void markChildReady() {
    HANDLE event = childReadyEvent();
    if (event) SetEvent(event);
}

// The scanner keeps its own copy, so it must be built after prepareChildReady for its child; an
// empty copy makes feed ignore all input.
ReadyLineScanner::ReadyLineScanner() { copyText(token_, sizeof token_, readyState().lock()->token); }

void ReadyLineScanner::feed(const char* data, size_t size) {
    if (!token_[0]) return;
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        // line_ holds 46 characters: a 44-character line plus its CR fits, while a 47th character
        // sets tooLong_, and that line is dropped at its LF before counting starts over.
        if (c == '\n') {
            if (!tooLong_) lineEnded();
            length_ = 0;
            tooLong_ = false;
        } else if (length_ < sizeof line_) {
            line_[length_++] = c;
        } else {
            tooLong_ = true;
        }
    }
}

// Only for the child that runs now: an older child's output may still be drained.
void ReadyLineScanner::lineEnded() const {
    // With a trailing CR dropped, the line must be exactly 12 + 32 = 44 characters, the token
    // after the prefix.
    size_t length = length_ > 0 && line_[length_ - 1] == '\r' ? length_ - 1 : length_;
    const size_t prefixLength = sizeof readyLinePrefix - 1;
    static_assert(sizeof readyLinePrefix == sizeof aliveLinePrefix, "one prefix length");
    if (length != prefixLength + readyTokenLength || std::memcmp(line_ + prefixLength, token_, readyTokenLength) != 0)
        return;
    bool ready = std::memcmp(line_, readyLinePrefix, prefixLength) == 0;
    if (!ready && std::memcmp(line_, aliveLinePrefix, prefixLength) != 0) return;
    bool alive = false;
    {
        Guarded<ReadyState>::Access s = readyState().lock();
        // Compared again under the lock: the token may have been replaced for a newer child since
        // this scanner copied it, and then the line must not count.
        if (std::strcmp(s->token, token_) != 0) return;
        if (ready && s->bySignal) {
            logMessage(L"the application signalled that it is ready");
            SetEvent(s->event.get());
        }
        alive = !ready && s->watchdog;
    }
    // Outside the lock: the health monitor takes it to mark a child ready.
    if (alive) noteChildAlive();
}

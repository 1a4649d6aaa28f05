#include "startready.h"

#include <cstring>

#include "config.h"
#include "log.h"
#include "owners.h"
#include "privatefolder.h"
#include "textbuf.h"

namespace {

struct ReadyState {
    UniqueHandle event;  // manual-reset
    char token[readyTokenLength + 1] = "";
};

Guarded<ReadyState>& readyState() {
    static Guarded<ReadyState> s;
    return s;
}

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
    if (when == static_cast<int>(ReadyWhen::Health) && !hasHealthCheck)
        logError(L"ready on a health check, but none is set: running once the child started");
    else if (when == static_cast<int>(ReadyWhen::Health) || when == static_cast<int>(ReadyWhen::Signal))
        wait.when = static_cast<ReadyWhen>(when);
    long long seconds = getConfigNumber(StartTimeout, 120);
    if (seconds > 0 && seconds <= 4294967) wait.timeoutMs = static_cast<unsigned long long>(seconds) * 1000;
    if (wait.when != ReadyWhen::Started)
        logMessage(L"running once %s, within %d s", wait.when == ReadyWhen::Health ? L"a health check passes" : L"the application signals",
                   static_cast<int>(wait.timeoutMs / 1000));
    return wait;
}

bool prepareChildReady(ReadyWhen when) {
    Guarded<ReadyState>::Access s = readyState().lock();
    if (!s->event) s->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ResetEvent(s->event.get());
    s->token[0] = 0;
    if (when != ReadyWhen::Signal) return true;
    wchar_t wide[readyTokenLength + 1];
    if (!drawToken(s->token) || !widenBytes(wide, readyTokenLength + 1, s->token) ||
        !SetEnvironmentVariableW(readyTokenVariable, wide)) {
        logError(L"no token for the ready signal (%d)", static_cast<int>(GetLastError()));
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

ReadyLineScanner::ReadyLineScanner() {
    Guarded<ReadyState>::Access s = readyState().lock();
    if (!s->token[0]) return;
    formatText(expected_, sizeof expected_, "%s%s", readyLinePrefix, s->token);
    expectedLength_ = std::strlen(expected_);
}

void ReadyLineScanner::feed(const char* data, size_t size) {
    if (!expectedLength_) return;
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c == '\n') {
            if (!lineBroken_ && matched_ == expectedLength_) signalReady();
            matched_ = 0;
            lineBroken_ = pendingCr_ = false;
            continue;
        }
        if (lineBroken_) continue;
        if (pendingCr_)
            lineBroken_ = true;
        else if (c == '\r' && matched_ == expectedLength_)
            pendingCr_ = true;
        else if (matched_ < expectedLength_ && c == expected_[matched_])
            ++matched_;
        else
            lineBroken_ = true;
    }
}

// Only for the child that runs now: an older child's output may still be drained.
void ReadyLineScanner::signalReady() const {
    Guarded<ReadyState>::Access s = readyState().lock();
    if (!s->token[0] || std::strcmp(s->token, expected_ + std::strlen(readyLinePrefix)) != 0) return;
    logMessage(L"the application signalled that it is ready");
    SetEvent(s->event.get());
}

/*
 * Keeps jvm.dll's single connection to the Java agent. A process-wide Bridge runs a detached
 * reader thread that turns the agent's bytes into queued replies or an ending event, and request
 * sends one framed body and then waits for the next queued reply. Agent object IDs become numbers
 * cast to jobject, counted per ID. When an ID's count reaches zero it is queued and sent as one
 * Release ahead of the next request. Tracing, JNI violations, the end of the process and the
 * UTF-16 and modified UTF-8 conversions also live here.
 */
#include "bridgevm.h"

#include <chrono>
#include <thread>

namespace realjvm::vm {

Bridge& bridge() {
    // Never destroyed: the process may end (ExitProcess from a thread of the bridge)
    // while its threads wait on its locks, and destroying those could hang the end.
    static Bridge* b = new Bridge();
    return *b;
}

namespace {

std::wstring tracePath() {
    // Worked out once, on first use: REALJVM_TRACE comes first, then the "trace" entry of
    // bin\realjvm.cfg. An empty result means tracing is off.
    static const std::wstring path = [] {
        std::wstring fromEnv = standin::envVar(L"REALJVM_TRACE");
        if (!fromEnv.empty()) return fromEnv;
        std::wstring home = javaHomeOf(standin::thisModule());
        standin::Config config = standin::Config::read(home + L"\\bin\\realjvm.cfg");
        return wide(config.get("trace"));
    }();
    return path;
}

// A message on the agent's connection: the body's length, then the body.
std::string frame(const std::string& body) {
    uint32_t n = static_cast<uint32_t>(body.size());
    std::string out;
    // Big-endian, as Java's DataInput reads it: a 5-byte body gets the prefix 00 00 00 05.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    return out + body;
}

}  // namespace

bool tracing() { return !tracePath().empty(); }

void trace(std::string_view kind, const std::vector<standin::Field>& fields) {
    standin::appendRecordTo(tracePath(), kind, fields);
}

void violation(std::string_view fn, const std::string& what) {
    trace("violation", {{"fn", std::string(fn)}, {"what", what}});
    std::string text = "FATAL ERROR in native method: JNI violation in " + std::string(fn) + ": " + what + "\r\n";
    standin::writeStd(STD_ERROR_HANDLE, text);
    // The end of this process closes the agent's connection: the JVM on the Linux side ends with it.
    ExitProcess(kViolationExitCode);
}

void endProcess(int code) {
    Bridge& b = bridge();
    trace("ending", {{"code", std::to_string(code)}, {"thread", std::to_string(GetCurrentThreadId())}});
    // Waiting for java first lets its remaining output reach this process's handles before the
    // hooks and ExitProcess run.
    if (b.java) b.java->waitExit();
    trace("exit", {{"code", std::to_string(code)}, {"how", b.ending()}});
    // A JVM that died of a signal (SIGABRT, SIGSEGV: bash reports 128 + the signal) is a
    // JVM that aborted; one that ended is a JVM that exited.
    if (code > 128 && code < 160 && b.abortHook) b.abortHook();
    if (b.exitHook) b.exitHook(code);
    ExitProcess(static_cast<UINT>(code));
}

// --- the agent's connection -------------------------------------------------------------

void Bridge::startReader() {
    std::thread([this] { readLoop(); }).detach();
}

void Bridge::readLoop() {
    for (;;) {
        unsigned char status = 0;
        // Each message starts with a status byte, and only an event is followed by a string
        // instead of the 20-byte reply head. Any failed receive leaves the loop and marks the
        // agent gone.
        if (!recvAll(agent, &status, 1)) break;
        if (status == protocol::EventEnding) {
            unsigned char n[4];
            if (!recvAll(agent, n, 4)) break;
            uint32_t count = (uint32_t(n[0]) << 24) | (uint32_t(n[1]) << 16) | (uint32_t(n[2]) << 8) | n[3];
            // The string arrives as an int count of UTF-16 units with two big-endian bytes each,
            // so a count of 4 reads 8 bytes.
            std::string raw(count * 2, '\0');
            if (count && !recvAll(agent, raw.data(), raw.size())) break;
            Reader r(raw);
            std::u16string how;
            for (uint32_t i = 0; i < count; ++i) how += static_cast<char16_t>(r.getShort());
            std::lock_guard<std::mutex> hold(replyLock_);
            ending_ = utf8(how);
            continue;
        }
        // The reply head holds two longs of bytes written so far to standard output and error,
        // then the int payload length: 8 + 8 + 4 = 20.
        unsigned char head[20];
        if (!recvAll(agent, head, sizeof head)) break;
        std::string headBytes(reinterpret_cast<char*>(head), sizeof head);
        Reader r(headBytes);
        uint64_t outBytes = static_cast<uint64_t>(r.getLong());
        uint64_t errBytes = static_cast<uint64_t>(r.getLong());
        int32_t length = r.getInt();
        Reply reply;
        reply.status = static_cast<protocol::Status>(status);
        reply.payload.resize(static_cast<size_t>(length));
        if (length > 0 && !recvAll(agent, reply.payload.data(), reply.payload.size())) break;
        // What Java wrote before it replied reaches this process's handles first.
        java->waitForwarded(outBytes, errBytes, 10000);
        std::lock_guard<std::mutex> hold(replyLock_);
        replies_.push_back(std::move(reply));
        replyReady_.notify_all();
    }
    std::lock_guard<std::mutex> hold(replyLock_);
    agentGone_ = true;
    replyReady_.notify_all();
}

Reply Bridge::request(const Writer& w) {
    // IDs whose uses reached zero are released in one message first. Release gets no reply, so the
    // only reply awaited is this request's.
    if (!unused.empty()) {
        Writer release(protocol::Release);
        release.putInt(static_cast<int32_t>(unused.size()));
        for (int id : unused) release.putInt(id);
        unused.clear();
        std::string message = frame(release.bytes());
        sendAll(agent, message.data(), message.size());
    }
    std::string message = frame(w.bytes());
    bool sent = sendAll(agent, message.data(), message.size());
    std::unique_lock<std::mutex> hold(replyLock_);
    // A failed send, or a connection the reader saw end, means no reply will come, so the wait
    // stops.
    replyReady_.wait(hold, [&] { return !replies_.empty() || agentGone_ || !sent; });
    if (!replies_.empty()) {
        Reply r = std::move(replies_.front());
        replies_.pop_front();
        return r;
    }
    hold.unlock();
    // The JVM ended while Java code ran (System.exit, or it died): this process ends
    // with it, as a process that hosts a JVM does.
    endProcess(java->waitExit());
}

std::string Bridge::ending() {
    std::unique_lock<std::mutex> hold(replyLock_);
    // Gives the reader up to two seconds to see the connection end, so an "exit" or "destroy"
    // event sent just before it is recorded. Otherwise the result may still be empty.
    replyReady_.wait_for(hold, std::chrono::seconds(2), [this] { return agentGone_ || agent == INVALID_SOCKET; });
    return ending_;
}

jobject Bridge::newRef(int id, bool global) {
    if (id == 0) return nullptr;
    // Handles start 16 above a fixed base and step by 16, so each is distinct. ID 0 (null) gets
    // none.
    uintptr_t handle = 0x5a0000000000ull + (++nextHandle) * 16;
    refs[handle] = Ref{id, global, true};
    use(id);
    return reinterpret_cast<jobject>(handle);
}

void Bridge::use(int id) {
    if (id) ++uses[id];
}

// When an ID's last use ends, its cached class name, string and array entries are dropped and it
// joins the list the next request releases. ID 0 and unknown IDs are ignored.
void Bridge::unuse(int id) {
    if (!id) return;
    auto it = uses.find(id);
    if (it == uses.end()) return;
    if (--it->second > 0) return;
    uses.erase(it);
    unused.push_back(id);
    classNames.erase(id);
    strings.erase(id);
    arrays.erase(id);
}

// --- texts ----------------------------------------------------------------------------

std::u16string utf16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

std::string utf8(const std::u16string& text) {
    // Each UTF-16 unit is widened to wchar_t, which is 16 bits on Windows, so surrogate pairs pass
    // through unchanged.
    return standin::toUtf8(std::wstring(text.begin(), text.end()));
}

// Reads only the one-, two- and three-byte forms, each giving one UTF-16 unit, so a supplementary
// character comes as two three-byte surrogates. A lead byte matching none of them, or one cut
// short by the terminator, becomes U+FFFD and only that byte is skipped. C0 80 decodes to U+0000.
std::u16string fromModifiedUtf8(const char* text) {
    std::u16string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char c = *p;
        if (c < 0x80) {
            out += static_cast<char16_t>(c);
            ++p;
        } else if ((c & 0xe0) == 0xc0 && p[1]) {
            out += static_cast<char16_t>(((c & 0x1f) << 6) | (p[1] & 0x3f));
            p += 2;
        } else if ((c & 0xf0) == 0xe0 && p[1] && p[2]) {
            out += static_cast<char16_t>(((c & 0x0f) << 12) | ((p[1] & 0x3f) << 6) | (p[2] & 0x3f));
            p += 3;
        } else {
            out += u'\ufffd';
            ++p;
        }
    }
    return out;
}

std::string toModifiedUtf8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        // Zero takes the two bytes C0 80 instead of 0, so no terminator appears inside the text.
        // Units from 0x800 up, surrogates included, take three bytes, and U+00E9 becomes C3 A9.
        if (c != 0 && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

}  // namespace realjvm::vm

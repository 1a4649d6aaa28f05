// The bridge's jvm.dll inside: the connection to the agent in Debian's JVM, the reference
// and ID tables that keep the JNIEnv as strict as the stand-in's, and the trace.
#pragma once
#define _JNI_IMPLEMENTATION_
#include <jni.h>

#include <winsock2.h>
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "linuxjava.h"
#include "protocol.h"
#include "standin.h"

namespace realjvm::vm {

// Exit code of a process that the bridge ended because of a JNI violation (as the stand-in's).
inline constexpr int kViolationExitCode = 86;

// A request body in the agent protocol's encoding (big-endian).
class Writer {
public:
    explicit Writer(protocol::Op op) { putInt(op); }
    void putByte(unsigned char b) { bytes_ += static_cast<char>(b); }
    void putBool(bool b) { putByte(b ? 1 : 0); }
    void putShort(uint16_t v) {
        putByte(static_cast<unsigned char>(v >> 8));
        putByte(static_cast<unsigned char>(v));
    }
    void putInt(int32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) putByte(static_cast<unsigned char>(static_cast<uint32_t>(v) >> shift));
    }
    void putLong(int64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8) putByte(static_cast<unsigned char>(static_cast<uint64_t>(v) >> shift));
    }
    void putChars(const std::u16string& s) {
        putInt(static_cast<int32_t>(s.size()));
        for (char16_t c : s) putShort(c);
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Reads a reply's payload.
class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes.begin(), bytes.end()) {}
    unsigned char getByte() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
    bool getBool() { return getByte() != 0; }
    uint16_t getShort() {
        uint16_t hi = getByte();
        return static_cast<uint16_t>((hi << 8) | getByte());
    }
    int32_t getInt() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | getByte();
        return static_cast<int32_t>(v);
    }
    int64_t getLong() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | getByte();
        return static_cast<int64_t>(v);
    }
    std::u16string getChars() {
        int32_t n = getInt();
        std::u16string s;
        for (int32_t i = 0; i < n && pos_ < bytes_.size(); ++i) s += static_cast<char16_t>(getShort());
        return s;
    }

private:
    std::vector<unsigned char> bytes_;  // a copy: a reply's payload is often a temporary
    size_t pos_ = 0;
};

struct Reply {
    protocol::Status status = protocol::Ok;
    std::string payload;
};

struct EnvImpl {
    const JNINativeInterface_* functions = nullptr;
    DWORD thread = 0;
    bool live = true;
    int pending = 0;  // the agent's ID of the pending exception, 0 for none
};

struct Ref {
    int id = 0;
    bool global = false;
    bool live = true;
};

struct MethodInfo {
    int member = 0;
    std::string holder;  // the class as the caller named it (FindClass), or empty
    std::string name;
    std::string sig;
    bool isStatic = false;
    std::vector<std::string> params;
    std::string ret;
};

struct FieldInfo {
    int member = 0;
    std::string name;
    std::string sig;
    bool isStatic = false;
};

class Bridge {
public:
    std::recursive_mutex lock;

    bool created = false;
    bool destroyed = false;
    bool destroying = false;
    DWORD mainThread = 0;
    std::unique_ptr<EnvImpl> env;
    jint jniVersion = JNI_VERSION_10;
    std::string javaVersion;
    long long javaPid = 0;
    void(JNICALL* exitHook)(jint) = nullptr;
    void(JNICALL* abortHook)() = nullptr;

    std::unique_ptr<LinuxJava> java;
    SOCKET agent = INVALID_SOCKET;

    // References and the agent IDs they stand for; how many references (and pending
    // exceptions) use each ID, and the IDs that none uses any more.
    std::unordered_map<uintptr_t, Ref> refs;
    uintptr_t nextHandle = 0;
    std::unordered_map<int, int> uses;
    std::vector<int> unused;
    std::set<const MethodInfo*> methods;
    std::set<const FieldInfo*> fields;
    std::set<const void*> lentChars;
    // What the bridge knows of objects it made: names of classes found by name, texts of
    // strings it made, the texts stored into arrays it made (for the launcher's redirect
    // settings, which name Windows files).
    std::unordered_map<int, std::string> classNames;
    std::unordered_map<int, std::u16string> strings;
    std::unordered_map<int, std::vector<std::u16string>> arrays;

    // Sends a request and waits for its reply and for the output written before it.
    Reply request(const Writer& w);
    // Starts the thread that reads the agent's replies and events.
    void startReader();

    jobject newRef(int id, bool global);
    void use(int id);
    void unuse(int id);

    // How the JVM ends, as the agent's shutdown hook reported it ("exit" or "destroy");
    // waits a moment for the agent's connection to end, since the hook's report may
    // still be on its way when java's exit code is known.
    std::string ending();

private:
    void readLoop();
    std::mutex replyLock_;
    std::condition_variable replyReady_;
    std::deque<Reply> replies_;
    bool agentGone_ = false;
    std::string ending_;
};

Bridge& bridge();

// Records a line in the trace file (REALJVM_TRACE, or trace= in bin\realjvm.cfg).
bool tracing();
void trace(std::string_view kind, const std::vector<standin::Field>& fields);
// Records the violation, names the call on standard error and ends the process.
[[noreturn]] void violation(std::string_view fn, const std::string& what);
// Ends this process the way the JVM's end ends a process that hosts one: the output
// forwarded, the exit hook called, the exit code the JVM's.
[[noreturn]] void endProcess(int code);

std::u16string utf16(std::wstring_view text);
std::string utf8(const std::u16string& text);
std::u16string fromModifiedUtf8(const char* text);
std::string toModifiedUtf8(const std::u16string& text);

const JNINativeInterface_* envTable();
JavaVM* theJavaVM();

}  // namespace realjvm::vm

// Owners of Windows handles: each releases what it holds when it goes out of scope, so
// no exit of a function can leak one. Moving hands the handle on; `release` gives it
// up for good.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <ntsecapi.h>

template <typename Kind>
class Owned {
public:
    using Value = typename Kind::Value;

    Owned() = default;
    explicit Owned(Value value) : value_(value) {}
    ~Owned() { reset(); }
    Owned(Owned&& other) noexcept : value_(other.release()) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    Value get() const { return value_; }
    explicit operator bool() const { return Kind::valid(value_); }
    // For functions that return a handle through a pointer; what was held is released first.
    Value* out() {
        reset();
        return &value_;
    }
    Value release() {
        Value value = value_;
        value_ = Kind::empty();
        return value;
    }
    void reset(Value value = Kind::empty()) {
        if (Kind::valid(value_)) Kind::close(value_);
        value_ = value;
    }

private:
    Value value_ = Kind::empty();
};

// Kernel objects: files, pipes, processes, threads, events, jobs, semaphores. Both null
// and INVALID_HANDLE_VALUE mean "none", since the API returns either on failure.
struct KernelHandleKind {
    using Value = HANDLE;
    static Value empty() { return nullptr; }
    static bool valid(Value h) { return h && h != INVALID_HANDLE_VALUE; }
    static void close(Value h) { CloseHandle(h); }
};

struct RegistryKeyKind {
    using Value = HKEY;
    static Value empty() { return nullptr; }
    static bool valid(Value h) { return h != nullptr; }
    static void close(Value h) { RegCloseKey(h); }
};

struct LibraryKind {
    using Value = HMODULE;
    static Value empty() { return nullptr; }
    static bool valid(Value h) { return h != nullptr; }
    static void close(Value h) { FreeLibrary(h); }
};

struct ServiceHandleKind {
    using Value = SC_HANDLE;
    static Value empty() { return nullptr; }
    static bool valid(Value h) { return h != nullptr; }
    static void close(Value h) { CloseServiceHandle(h); }
};

struct FindHandleKind {
    using Value = HANDLE;
    static Value empty() { return INVALID_HANDLE_VALUE; }
    static bool valid(Value h) { return h && h != INVALID_HANDLE_VALUE; }
    static void close(Value h) { FindClose(h); }
};

// Memory the security functions allocate for their caller: descriptors and ACLs.
struct LocalMemoryKind {
    using Value = HLOCAL;
    static Value empty() { return nullptr; }
    static bool valid(Value h) { return h != nullptr; }
    static void close(Value h) { LocalFree(h); }
};

// A socket of the health checks.
struct SocketKind {
    using Value = SOCKET;
    static Value empty() { return INVALID_SOCKET; }
    static bool valid(Value s) { return s != INVALID_SOCKET; }
    static void close(Value s) { closesocket(s); }
};

// An event source of the Event Log, from RegisterEventSourceW.
struct EventSourceKind {
    using Value = HANDLE;
    static Value empty() { return nullptr; }
    static bool valid(Value h) { return h != nullptr; }
    static void close(Value h) { DeregisterEventSource(h); }
};

// The local security policy, from LsaOpenPolicy.
struct LsaPolicyKind {
    using Value = LSA_HANDLE;
    static Value empty() { return nullptr; }
    static bool valid(Value h) { return h != nullptr; }
    static void close(Value h) { LsaClose(h); }
};

// What the LSA functions allocate for their caller.
struct LsaRightsKind {
    using Value = PLSA_UNICODE_STRING;
    static Value empty() { return nullptr; }
    static bool valid(Value p) { return p != nullptr; }
    static void close(Value p) { LsaFreeMemory(p); }
};

using UniqueHandle = Owned<KernelHandleKind>;
using RegistryKey = Owned<RegistryKeyKind>;
using Library = Owned<LibraryKind>;
using ServiceHandle = Owned<ServiceHandleKind>;
using FindHandle = Owned<FindHandleKind>;
using LocalMemory = Owned<LocalMemoryKind>;
using SocketHandle = Owned<SocketKind>;
using EventSource = Owned<EventSourceKind>;
using LsaPolicy = Owned<LsaPolicyKind>;
using LsaRights = Owned<LsaRightsKind>;

// Holds a critical section for its scope.
class Held {
public:
    explicit Held(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
    ~Held() { LeaveCriticalSection(&section_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    CRITICAL_SECTION& section_;
};

// A value that threads share, reachable only through `lock`: the access it returns
// holds the lock for its scope. A function that must run under the lock takes the
// access as a parameter, so no caller can forget it.
template <typename Value>
class Guarded {
public:
    class Access {
    public:
        explicit Access(Guarded& guarded) : held_(guarded.section_), value_(guarded.value_) {}
        Value* operator->() const { return &value_; }
        Value& operator*() const { return value_; }

    private:
        Held held_;
        Value& value_;
    };

    Guarded() { InitializeCriticalSection(&section_); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Access lock() { return Access(*this); }

private:
    CRITICAL_SECTION section_;
    Value value_{};
};

// A started process: both handles CreateProcess gives back.
struct ProcessHandles {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD id = 0;
};

// Takes over the handles of a PROCESS_INFORMATION filled by CreateProcess.
inline ProcessHandles ownProcess(const PROCESS_INFORMATION& info) {
    ProcessHandles handles;
    handles.process.reset(info.hProcess);
    handles.thread.reset(info.hThread);
    handles.id = info.dwProcessId;
    return handles;
}

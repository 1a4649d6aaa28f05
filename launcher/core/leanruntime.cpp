// What the launcher executable takes from the C++ runtime when something fails deep in
// the standard library: an allocation that fails, a string or vector asked to grow
// beyond its maximum size, a terminate; and the guards of function-local statics. The launcher catches no exception, so each of
// these ends the process, as an uncaught exception would: a line on standard error,
// then abort(). The library's own versions do the same through exception objects, a
// second (copy-on-write) string implementation and a demangler that names the
// exception's type: about 80 KB of code the launcher never needs.
//
// Only the shipped executable links this file; test programs keep the library's
// throwing versions.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

[[noreturn]] void endProcess(const char* what) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(err, "terminate called: ", 18, &written, nullptr);
        WriteFile(err, what, static_cast<DWORD>(std::strlen(what)), &written, nullptr);
        WriteFile(err, "\n", 1, &written, nullptr);
    }
    std::abort();
}

void* allocate(std::size_t size) {
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    endProcess("out of memory");
}

}  // namespace

// The replaceable allocation functions of the C++ standard.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

// libstdc++ reports the failures of its strings and containers through these functions
// (bits/functexcept.h); defined here, its exception classes stay out of the executable.
namespace std {
void __throw_bad_alloc() { endProcess("out of memory"); }
void __throw_bad_array_new_length() { endProcess("array length out of range"); }
void __throw_length_error(const char* what) { endProcess(what); }
void __throw_logic_error(const char* what) { endProcess(what); }
void __throw_out_of_range_fmt(const char* format, ...) { endProcess(format); }
}  // namespace std

// The guards that make the first use of a function-local static safe between threads
// (the service's threads share the log and the service state). The library's versions
// wait on POSIX condition variables and throw when an initialisation recurses: winpthread
// and the whole exception machinery, about 45 KB. Here the guard's first byte says
// "initialised" (as the compiler's inline check reads it), the second "in progress";
// a thread that finds an initialisation in progress sleeps until it ends or is abandoned.
namespace {
SRWLOCK guardLock = SRWLOCK_INIT;
CONDITION_VARIABLE guardChanged = CONDITION_VARIABLE_INIT;

unsigned char* guardBytes(void* guard) { return static_cast<unsigned char*>(guard); }
}  // namespace

extern "C" int __cxa_guard_acquire(void* guard) {
    unsigned char* g = guardBytes(guard);
    if (__atomic_load_n(&g[0], __ATOMIC_ACQUIRE)) return 0;
    AcquireSRWLockExclusive(&guardLock);
    while (!g[0] && g[1]) SleepConditionVariableSRW(&guardChanged, &guardLock, INFINITE, 0);
    int mustInitialise = !g[0];
    if (mustInitialise) g[1] = 1;
    ReleaseSRWLockExclusive(&guardLock);
    return mustInitialise;
}

extern "C" void __cxa_guard_release(void* guard) {
    unsigned char* g = guardBytes(guard);
    AcquireSRWLockExclusive(&guardLock);
    g[1] = 0;
    __atomic_store_n(&g[0], 1, __ATOMIC_RELEASE);
    ReleaseSRWLockExclusive(&guardLock);
    WakeAllConditionVariable(&guardChanged);
}

extern "C" void __cxa_guard_abort(void* guard) {
    AcquireSRWLockExclusive(&guardLock);
    guardBytes(guard)[1] = 0;
    ReleaseSRWLockExclusive(&guardLock);
    WakeAllConditionVariable(&guardChanged);
}

// The handler std::terminate calls; the library's version demangles the type name of
// the pending exception.
namespace __gnu_cxx {
void __verbose_terminate_handler() { endProcess("std::terminate"); }
}  // namespace __gnu_cxx

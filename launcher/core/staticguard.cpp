// The guards that make the first use of a function-local static safe between threads
// (the service's threads share the log, the service state and the health monitor).
// libstdc++'s versions wait on POSIX condition variables and throw when an
// initialisation recurses: they bring winpthread and the whole exception machinery into
// the executable, about 40 KB. Here the guard's first byte says "initialised" (the byte
// the compiler's inline check reads), its second "in progress"; a thread that finds an
// initialisation in progress sleeps until it ends or is abandoned.
//
// The shipped executable and the unit tests link this file, not the core library.
#include <windows.h>

namespace {

SRWLOCK guardLock = SRWLOCK_INIT;
CONDITION_VARIABLE guardChanged = CONDITION_VARIABLE_INIT;

unsigned char* guardBytes(void* guard) { return static_cast<unsigned char*>(guard); }

}  // namespace

// 1: the caller initialises the static and then calls release (or abort); 0: it is ready.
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

// An initialiser that ended by an exception (code built with exceptions, such as the
// tests): the static stays uninitialised and a waiting thread takes the turn.
extern "C" void __cxa_guard_abort(void* guard) {
    AcquireSRWLockExclusive(&guardLock);
    guardBytes(guard)[1] = 0;
    ReleaseSRWLockExclusive(&guardLock);
    WakeAllConditionVariable(&guardChanged);
}

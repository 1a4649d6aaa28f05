// The launcher's own guards of function-local statics (launcher/core/staticguard.cpp,
// linked into this program in place of the C++ runtime's): one initialisation however
// many threads arrive at once, no thread going on before it ends, an abandoned one
// passed to a waiting thread, nested statics on one thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

constexpr DWORD waitLimitMs = 20000;

struct Slow {
    static inline std::atomic<int> constructions{0};
    int value = 0;
    Slow() {
        ++constructions;
        Sleep(200);
        value = 42;
    }
};

Slow& slow() {
    static Slow s;
    return s;
}

HANDLE startTogether = nullptr;

DWORD WINAPI useSlow(void* seen) {
    WaitForSingleObject(startTogether, INFINITE);
    *static_cast<int*>(seen) = slow().value;
    return 0;
}

TEST(StaticGuard, ThreadsArrivingTogetherSeeOneFinishedInitialisation) {
    constexpr int threads = 8;
    startTogether = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(startTogether, nullptr);
    HANDLE handles[threads];
    int seen[threads] = {};
    for (int i = 0; i < threads; ++i) {
        handles[i] = CreateThread(nullptr, 0, useSlow, &seen[i], 0, nullptr);
        ASSERT_NE(handles[i], nullptr);
    }
    SetEvent(startTogether);
    ASSERT_EQ(WaitForMultipleObjects(threads, handles, TRUE, waitLimitMs), WAIT_OBJECT_0);
    for (int i = 0; i < threads; ++i) {
        EXPECT_EQ(seen[i], 42) << "thread " << i << " went on before the initialisation ended";
        CloseHandle(handles[i]);
    }
    EXPECT_EQ(Slow::constructions.load(), 1);
    CloseHandle(startTogether);
}

// The first initialiser waits until a second thread is queued behind it, then throws.
struct FailsFirst {
    static inline std::atomic<int> attempts{0};
    static inline HANDLE secondArrived = nullptr;
    int attempt = 0;
    FailsFirst() {
        attempt = ++attempts;
        if (attempt == 1) {
            SetEvent(secondArrived);
            Sleep(200);  // the second thread is then asleep in the guard
            throw std::runtime_error("first initialisation fails");
        }
    }
};

FailsFirst& failsFirst() {
    static FailsFirst f;
    return f;
}

DWORD WINAPI useFailsFirstAfterTheFirst(void* seen) {
    WaitForSingleObject(FailsFirst::secondArrived, INFINITE);
    *static_cast<int*>(seen) = failsFirst().attempt;
    return 0;
}

TEST(StaticGuard, AnAbandonedInitialisationPassesToTheWaitingThread) {
    FailsFirst::secondArrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(FailsFirst::secondArrived, nullptr);
    int seen = 0;
    HANDLE second = CreateThread(nullptr, 0, useFailsFirstAfterTheFirst, &seen, 0, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_THROW(failsFirst(), std::runtime_error);
    ASSERT_EQ(WaitForSingleObject(second, waitLimitMs), WAIT_OBJECT_0) << "the waiting thread was never woken";
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(failsFirst().attempt, 2);
    EXPECT_EQ(FailsFirst::attempts.load(), 2);
    CloseHandle(second);
    CloseHandle(FailsFirst::secondArrived);
}

struct Inner {
    int value = 7;
};

Inner& inner() {
    static Inner i;
    return i;
}

struct Outer {
    int value;
    Outer() : value(inner().value + 1) {}
};

DWORD WINAPI useOuter(void* seen) {
    static Outer o;
    *static_cast<int*>(seen) = o.value;
    return 0;
}

TEST(StaticGuard, AStaticInitialisedInsideAnotherOnOneThread) {
    int seen = 0;
    HANDLE thread = CreateThread(nullptr, 0, useOuter, &seen, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, waitLimitMs), WAIT_OBJECT_0) << "nested initialisation never ended";
    EXPECT_EQ(seen, 8);
    CloseHandle(thread);
}

}  // namespace

// Sleep() and the standard library's sleeps wake on the system's tick, 15.6 ms unless a program
// asks for a finer one. A high-resolution waitable timer (Windows 10 version 1803 and later)
// wakes within a millisecond without changing the tick for anyone; before it, the process asks
// for a 1 ms tick (timeBeginPeriod), as media players do.
#include "vantor_igt/platform/precise_sleep.h"

#include <windows.h>

#include <timeapi.h>

#include <thread>

namespace vantor {

namespace {

// Not in every MinGW-w64's headers; the value Microsoft's synchapi.h gives it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif

// One timer per thread that sleeps (the tracking loop's).
struct Timer {
    Timer() {
        handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (handle == nullptr) {
            timeBeginPeriod(1);
            finer_tick = true;
            handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        }
    }
    ~Timer() {
        if (handle != nullptr) CloseHandle(handle);
        if (finer_tick) timeEndPeriod(1);
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    HANDLE handle = nullptr;
    bool finer_tick = false;
};

}  // namespace

void sleep_until_precisely(std::chrono::steady_clock::time_point when) {
    const auto left = when - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    thread_local Timer timer;
    LARGE_INTEGER due;
    // Negative: relative to now, in 100 ns units.
    due.QuadPart =
        -std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>>(left).count();
    if (timer.handle == nullptr || SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE) == 0 ||
        WaitForSingleObject(timer.handle, INFINITE) != WAIT_OBJECT_0) {
        std::this_thread::sleep_until(when);
    }
}

}  // namespace vantor

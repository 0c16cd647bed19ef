// GetProcessTimes counts every thread's kernel and user time in 100 ns units, as Task
// Manager's CPU column does.
#include "vantor_igt/platform/process_cpu.h"

#include <windows.h>

namespace vantor {

namespace {

double seconds(const FILETIME& time) {
    ULARGE_INTEGER ticks;
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    return static_cast<double>(ticks.QuadPart) / 1e7;
}

}  // namespace

double process_cpu_seconds() {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user) == 0) return 0.0;
    return seconds(kernel) + seconds(user);
}

}  // namespace vantor

// getrusage counts every thread's user and system time, as top(1) does.
#include "vantor_igt/platform/process_cpu.h"

#include <sys/resource.h>

namespace vantor {

namespace {

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

double process_cpu_seconds() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace vantor

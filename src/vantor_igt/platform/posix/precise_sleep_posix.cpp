// clock_nanosleep under the standard library's sleep: precise to the scheduler's wake-up.
#include "vantor_igt/platform/precise_sleep.h"

#include <thread>

namespace vantor {

void sleep_until_precisely(std::chrono::steady_clock::time_point when) { std::this_thread::sleep_until(when); }

}  // namespace vantor

/*
 * Wraps the reentrant C library conversions, whose Windows and POSIX forms take their arguments in
 * opposite order and signal failure by nonzero code or null pointer.
 */
#include "vantor_core/local_time.h"

namespace vantor {

std::optional<std::tm> local_tm(std::time_t time) {
    std::tm out{};
#ifdef _WIN32
    if (localtime_s(&out, &time) != 0) return std::nullopt;
#else
    if (localtime_r(&time, &out) == nullptr) return std::nullopt;
#endif
    return out;
}

std::optional<std::tm> utc_tm(std::time_t time) {
    std::tm out{};
#ifdef _WIN32
    if (gmtime_s(&out, &time) != 0) return std::nullopt;
#else
    if (gmtime_r(&time, &out) == nullptr) return std::nullopt;
#endif
    return out;
}

}  // namespace vantor

// The C library's broken-down times of a moment, without the one result that std::localtime and
// std::gmtime share between all their callers: times are formatted on several threads.
#pragma once

#include <ctime>
#include <optional>

namespace vantor {

// The moment in the machine's time zone; none when the C library cannot represent it (the
// Windows library refuses moments before 1970 and after 3000).
std::optional<std::tm> local_tm(std::time_t time);
// The moment in UTC; none likewise.
std::optional<std::tm> utc_tm(std::time_t time);

}  // namespace vantor

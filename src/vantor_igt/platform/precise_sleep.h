// A sleep to a moment of the steady clock, to within about a millisecond: the pause between
// captures is 4 to 100 ms, and Windows' default tick (15.6 ms) would make a hundred captures a
// second sixty-four.
#pragma once

#include <chrono>

namespace vantor {

// Returns at `when` or soon after; at once when it has passed.
void sleep_until_precisely(std::chrono::steady_clock::time_point when);

}  // namespace vantor

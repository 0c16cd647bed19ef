// The processor time the program has used, for the share of a core it shows.
#pragma once

namespace vantor {

// Seconds of processor time (user and system, all threads) this process has used since it
// started; 0 where the system cannot say.
double process_cpu_seconds();

}  // namespace vantor

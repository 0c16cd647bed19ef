// The little that vantor-inspect asks of the platform's console and environment.
#pragma once

#include <atomic>

namespace vantor::inspect {

// True when standard error goes to a terminal (a person watching), false for a pipe or a file.
bool standard_error_is_terminal();

// Sets the environment variable `name` to `value` unless it is set already, so that a value
// the user gives for support still wins.
void set_environment_default(const char* name, const char* value);

// Standard output as raw bytes: "\n" line ends on every platform, so that the outputs of two
// builds (and scripts that read them) compare byte for byte.
void use_binary_standard_output();

// From now on the first Ctrl+C sets the flag returned instead of ending the process, so that a
// long command can say what it has done; a second one ends the process as before.
const std::atomic<bool>& catch_interrupt();

}  // namespace vantor::inspect

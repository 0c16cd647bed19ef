// The little that vantor-inspect asks of the platform's console and environment.
#pragma once

namespace vantor::inspect {

// True when standard error goes to a terminal (a person watching), false for a pipe or a file.
bool standard_error_is_terminal();

// Sets the environment variable `name` to `value` unless it is set already, so that a value
// the user gives for support still wins.
void set_environment_default(const char* name, const char* value);

// Standard output as raw bytes: "\n" line ends on every platform, so that the outputs of two
// builds (and scripts that read them) compare byte for byte.
void use_binary_standard_output();

}  // namespace vantor::inspect

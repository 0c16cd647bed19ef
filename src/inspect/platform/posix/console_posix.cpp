#include "inspect/platform/console.h"

#include <cstdlib>
#include <unistd.h>

namespace vantor::inspect {

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void set_environment_default(const char* name, const char* value) { setenv(name, value, 0); }

void use_binary_standard_output() {}  // POSIX streams never translate line ends

}  // namespace vantor::inspect

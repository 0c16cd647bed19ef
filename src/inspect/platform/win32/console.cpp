#include "inspect/platform/console.h"

#include <cstdlib>
#include <io.h>
#include <stdio.h>

namespace vantor::inspect {

bool standard_error_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

void set_environment_default(const char* name, const char* value) {
    if (std::getenv(name) == nullptr) {
        _putenv_s(name, value);
    }
}

}  // namespace vantor::inspect

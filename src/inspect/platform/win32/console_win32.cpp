#include "inspect/platform/console.h"

#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace vantor::inspect {

bool standard_error_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

void set_environment_default(const char* name, const char* value) {
    if (std::getenv(name) == nullptr) {
        _putenv_s(name, value);
    }
}

void use_binary_standard_output() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace vantor::inspect

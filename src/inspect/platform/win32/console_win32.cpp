#include "inspect/platform/console.h"

#include <windows.h>

#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace vantor::inspect {

namespace {

// A console control handler can reach nothing else: the one flag of the process.
std::atomic<bool> interrupted{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // The second one goes to the next handler, the system's: it ends the process.
    return interrupted.exchange(true) ? FALSE : TRUE;
}

}  // namespace

bool standard_error_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

void set_environment_default(const char* name, const char* value) {
    if (std::getenv(name) == nullptr) {
        _putenv_s(name, value);
    }
}

void use_binary_standard_output() { _setmode(_fileno(stdout), _O_BINARY); }

const std::atomic<bool>& catch_interrupt() {
    SetConsoleCtrlHandler(on_control, TRUE);
    return interrupted;
}

}  // namespace vantor::inspect

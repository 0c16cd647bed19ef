#include "inspect/platform/console.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace vantor::inspect {

namespace {

// A signal handler can reach nothing else: the one flag of the process.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_interrupt(int /*signal*/) { interrupted.store(true); }

}  // namespace

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void set_environment_default(const char* name, const char* value) { setenv(name, value, 0); }

void use_binary_standard_output() {}  // POSIX streams never translate line ends

const std::atomic<bool>& catch_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // The next Ctrl+C finds the default action again: it ends the process.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    return interrupted;
}

}  // namespace vantor::inspect

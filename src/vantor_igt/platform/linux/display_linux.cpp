#include "vantor_igt/platform/display.h"

namespace vantor {

std::optional<std::string> display_problem(bool display_named) {
    // Qt ends the process with several lines of its own when it finds no display; say it once,
    // before any worker has started.
    if (!display_named) return "vantor: no display to show the status window on (DISPLAY is not set)";
    return std::nullopt;
}

}  // namespace vantor

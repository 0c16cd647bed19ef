#include "vantor_igt/platform/display.h"

#include <cstdlib>

namespace vantor {

std::optional<std::string> display_problem() {
    // Qt ends the process with several lines of its own when it finds no display; say it once,
    // before any worker has started.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        return "vantor: no display to show the status window on (DISPLAY is not set)";
    }
    return std::nullopt;
}

}  // namespace vantor

// Whether the status window can be shown at all.
#pragma once

#include <optional>
#include <string>

namespace vantor {

// One line saying why no window can be shown, or none. `display_named`: the environment names a
// display to connect to (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM).
std::optional<std::string> display_problem(bool display_named);

}  // namespace vantor

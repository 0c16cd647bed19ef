// Whether the status window can be shown at all.
#pragma once

#include <optional>
#include <string>

namespace vantor {

// One line saying why no window can be shown (no display to connect to), or none.
std::optional<std::string> display_problem();

}  // namespace vantor

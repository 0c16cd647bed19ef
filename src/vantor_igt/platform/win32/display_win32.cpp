#include "vantor_igt/platform/display.h"

namespace vantor {

// A Windows session always has its desktop.
std::optional<std::string> display_problem(bool) { return std::nullopt; }

}  // namespace vantor

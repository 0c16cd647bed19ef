#include "vantor_igt/platform/display.h"

namespace vantor {

// A macOS session always has its window server.
std::optional<std::string> display_problem(bool) { return std::nullopt; }

}  // namespace vantor

// A POSIX program has the terminal or the pipe it was started with: standard output is enough.
#include "vantor_igt/platform/console.h"

namespace vantor {

void attach_parent_console() {}

bool keeps_log_file() { return false; }

}  // namespace vantor

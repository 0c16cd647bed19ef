// Where the program's lines go on each platform.
#pragma once

namespace vantor {

// Windows builds are window programs, started from Explorer without a console: one started
// from a console attaches to it, so that its lines still show there. Elsewhere nothing to do.
void attach_parent_console();

// Whether the program writes its log lines to vantor.log as well (Windows, where a window
// program started from Explorer shows them nowhere else).
bool keeps_log_file();

}  // namespace vantor

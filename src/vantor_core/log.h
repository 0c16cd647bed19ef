// The process log: every log line of the system passes through log_line.
#pragma once

#include <functional>
#include <string>

namespace vantor {

// Hands one whole log line (without its line end) to the log sink: by default, standard output,
// written in one call and flushed, so that lines from several threads never interleave and
// reach a pipe at once.
void log_line(const std::string& line);

// Where log lines go; called from any thread, one line at a time or concurrently.
using LogSink = std::function<void(const std::string& line)>;

// Replaces the process's log sink (an empty one restores standard output) and returns the one
// it replaced. Lines logged meanwhile by other threads reach one sink or the other, whole.
LogSink set_log_sink(LogSink sink);

}  // namespace vantor

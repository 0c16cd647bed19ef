// The screenshot action of the debugging hot-key: saves the tracking loop's latest frame as
// a PNG file named by the time and the cursor's position.
#pragma once

#include "vantor_core/frame.h"
#include "vantor_igt/tracking/tracking_loop.h"

#include <string>

namespace vantor {

// "SECONDS_X_Y.png": the seconds as the shortest decimal that reads back as the same double,
// with at least one digit after the point.
std::string screenshot_file_name(double unix_seconds, const Point& cursor);

// `directory` and `name` with one path separator between them unless the directory already
// ends with one.
std::string join_path(const std::string& directory, const std::string& name);

// Takes a whole frame captured for it (or the last one, when none comes within a second) and the
// latest cursor, once each; without either nothing happens. Otherwise saves the frame under
// `directory` and writes "saved PATH". Never blocks the tracking loop. Throws ImageError when
// the file cannot be written.
void save_screenshot(TrackingLoop& tracking, const std::string& directory);

}  // namespace vantor

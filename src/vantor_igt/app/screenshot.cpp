#include "vantor_igt/app/screenshot.h"

#include "vantor_core/image_files.h"

#include <charconv>
#include <chrono>
#include <filesystem>

namespace vantor {

std::string screenshot_file_name(double unix_seconds, const Point& cursor) {
    char digits[400];
    // Fixed notation without a precision is the shortest text that reads back exactly.
    const auto result = std::to_chars(digits, digits + sizeof digits, unix_seconds, std::chars_format::fixed);
    std::string seconds(digits, result.ptr);
    if (seconds.find('.') == std::string::npos) {
        seconds += ".0";
    }
    return seconds + "_" + std::to_string(cursor.x) + "_" + std::to_string(cursor.y) + ".png";
}

std::string join_path(const std::string& directory, const std::string& name) {
    // The path's own rule: a separator unless the directory ends with one (on Windows "/" and
    // "\\" both count, and the one added is "\\").
    return (std::filesystem::path(directory) / name).string();
}

void save_screenshot(TrackingLoop& tracking, const std::string& directory) {
    const std::shared_ptr<const Frame> frame = tracking.fresh_whole_frame();
    const std::shared_ptr<const Point> cursor = tracking.cursor();
    if (!frame || !cursor) {
        return;
    }
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    save_bgr(*frame, join_path(directory, screenshot_file_name(now, *cursor)));
}

}  // namespace vantor

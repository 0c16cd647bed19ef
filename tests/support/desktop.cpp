#include "support/desktop.h"

#include "support/frames.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace vantor::testing {

Frame loading_screen(int rows, int cols) {
    Frame frame = solid(rows, cols);
    const int width = static_cast<int>(std::lround(rows * 0.738));
    const int left = (cols - width) / 2;
    fill(frame, left, rows / 4, left + width, rows * 3 / 4, Color(150, 160, 170));
    return frame;
}

Frame gameplay(int rows, int cols) {
    Frame frame = solid(rows, cols, Color(40, 60, 50));
    fill(frame, cols * 5 / 32, rows * 5 / 18, cols * 15 / 32, rows * 5 / 9, Color(200, 180, 90));
    return frame;
}

Frame open_empty_panel(int rows, int cols) {
    Frame frame(rows, cols, CV_8UC3);
    cv::RNG(20261216).fill(frame, cv::RNG::UNIFORM, 40, 256);
    fill(frame, cols * 5 / 8, rows * 5 / 9, cols * 15 / 16, rows * 11 / 12, Color(16, 17, 18));
    return frame;
}

void write_picture(const Frame& frame, const std::string& path) {
    const std::string next = path + ".next.png";
    if (!cv::imwrite(next, frame)) {
        throw std::runtime_error("cannot write " + next);
    }
    std::filesystem::rename(next, path);
}

void press_calibrate(const std::string& display) {
    const std::string env = "DISPLAY=" + display + " ";
    const std::string id = run_command(env + "xdotool search --name '^Vantor IGT$' | head -1");
    ASSERT_FALSE(id.empty());
    int width = 0;
    int height = 0;
    const std::string geometry = run_command(env + "xdotool getwindowgeometry --shell " + id);
    ASSERT_EQ(std::sscanf(geometry.substr(geometry.find("WIDTH=")).c_str(), "WIDTH=%d\nHEIGHT=%d", &width, &height), 2)
        << geometry;
    run_command(env + "xdotool mousemove --window " + id.substr(0, id.size() - 1) + " 30 " +
                std::to_string(height - 14) + " click 1");
}

bool save_window_picture(const std::string& display, const std::string& title, const std::string& path) {
    int status = -1;
    run_command("import -display " + display + " -window '" + title + "' '" + path + "'", &status);
    std::error_code error;
    return status == 0 && std::filesystem::file_size(path, error) > 0 && !error;
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace vantor::testing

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

Frame loading_screen(int rows, int cols, LoadingLayout layout) {
    Frame frame = solid(rows, cols);
    const Color lit(150, 160, 170);
    switch (layout) {
    case LoadingLayout::wide_box: {
        const int width = static_cast<int>(std::lround(rows * 0.738));
        const int left = (cols - width) / 2;
        fill(frame, left, rows / 4, left + width, rows * 3 / 4, lit);
        break;
    }
    case LoadingLayout::square_box: {
        const int width = static_cast<int>(std::lround(rows * 0.427));
        const int left = (cols - width) / 2;
        const int margin = static_cast<int>(std::lround(rows * 0.286));
        fill(frame, left, margin, left + width, rows - margin, lit);
        break;
    }
    case LoadingLayout::logo:
        fill(frame, static_cast<int>(std::lround(cols * 0.9125)), static_cast<int>(std::lround(rows * 0.82)),
             cols - static_cast<int>(std::lround(cols * 0.045)), rows - static_cast<int>(std::lround(rows * 0.1)), lit);
        break;
    }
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
    // The encoder follows the name's extension (.png or .bmp); the temporary name keeps it.
    const std::string next = path + ".next" + std::filesystem::path(path).extension().string();
    if (!cv::imwrite(next, frame)) {
        throw std::runtime_error("cannot write " + next);
    }
    std::filesystem::rename(next, path);
}

std::map<std::string, std::string> desktop_environment(const std::string& display) {
    return {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
}

WindowSize window_size(const std::string& display, const std::string& title) {
    const std::string geometry = run_command("DISPLAY=" + display + " xdotool search --name '^" + title +
                                             "$' getwindowgeometry --shell 2>/dev/null");
    WindowSize size;
    const auto at = geometry.find("WIDTH=");
    if (at == std::string::npos ||
        std::sscanf(geometry.c_str() + at, "WIDTH=%d\nHEIGHT=%d", &size.width, &size.height) != 2) {
        return {};
    }
    return size;
}

void press_calibrate(const std::string& display) {
    const WindowSize size = window_size(display, "Vantor IGT");
    ASSERT_GT(size.height, 0) << "no status window";
    run_command("DISPLAY=" + display + " xdotool search --name '^Vantor IGT$' mousemove --window %1 30 " +
                std::to_string(size.height - 14) + " click 1");
}

void press_settings(const std::string& display) {
    const WindowSize size = window_size(display, "Vantor IGT");
    ASSERT_GT(size.height, 0) << "no status window";
    run_command("DISPLAY=" + display + " xdotool search --name '^Vantor IGT$' mousemove --window %1 " +
                std::to_string(size.width - 30) + " " + std::to_string(size.height - 14) + " click 1");
}

bool press_keys(const std::string& display, const std::string& title, const std::string& keys) {
    if (window_size(display, title).height == 0) return false;
    int status = -1;
    run_command("DISPLAY=" + display + " xdotool search --name '^" + title +
                    "$' windowfocus --sync %1 key --delay 50 " + keys,
                &status);
    return status == 0;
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

/*
 * Draws synthetic pictures, compares them with raw pixel bytes, and gives tests a scratch
 * directory and a way to run shell commands. bgra_pattern makes the bytes a capture would deliver,
 * and expect_frame_from_bgra checks a converted frame against the same layout, so the two must
 * agree on four bytes a pixel and tight rows. TempDir owns its directory from constructor to
 * destructor, and run_command returns only after the command has ended.
 */
#include "support/frames.h"

#include "vantor_core/loading_detection.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <sys/wait.h>

namespace vantor::testing {

Frame solid(int rows, int cols, Color color) {
    return Frame(rows, cols, CV_8UC3, cv::Scalar(color[0], color[1], color[2]));
}

void fill(Frame& frame, int left, int top, int right, int bottom, Color color) {
    frame(cv::Range(top, bottom), cv::Range(left, right)).setTo(cv::Scalar(color[0], color[1], color[2]));
}

std::vector<std::uint8_t> bgra_pattern(int width, int height, int seed) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x + seed);
            p[1] = static_cast<std::uint8_t>(y * 3 + seed);
            p[2] = static_cast<std::uint8_t>(x * 7 + y * 11 + seed);
            // The fourth byte varies from pixel to pixel, so a conversion that lets it into a
            // frame changes visible values.
            p[3] = static_cast<std::uint8_t>(0xA5 ^ (x + y));
        }
    }
    return bgra;
}

std::vector<int> column_end_rows(const Frame& picture, const cv::Rect& column) {
    std::vector<int> rows;
    const int end = column.y + column.height;
    int top = column.y;
    for (; top < end; ++top) {
        rows.push_back(top);
        if (!is_black(picture.at<cv::Vec3b>(top, column.x))) break;
    }
    // All black: the first loop has listed every row already, and a second pass would list them
    // twice.
    if (top == end) return rows;
    // Stopping above `top` keeps a row from being listed twice. With 6 rows from 0 and rows 2 and
    // 3 lit, the result is 0, 1, 2, 5, 4, 3.
    for (int y = end - 1; y > top; --y) {
        rows.push_back(y);
        if (!is_black(picture.at<cv::Vec3b>(y, column.x))) break;
    }
    return rows;
}

void expect_frame_from_bgra(const Frame& frame, const std::vector<std::uint8_t>& bgra, int width, int height) {
    ASSERT_EQ(frame.type(), CV_8UC3);
    ASSERT_EQ(frame.rows, height);
    ASSERT_EQ(frame.cols, width);
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            // Counting the wrong pixels gives one failure with a total instead of one for each
            // pixel.
            wrong += frame.at<cv::Vec3b>(y, x) != cv::Vec3b(p[0], p[1], p[2]);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TempDir::TempDir() {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("vantor-test-" + std::to_string(seed()));
        // create_directory returns false when the name already exists, so a directory made by
        // someone else is not adopted and another number is tried.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string run_command(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + command);
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    // Reading to the end before pclose keeps a command with much output from blocking on a full
    // pipe.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.append(buffer.data(), n);
    }
    const int raw = pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return out;
}

}  // namespace vantor::testing

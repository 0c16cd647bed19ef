#include "vantor_core/loading_detection.h"

#include <cmath>

namespace vantor {

namespace {

constexpr double TOLERANCE = 0.03;

double pixel_mean(const cv::Vec3b& p) { return (double(p[0]) + double(p[1]) + double(p[2])) / 3.0; }

// Same verdict as pixel_mean(p) > BLACK_COLOR_THRESHOLD, kept in integers since it runs on every
// probe pixel.
bool non_black(const cv::Vec3b& p) { return !is_black(p); }

// Margins of the line of `length` pixels given by `at(i)`, scanning inward from both ends so
// that only the margins themselves (and one pixel each) are read.
template <typename At>
std::pair<int, int> margins(int length, At at) {
    int leading = 0;
    while (leading < length && !non_black(at(leading))) {
        ++leading;
    }
    if (leading == length) {
        return {0, 0};
    }
    int trailing = 0;
    while (!non_black(at(length - 1 - trailing))) {
        ++trailing;
    }
    return {leading, trailing};
}

}  // namespace

std::vector<double> get_horizontal_means(const Frame& rgb, int height) {
    std::vector<double> means(static_cast<std::size_t>(rgb.cols));
    const auto* row = rgb.ptr<cv::Vec3b>(height);
    for (int x = 0; x < rgb.cols; ++x) {
        means[static_cast<std::size_t>(x)] = pixel_mean(row[x]);
    }
    return means;
}

std::vector<double> get_vertical_means(const Frame& rgb, int position) {
    std::vector<double> means(static_cast<std::size_t>(rgb.rows));
    for (int y = 0; y < rgb.rows; ++y) {
        means[static_cast<std::size_t>(y)] = pixel_mean(rgb.at<cv::Vec3b>(y, position));
    }
    return means;
}

std::pair<int, int> get_horizontal_black_margin(const Frame& rgb, int height) {
    const auto* row = rgb.ptr<cv::Vec3b>(height);
    const int width = rgb.cols;
    // A row is contiguous: skip whole black chunks with a branch-free test the compiler can
    // vectorise, then find the exact pixel inside the first chunk that is not all black.
    constexpr int CHUNK = 16;
    auto chunk_black = [row](int first) {
        bool any = false;
        for (int k = 0; k < CHUNK; ++k) {
            any |= non_black(row[first + k]);
        }
        return !any;
    };
    int leading = 0;
    while (leading + CHUNK <= width && chunk_black(leading)) {
        leading += CHUNK;
    }
    while (leading < width && !non_black(row[leading])) {
        ++leading;
    }
    if (leading == width) {
        return {0, 0};
    }
    int trailing = 0;
    while (width - trailing - CHUNK > leading && chunk_black(width - trailing - CHUNK)) {
        trailing += CHUNK;
    }
    while (!non_black(row[width - 1 - trailing])) {
        ++trailing;
    }
    return {leading, trailing};
}

std::pair<int, int> get_vertical_black_margin(const Frame& rgb, int position) {
    return margins(rgb.rows, [&rgb, position](int y) { return rgb.at<cv::Vec3b>(y, position); });
}

bool equal_within(double a, double b, double epsilon) { return std::abs(a - b) < epsilon; }

LoadingProbeLines loading_probe_lines(int rows, int cols) {
    return LoadingProbeLines{rows / 2, cols / 2, static_cast<int>(rows * 0.88), static_cast<int>(cols * 0.92)};
}

MiddleMargins get_middle_margins(const Frame& rgb) {
    const LoadingProbeLines lines = loading_probe_lines(rgb.rows, rgb.cols);
    const auto [top, bottom] = get_vertical_black_margin(rgb, lines.middle_column);
    const auto [left, right] = get_horizontal_black_margin(rgb, lines.middle_row);
    return MiddleMargins{top, bottom, left, right};
}

bool is_loading(const Frame& rgb) {
    const double height = rgb.rows;
    const double width = rgb.cols;
    const MiddleMargins m = get_middle_margins(rgb);

    if (m.top == 0 && m.bottom == 0 && m.left == 0 && m.right == 0) {
        const LoadingProbeLines lines = loading_probe_lines(rgb.rows, rgb.cols);
        const auto [logo_top, logo_bottom] = get_vertical_black_margin(rgb, lines.logo_column);
        const auto [logo_left, logo_right] = get_horizontal_black_margin(rgb, lines.logo_row);
        return equal_within(logo_top / height, 0.82, TOLERANCE) &&
               equal_within(logo_bottom / height, 0.1, TOLERANCE) &&
               equal_within(logo_left / width, 0.9125, TOLERANCE) &&
               equal_within(logo_right / width, 0.045, TOLERANCE);
    }

    const double top_size = m.top / height;
    const double bottom_size = m.bottom / height;
    const double inner_size = (width - m.left - m.right) / height;
    if (equal_within(top_size, 0.25, TOLERANCE) && equal_within(bottom_size, 0.25, TOLERANCE) &&
        equal_within(inner_size, 0.738, TOLERANCE)) {
        return true;
    }
    return equal_within(top_size, 0.286, TOLERANCE) && equal_within(bottom_size, 0.286, TOLERANCE) &&
           equal_within(inner_size, 0.427, TOLERANCE);
}

}  // namespace vantor

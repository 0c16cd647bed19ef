#include "vantor_core/loading_detection.h"

#include <cmath>

namespace vantor {

namespace {

constexpr double TOLERANCE = 0.03;

// Kept in integers (is_black) since it runs on every probe pixel.
bool non_black(const cv::Vec3b& p) { return !is_black(p); }

}  // namespace

std::pair<int, int> get_horizontal_black_margin(const Frame& bgr, int height) {
    const auto* row = bgr.ptr<cv::Vec3b>(height);
    const int width = bgr.cols;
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

std::pair<int, int> get_vertical_black_margin(const Frame& bgr, int position) {
    return line_black_margins(bgr.rows, [&bgr, position](int y) { return bgr.at<cv::Vec3b>(y, position); });
}

bool equal_within(double a, double b, double epsilon) { return std::abs(a - b) < epsilon; }

ProbeLines probe_lines(int rows, int cols) {
    return ProbeLines{cols / 2, rows / 2, static_cast<int>(cols * 0.92), static_cast<int>(rows * 0.88)};
}

std::vector<cv::Rect> probe_line_areas(cv::Size size) {
    if (size.width <= 0 || size.height <= 0) return {};
    const ProbeLines lines = probe_lines(size.height, size.width);
    return {cv::Rect(lines.middle_column, 0, 1, size.height), cv::Rect(0, lines.middle_row, size.width, 1),
            cv::Rect(lines.logo_column, 0, 1, size.height), cv::Rect(0, lines.logo_row, size.width, 1)};
}

MiddleMargins get_middle_margins(const Frame& bgr) {
    const ProbeLines lines = probe_lines(bgr.rows, bgr.cols);
    const auto [top, bottom] = get_vertical_black_margin(bgr, lines.middle_column);
    const auto [left, right] = get_horizontal_black_margin(bgr, lines.middle_row);
    return MiddleMargins{top, bottom, left, right};
}

std::optional<LoadingLayout> loading_layout(const Frame& bgr) {
    const double height = bgr.rows;
    const double width = bgr.cols;
    const MiddleMargins m = get_middle_margins(bgr);

    if (m.top == 0 && m.bottom == 0 && m.left == 0 && m.right == 0) {
        const ProbeLines lines = probe_lines(bgr.rows, bgr.cols);
        const auto [logo_top, logo_bottom] = get_vertical_black_margin(bgr, lines.logo_column);
        const auto [logo_left, logo_right] = get_horizontal_black_margin(bgr, lines.logo_row);
        if (equal_within(logo_top / height, 0.82, TOLERANCE) && equal_within(logo_bottom / height, 0.1, TOLERANCE) &&
            equal_within(logo_left / width, 0.9125, TOLERANCE) && equal_within(logo_right / width, 0.045, TOLERANCE)) {
            return LoadingLayout::logo;
        }
        return std::nullopt;
    }

    const double top_size = m.top / height;
    const double bottom_size = m.bottom / height;
    const double inner_size = (width - m.left - m.right) / height;
    if (equal_within(top_size, 0.25, TOLERANCE) && equal_within(bottom_size, 0.25, TOLERANCE) &&
        equal_within(inner_size, 0.738, TOLERANCE)) {
        return LoadingLayout::wide_box;
    }
    if (equal_within(top_size, 0.286, TOLERANCE) && equal_within(bottom_size, 0.286, TOLERANCE) &&
        equal_within(inner_size, 0.427, TOLERANCE)) {
        return LoadingLayout::square_box;
    }
    return std::nullopt;
}

bool is_loading(const Frame& bgr) { return loading_layout(bgr).has_value(); }

ProbeLineReading read_probe_lines(const Frame& bgr) {
    ProbeLineReading reading;
    reading.lines = probe_lines(bgr.rows, bgr.cols);
    const auto column = [&bgr](int x) {
        const auto [leading, trailing] = get_vertical_black_margin(bgr, x);
        return LineMargins{leading, trailing, leading == 0 && trailing == 0 && !non_black(bgr.at<cv::Vec3b>(0, x))};
    };
    const auto row = [&bgr](int y) {
        const auto [leading, trailing] = get_horizontal_black_margin(bgr, y);
        return LineMargins{leading, trailing, leading == 0 && trailing == 0 && !non_black(bgr.at<cv::Vec3b>(y, 0))};
    };
    reading.middle_column = column(reading.lines.middle_column);
    reading.middle_row = row(reading.lines.middle_row);
    reading.logo_column = column(reading.lines.logo_column);
    reading.logo_row = row(reading.lines.logo_row);
    reading.layout = loading_layout(bgr);
    return reading;
}

bool probe_lines_show_black(const Frame& bgr) {
    if (bgr.rows <= 0 || bgr.cols <= 0) return false;
    const ProbeLines lines = probe_lines(bgr.rows, bgr.cols);
    for (const int y : {lines.middle_row, lines.logo_row}) {
        const auto* row = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            if (!non_black(row[x])) return true;
        }
    }
    for (const int x : {lines.middle_column, lines.logo_column}) {
        for (int y = 0; y < bgr.rows; ++y) {
            if (!non_black(bgr.at<cv::Vec3b>(y, x))) return true;
        }
    }
    return false;
}

}  // namespace vantor

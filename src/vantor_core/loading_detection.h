// Loading-screen detection: decides from the geometry of the black margins on a few probe
// lines whether a frame shows one of the game's three loading-screen layouts.
#pragma once

#include "vantor_core/frame.h"

#include <optional>
#include <utility>
#include <vector>

namespace vantor {

// A pixel is black when the mean of its three channels is at most this.
inline constexpr int BLACK_COLOR_THRESHOLD = 10;

// The same in integers: a mean of sum / 3 is at most 10 exactly when the sum is at most 30.
inline bool is_black(const cv::Vec3b& p) { return int(p[0]) + int(p[1]) + int(p[2]) <= 3 * BLACK_COLOR_THRESHOLD; }

// The four middle-line margins that decide between the layouts.
struct MiddleMargins {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};

// The four lines of a rows x cols frame that the detection reads, and nothing else of it: the
// middle column and row, whose margins tell the boxed layouts, and the column and row through
// the logo of the third layout. is_loading reads the rows whole and each column only from both
// ends inward up to its first pixel that is not black (all of it when it is all black), so a
// video reader may prepare no more than that.
struct ProbeLines {
    int middle_column = 0;
    int middle_row = 0;
    int logo_column = 0;
    int logo_row = 0;
};
ProbeLines probe_lines(int rows, int cols);

// The same lines as areas of the frame: two columns of full height, two rows of full width.
std::vector<cv::Rect> probe_line_areas(cv::Size size);

// The game's three loading-screen layouts: a wide lit box in the middle, a square one, and
// black with the logo in the bottom right corner.
enum class LoadingLayout { wide_box, square_box, logo };

// The layout a frame shows, or none when it is no loading screen.
std::optional<LoadingLayout> loading_layout(const Frame& bgr);

bool is_loading(const Frame& bgr);

// The black margins of one probe line as the detection measures them: leading and trailing
// (top and bottom of a column, left and right of a row), both 0 on a line that is all black.
struct LineMargins {
    int leading = 0;
    int trailing = 0;
    bool all_black = false;
};

// Everything the detection can measure on the probe lines of one frame, for showing what it
// sees: the lines, the margins of each, and the verdict.
struct ProbeLineReading {
    ProbeLines lines;
    LineMargins middle_column;
    LineMargins middle_row;
    LineMargins logo_column;
    LineMargins logo_row;
    std::optional<LoadingLayout> layout;
};
ProbeLineReading read_probe_lines(const Frame& bgr);

// Whether any pixel of the four probe lines is black (the mean of its channels at most
// BLACK_COLOR_THRESHOLD). A game whose loading screens show no black either (HDR or a
// brightness setting lifting black) cannot have its loads detected.
bool probe_lines_show_black(const Frame& bgr);

// (leading, trailing) black margins of the line of `length` pixels that `at(i)` gives, read
// inward from both ends so that only the margins and the first pixel after each are read; both
// 0 on a line that is all black (which is then read whole).
template <typename At>
std::pair<int, int> line_black_margins(int length, At at) {
    int leading = 0;
    while (leading < length && is_black(at(leading))) {
        ++leading;
    }
    if (leading == length) {
        return {0, 0};
    }
    int trailing = 0;
    while (is_black(at(length - 1 - trailing))) {
        ++trailing;
    }
    return {leading, trailing};
}

// The margins on the middle column (top, bottom) and the middle row (left, right).
MiddleMargins get_middle_margins(const Frame& bgr);

// (leading, trailing) black margins of a row or a column; both 0 when the line has no
// non-black pixel.
std::pair<int, int> get_horizontal_black_margin(const Frame& bgr, int height);
std::pair<int, int> get_vertical_black_margin(const Frame& bgr, int position);

// |a - b| < epsilon, in double precision.
bool equal_within(double a, double b, double epsilon);

}  // namespace vantor

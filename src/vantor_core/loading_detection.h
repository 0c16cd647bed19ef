// Loading-screen detection: decides from the geometry of the black margins on a few probe
// lines whether a frame shows one of the game's three loading-screen layouts.
#pragma once

#include "vantor_core/utils.h"

#include <utility>
#include <vector>

namespace vantor {

// A pixel is black when the mean of its three channels is at most this.
inline constexpr int BLACK_COLOR_THRESHOLD = 10;

// The four middle-line margins that decide between the layouts.
struct MiddleMargins {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};

// The four lines of a rows x cols frame that the detection reads, and nothing else of it: the
// middle column and row, whose margins tell the boxed layouts, and the column and row through
// the logo of the third layout.
struct ProbeLines {
    int middle_column = 0;
    int middle_row = 0;
    int logo_column = 0;
    int logo_row = 0;
};
ProbeLines probe_lines(int rows, int cols);

// The same lines as areas of the frame: two columns of full height, two rows of full width.
std::vector<cv::Rect> probe_line_areas(cv::Size size);

bool is_loading(const Frame& bgr);

// The margins on the middle column (top, bottom) and the middle row (left, right).
MiddleMargins get_middle_margins(const Frame& bgr);

// (leading, trailing) black margins of a row or a column; both 0 when the line has no
// non-black pixel.
std::pair<int, int> get_horizontal_black_margin(const Frame& bgr, int height);
std::pair<int, int> get_vertical_black_margin(const Frame& bgr, int position);

// |a - b| < epsilon, in double precision.
bool equal_within(double a, double b, double epsilon);

}  // namespace vantor

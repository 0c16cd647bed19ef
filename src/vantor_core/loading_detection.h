// Loading-screen detection: decides from the geometry of the black margins on a few probe
// lines whether a frame shows one of the game's three loading-screen layouts.
#pragma once

#include "vantor_core/utils.h"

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

bool is_loading(const Frame& rgb);

// The lines is_loading reads on a picture `rows` high and `cols` wide: the two rows whole, and
// each column from both ends inward up to its first pixel that is not black (all of it when it is
// all black). It reads no other pixel, so a video reader may prepare these alone.
struct LoadingProbeLines {
    int middle_row = 0;
    int middle_column = 0;
    int logo_row = 0;
    int logo_column = 0;
};
LoadingProbeLines loading_probe_lines(int rows, int cols);

// The margins on the middle column (top, bottom) and the middle row (left, right).
MiddleMargins get_middle_margins(const Frame& rgb);

// Pixel means of row `height`, left to right, and of column `position`, top to bottom.
std::vector<double> get_horizontal_means(const Frame& rgb, int height);
std::vector<double> get_vertical_means(const Frame& rgb, int position);

// (leading, trailing) black margins of a row or a column; both 0 when the line has no
// non-black pixel.
std::pair<int, int> get_horizontal_black_margin(const Frame& rgb, int height);
std::pair<int, int> get_vertical_black_margin(const Frame& rgb, int position);

// |a - b| < epsilon, in double precision.
bool equal_within(double a, double b, double epsilon);

}  // namespace vantor

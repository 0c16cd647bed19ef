// Frames, rectangles and the region rule: the plain functions through which the rest of the
// system cuts and marks frames.
#pragma once

#include <opencv2/core.hpp>

#include <optional>

namespace vantor {

// A picture of height x width pixels, 3 bytes a pixel in B,G,R order (CV_8UC3). A published
// frame is never changed; crops may be views on it (cv::Mat keeps the pixels alive).
using Frame = cv::Mat;

// (left, top, right, bottom) in frame pixels; bounds may be negative or beyond the frame.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A mouse position in client-area pixels.
struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
using Cursor = std::optional<Point>;

// A colour in the frame's channel order (blue, green, red).
using Color = cv::Vec3b;
inline const Color RED{0, 0, 255};

// The covered indices [start, stop) of one axis; empty when stop <= start.
struct AxisRange {
    int start = 0;
    int stop = 0;
    int size() const { return stop > start ? stop - start : 0; }
    friend bool operator==(const AxisRange&, const AxisRange&) = default;
};

// The region rule for one axis of length n: a negative bound counts once from the end, then
// bounds are clipped to [0, n].
AxisRange normalise_axis(int start, int stop, int n);

// The pixels the region rule gives `rect` in a picture of `size`, as an OpenCV rectangle (empty
// when the region has no pixels).
cv::Rect region_of(const Rect& rect, cv::Size size);

// Integer division rounding toward minus infinity (divisor > 0).
constexpr long long floor_div(long long a, long long b) {
    const long long q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The crop of `rect` under the region rule, a view on `image`; the picture itself when rect
// is none. An empty region keeps its row and column counts (10 rows and no columns, say).
Frame get_image_rect(const Frame& image, const std::optional<Rect>& rect);

// Paints the outline of `rect` in place: left and top lines on the crop's first column and
// row, right and bottom lines just past it, each clipped by the region rule on its own.
void draw_rect(Frame& bgr, const Rect& rect, const Color& color = RED);

// Whether the picture has at least one pixel (an empty region keeps its shape, so empty() alone
// does not say).
inline bool has_pixels(const Frame& picture) { return picture.rows > 0 && picture.cols > 0; }

}  // namespace vantor

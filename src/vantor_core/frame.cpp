/*
 * Turns rectangles with free bounds into pixel regions and paints outlines through them. Crops and
 * region_of both resolve their bounds with normalise_axis, so they agree on which pixels a rect
 * covers. A crop with pixels is a view, which is how painting it changes the caller's picture.
 */
#include "vantor_core/frame.h"

namespace vantor {

namespace {

int normalise_bound(int bound, int n) {
    if (bound < 0) {
        bound += n;
    }
    // Still negative after the one wrap: with n = 10, -3 becomes 7, but -12 becomes -2 and is
    // clipped to 0.
    if (bound < 0) {
        return 0;
    }
    return bound > n ? n : bound;
}

// A region of `image`; OpenCV collapses an empty ROI to 0 x 0, so an empty region is made
// as a pixel-less Mat that keeps its row and column counts.
Frame region(const Frame& image, const AxisRange& rows, const AxisRange& cols) {
    if (rows.size() == 0 || cols.size() == 0) {
        return Frame(rows.size(), cols.size(), image.type());
    }
    return image(cv::Range(rows.start, rows.stop), cv::Range(cols.start, cols.stop));
}

Frame crop(const Frame& image, const Rect& rect) {
    return region(image, normalise_axis(rect.top, rect.bottom, image.rows),
                  normalise_axis(rect.left, rect.right, image.cols));
}

void paint(Frame& bgr, const Rect& line, const Color& color) {
    Frame area = crop(bgr, line);
    if (!area.empty()) {
        area.setTo(cv::Scalar(color[0], color[1], color[2]));
    }
}

}  // namespace

AxisRange normalise_axis(int start, int stop, int n) {
    return AxisRange{normalise_bound(start, n), normalise_bound(stop, n)};
}

cv::Rect region_of(const Rect& rect, cv::Size size) {
    const AxisRange rows = normalise_axis(rect.top, rect.bottom, size.height);
    const AxisRange cols = normalise_axis(rect.left, rect.right, size.width);
    if (rows.size() == 0 || cols.size() == 0) return {};
    return cv::Rect(cols.start, rows.start, cols.size(), rows.size());
}

Frame get_image_rect(const Frame& image, const std::optional<Rect>& rect) { return rect ? crop(image, *rect) : image; }

void draw_rect(Frame& bgr, const Rect& rect, const Color& color) {
    const auto [x0, y0, x1, y1] = rect;
    // A line at column -1 covers -1 to 0, which the region rule turns into [n - 1, 0): empty, so
    // nothing is painted.
    paint(bgr, Rect{x0, y0, x0 + 1, y1}, color);
    paint(bgr, Rect{x1, y0, x1 + 1, y1}, color);
    paint(bgr, Rect{x0, y0, x1, y0 + 1}, color);
    paint(bgr, Rect{x0, y1, x1, y1 + 1}, color);
}

}  // namespace vantor

// Frames, rectangles and image files: the plain functions through which the rest of the
// system cuts, marks, encodes and stores frames.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// A failure to encode or write a picture; its message says what and where.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The crop of `rect` under the region rule, a view on `image`; the picture itself when rect
// is none. An empty region keeps its row and column counts (10 rows and no columns, say).
Frame get_image_rect(const Frame& image, const std::optional<Rect>& rect);

// Paints the outline of `rect` in place: left and top lines on the crop's first column and
// row, right and bottom lines just past it, each clipped by the region rule on its own.
void draw_rect(Frame& bgr, const Rect& rect, const Color& color = RED);

// One complete JPEG file of the picture (cropped by `rect` when given), true colours, the
// codec's default settings. Throws ImageError for a picture without pixels.
std::vector<std::uint8_t> get_jpg(const Frame& bgr, const std::optional<Rect>& rect = std::nullopt);

// RFC 4648 base64: standard alphabet, padded, no line breaks.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);

// The base64 text of the JPEG of the picture, first scaled down to `max_height` rows (bilinear)
// when it is taller. Throws ImageError when there is nothing to encode.
std::string get_jpg_b64_buffer(const Frame& bgr, std::optional<int> max_height = std::nullopt);

// Write the picture (cropped by `rect` when given) as an 8-bit RGB image file whose format the
// path's extension names, then the line "saved PATH". Throws ImageError and writes no line
// when the file cannot be written.
void save_bgr(const Frame& bgr, const std::string& path, const std::optional<Rect>& rect = std::nullopt);

// Read a PNG or JPEG file (8-bit RGB or RGBA, alpha dropped) as a B,G,R frame. Throws ImageError
// when the file cannot be read or decoded, is of another format, or announces a picture of more
// than 67108864 pixels (twice an 8K frame), which is refused before the codec takes memory for
// it. The chunks of a PNG file are checked first, so that a truncated or damaged one gives that
// one error and no lines of the codec's own.
Frame load_bgr(const std::string& image_path);

// The same from the bytes of an image file, which errors name as `shown`: what load_bgr does
// once it has read the file.
Frame decode_bgr(const std::vector<char>& bytes, const std::string& shown);

// Hands one whole log line (without its line end) to the log sink: by default, standard output,
// written in one call and flushed, so that lines from several threads never interleave and
// reach a pipe at once.
void log_line(const std::string& line);

// Where log lines go; called from any thread, one line at a time or concurrently.
using LogSink = std::function<void(const std::string& line)>;

// Replaces the process's log sink (an empty one restores standard output) and returns the one
// it replaced. Lines logged meanwhile by other threads reach one sink or the other, whole.
LogSink set_log_sink(LogSink sink);

}  // namespace vantor

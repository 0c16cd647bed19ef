// Decoded frames to B,G,R pixels through swscale: whole, or only what the loading detector reads.
//
// The whole-frame conversion is swscale's from the frame's size and pixel format to the same
// size in BGR24 (bicubic flags, the colour matrix and range the frame is tagged with: BT.601 and
// the format's own range when untagged). probe_pixels() gives the same bytes where it converts:
// - rows whole, from the whole-frame context itself asked for only those output rows
//   (sws_receive_slice), so its own code computes them;
// - columns from both ends inward until each end shows a pixel that is not black (what
//   is_loading reads of them; see probe_lines), through a second context on a strip 32
//   pixels wide and as high as the frame, asked for chunks of its rows. The strip's left edge
//   is even (whole chroma pairs), at a multiple of 32 where the width allows. It takes the
//   whole frame's conversion route (swscale picks it by the formats, the flags and the height),
//   and for the formats in lines_only_formats() that route computes each pixel from its own
//   samples and its own column's chroma alone.
// Of B,G,R and a dropped byte (bgr0, screen grabs), whose conversion is that byte dropped, the
// lines are read from the frame straight, without swscale's setup on every call.
// For other pixel formats, and for frames of odd width or height, probe_pixels() converts the whole
// frame: slower, never different.
#pragma once

#include "vantor_core/frame.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

extern "C" {
struct AVFrame;
}

namespace vantor::video {

class BgrConverter {
public:
    BgrConverter();
    ~BgrConverter();
    BgrConverter(const BgrConverter&) = delete;
    BgrConverter& operator=(const BgrConverter&) = delete;

    // The whole frame. The picture stays valid until the next call of whole().
    const Frame& whole(const AVFrame& frame);

    // A picture of the frame's size in which what is_loading reads of `picture` (the game
    // picture, inside the frame) holds the frame's pixels: probe_lines' rows whole, its
    // columns from both ends of the picture inward up to their first non-black pixel (all of
    // them with `whole_columns`: a look for black anywhere on the lines). Other pixels are left
    // as they were. Valid until the next call.
    const Frame& probe_pixels(const AVFrame& frame, const cv::Rect& picture, bool whole_columns = false);

    // Whether probe_pixels() converts the lines alone for frames like this one.
    static bool converts_lines_alone(const AVFrame& frame);

    // The pixel formats whose lines are converted alone (FFmpeg's names).
    static std::vector<std::string> lines_only_formats();

private:
    struct Contexts;
    void copy_bgr0_lines(const AVFrame& frame, std::span<const int> rows, std::span<const int> columns, int first_row,
                         int end_row, bool whole_columns);
    std::unique_ptr<Contexts> whole_;  // for whole()
    std::unique_ptr<Contexts> lines_;  // for probe_pixels()
};

}  // namespace vantor::video

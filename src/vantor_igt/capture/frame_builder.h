// Turns the 4-byte pixels that window systems hand out (B,G,R and a fourth byte) into a Frame.
// Frames come from a small pool of buffers per thread, so a capture at 100 frames a second does
// not pay for a fresh multi-megabyte allocation (and its page faults) every time.
#pragma once

#include "vantor_core/frame.h"
#include "vantor_igt/capture/window_capture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantor {

// Buffers for frames of one thread. A buffer is handed out again only once the pool holds the
// last reference to it (cv::Mat counts its holders), so a frame that anyone still keeps, or a
// crop of it, is never written again.
class FrameBufferPool {
public:
    explicit FrameBufferPool(std::size_t capacity = 4);

    // A height x width CV_8UC3 frame that nobody else holds; its pixels are unspecified.
    Frame take(int height, int width);

private:
    std::vector<Frame> buffers_;
    std::size_t capacity_;
    std::size_t next_evicted_ = 0;
};

// True when `frame` is the only holder of its pixels (no other cv::Mat, crop or UMat shares them).
bool is_sole_holder(const Frame& frame);

// A height x width B,G,R frame made in one pass from `bits`: `height` rows from the top,
// `stride` bytes apart, each of `width` pixels of 4 bytes (blue, green, red, dropped byte),
// into a buffer of `pool`. A capture keeps its pool as a member, not thread_local: on
// MinGW-w64 a thread's TLS memory is freed before its thread_local objects are destroyed.
// Throws std::invalid_argument for an empty size, a null pointer or a stride shorter than a row.
Frame build_frame_from_bgra(FrameBufferPool& pool, const std::uint8_t* bits, int width, int height, std::size_t stride);

// A frame of height x width from `pool` whose pixels are not written: captures that read parts
// of the client area fill those parts alone (copy_bgra_area).
Frame take_frame(FrameBufferPool& pool, int width, int height);

// Copies `area` of `frame` from `bits`: the area's own 4-byte pixels (blue, green, red, dropped
// byte), its rows `stride` bytes apart, starting at its top-left pixel. `area` must lie within
// the frame. Throws std::invalid_argument for a null pointer or a stride shorter than a row.
void copy_bgra_area(Frame& frame, const cv::Rect& area, const std::uint8_t* bits, std::size_t stride);

// Copies of the one-pixel-wide `column` of `frame` only its ends, from `bits` as copy_bgra_area
// reads them: from the top down through the first pixel that is not black, then from the bottom
// up through the first that is not black; the whole column when it is all black. Throws as
// copy_bgra_area does, and for an area more than a pixel wide.
void copy_bgra_column_ends(Frame& frame, const cv::Rect& column, const std::uint8_t* bits, std::size_t stride);

// Copies the `index`th area of `request.reads()` into `frame`, as the request wants it: an area
// whole, a column of `column_ends` by its ends.
void copy_requested_read(Frame& frame, const CaptureRequest& request, std::size_t index, const std::uint8_t* bits,
                         std::size_t stride);

}  // namespace vantor

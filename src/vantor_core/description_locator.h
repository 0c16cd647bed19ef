// The location of an item's description: the dark box beside the cursor.
#pragma once

#include "vantor_core/frame.h"

#include <opencv2/core.hpp>

#include <optional>

namespace vantor {

// A pixel is dark for the description locator when its largest channel is below this.
inline constexpr int DARK_BG_THRESHOLD = 15;

// Pictures the description locator works in, kept by a caller from one frame to the next:
// fresh ones each frame cost page faults. One caller's alone; never shared between threads.
// (Not thread_local: on MinGW-w64 a thread's TLS memory is freed before its thread_local
// objects are destroyed.)
struct DescriptionScratch {
    cv::Mat mask;
    cv::Mat eroded;
};

// The rect of the dark description box that spans the cursor's column, or none. Throws
// std::invalid_argument for a frame too narrow to be scaled to 720 rows.
std::optional<Rect> get_item_description_rect(const Frame& bgr, const Point& cursor, DescriptionScratch& scratch);
// The same in pictures of its own.
std::optional<Rect> get_item_description_rect(const Frame& bgr, const Point& cursor);

}  // namespace vantor

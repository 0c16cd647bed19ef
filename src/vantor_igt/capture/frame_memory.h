// Where frame pixels live: memory the platform makes cheap for the column walks of the
// analysis.
#pragma once

#include <opencv2/core.hpp>

namespace vantor {

// The allocator of captured frames' buffers; it outlives every frame.
cv::MatAllocator* frame_allocator();

}  // namespace vantor

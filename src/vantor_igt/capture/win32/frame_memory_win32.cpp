#include "vantor_igt/capture/frame_memory.h"

namespace vantor {

// Ordinary memory: large pages on Windows need the lock-pages privilege, which users do not
// grant a companion program.
cv::MatAllocator* frame_allocator() { return cv::Mat::getDefaultAllocator(); }

}  // namespace vantor

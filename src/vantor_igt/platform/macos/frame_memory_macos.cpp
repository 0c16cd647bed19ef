#include "vantor_igt/platform/frame_memory.h"

namespace vantor {

// Ordinary memory: the huge-page request (madvise MADV_HUGEPAGE) is Linux's.
cv::MatAllocator* frame_allocator() { return cv::Mat::getDefaultAllocator(); }

}  // namespace vantor

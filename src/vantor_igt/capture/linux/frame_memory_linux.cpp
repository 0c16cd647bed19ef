#include "vantor_igt/capture/frame_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace vantor {

namespace {

// Frame memory in 2 MiB pages where the kernel grants them (transparent huge pages on request).
// Loading detection walks whole columns, one row and so one 4 KiB page per pixel; in huge pages
// a column of a 4K frame spans a handful of pages instead of thousands, which about halves the
// cost of the walk. Small frames keep ordinary memory: rounding them up would waste most of it.
class HugePageAllocator final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, std::size_t* step, cv::AccessFlag,
                           cv::UMatUsageFlags) const override {
        std::size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step != nullptr) {
                if (data0 != nullptr && step[i] != cv::Mat::AUTO_STEP) {
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= static_cast<std::size_t>(sizes[i]);
        }
        auto* u = new cv::UMatData(this);
        u->size = total;
        if (data0 != nullptr) {
            u->data = u->origdata = static_cast<uchar*>(data0);
            u->flags |= cv::UMatData::USER_ALLOCATED;
            return u;
        }
        void* memory = nullptr;
        if (total >= HUGE_PAGE) {
            const std::size_t rounded = (total + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
            memory = std::aligned_alloc(HUGE_PAGE, rounded);
            if (memory != nullptr) {
                madvise(memory, rounded, MADV_HUGEPAGE);  // a refusal only costs the speed-up
            }
        } else {
            memory = std::malloc(total == 0 ? 1 : total);
        }
        if (memory == nullptr) {
            delete u;
            throw std::bad_alloc();
        }
        u->data = u->origdata = static_cast<uchar*>(memory);
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override {
        if (u == nullptr) {
            return;
        }
        if ((u->flags & cv::UMatData::USER_ALLOCATED) == 0) {
            std::free(u->origdata);
        }
        delete u;
    }

private:
    static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
};

}  // namespace

cv::MatAllocator* frame_allocator() {
    static HugePageAllocator* const allocator = new HugePageAllocator;  // outlives every frame
    return allocator;
}

}  // namespace vantor

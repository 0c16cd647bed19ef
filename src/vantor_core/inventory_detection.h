// The state of the equipment panel on one frame, read against the Calibration record, and the
// location of an item's description beside the cursor.
#pragma once

#include "vantor_core/inventory_calibration.h"

#include <compare>
#include <optional>
#include <set>
#include <string>

namespace vantor {

// A pixel is dark for the description locator when its largest channel is below this.
inline constexpr int DARK_BG_THRESHOLD = 15;

// (container, slot); the container is always "character".
struct SlotKey {
    std::string container;
    std::string slot;
    friend auto operator<=>(const SlotKey&, const SlotKey&) = default;
};

struct HoveredSlot {
    SlotKey key;
    Rect rect;
    friend bool operator==(const HoveredSlot&, const HoveredSlot&) = default;
};

using SlotKeySet = std::set<SlotKey>;

// Every function below takes a frame of exactly the record's shape.

// True when the title strip shows exactly its reference block.
bool is_inventory_open(const Calibration& calibration, const Frame& bgr);

// "primary" when the primary probe is strictly brighter than the secondary one, else "secondary".
std::string get_swap(const Calibration& calibration, const Frame& bgr);

// The first active slot whose rect holds the cursor (all four edges included), or none.
std::optional<HoveredSlot> get_hovered_item_slot(const Calibration& calibration, const Frame& bgr,
                                                 const Cursor& cursor);

// The active slots whose empty-slot probe shows exactly its reference block.
SlotKeySet get_empty_item_slots(const Calibration& calibration, const Frame& bgr);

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

// The dark mask of the frame scaled to 720 rows (cv::resize, INTER_LINEAR): 255 where the
// scaled pixel's largest channel is below `threshold`, else 0. Byte for byte what resizing and
// then thresholding gives, without making the scaled frame where the scale allows it, and
// computed only for the columns asked for. Throws std::invalid_argument as small_frame_width.
class SmallDarkMask {
public:
    // `storage` of the mask's size and type is written into (it spares a new allocation).
    SmallDarkMask(const Frame& bgr, int threshold, cv::Mat storage = cv::Mat());

    // Makes the columns [first, last) (clipped to the mask) exact. The exact columns always
    // form one range, which may be wider than asked.
    void cover(int first, int last);

    // 720 rows; only the covered columns hold the mask.
    const cv::Mat& mask() const { return mask_; }
    int covered_first() const { return first_; }
    int covered_last() const { return last_; }

private:
    enum class Scale { same, half, two_thirds, other };
    void compute(int first, int last);

    Frame bgr_;
    int threshold_;
    Scale scale_;
    cv::Mat mask_;
    Frame small_;  // the resized frame, made on first use when the scale is not exact
    int first_ = 0;
    int last_ = 0;
};

}  // namespace vantor

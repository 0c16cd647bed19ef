// The state of the equipment panel on one frame, read against the Calibration record, and the
// location of an item's description beside the cursor.
#pragma once

#include "vantor_igt/inventory_calibration.h"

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

// The slot map without the inactive weapon set's two entries, in the record's order.
SlotRects get_item_slot_rects(const Calibration& calibration, const Frame& bgr);

// The first active slot whose rect holds the cursor (all four edges included), or none.
std::optional<HoveredSlot> get_hovered_item_slot(const Calibration& calibration, const Frame& bgr,
                                                 const Cursor& cursor);

// The active slots whose empty-slot probe shows exactly its reference block.
SlotKeySet get_empty_item_slots(const Calibration& calibration, const Frame& bgr);

// The rect of the dark description box that spans the cursor's column, or none. Throws
// std::invalid_argument for a frame too narrow to be scaled to 720 rows.
std::optional<Rect> get_item_description_rect(const Frame& bgr, const Point& cursor);

// The dark mask of the frame scaled to 720 rows (cv::resize, INTER_LINEAR): 255 where the
// scaled pixel's largest channel is below `threshold`, else 0. Byte for byte what resizing and
// then thresholding gives, without making the scaled frame where the scale allows it.
cv::Mat small_dark_mask(const Frame& bgr, int threshold);

}  // namespace vantor

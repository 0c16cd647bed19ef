// The state of the equipment panel on one frame, read against the Calibration record: open or
// not, the active weapon swap, the hovered slot and the empty slots.
#pragma once

#include "vantor_core/frame.h"
#include "vantor_core/inventory_calibration.h"

#include <compare>
#include <optional>
#include <set>
#include <string>

namespace vantor {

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

}  // namespace vantor

#include "vantor_core/slot_state.h"

#include <opencv2/core.hpp>

namespace vantor {

namespace {

const std::string CHARACTER = "character";

// A crop shows its reference block when no byte differs; a crop without pixels always does.
bool shows_reference(const Frame& crop, const Frame& reference) { return crop.empty() || same_pixels(crop, reference); }

// The mean of all bytes of a crop; none for a crop without pixels.
std::optional<double> brightness(const Frame& crop) {
    if (crop.empty()) {
        return std::nullopt;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(crop.cols) * crop.elemSize();
    unsigned long long sum = 0;
    for (int r = 0; r < crop.rows; ++r) {
        const std::uint8_t* row = crop.ptr<std::uint8_t>(r);
        for (std::size_t i = 0; i < row_bytes; ++i) {
            sum += row[i];
        }
    }
    return static_cast<double>(sum) / static_cast<double>(row_bytes * static_cast<std::size_t>(crop.rows));
}

bool primary_active(const Calibration& calibration, const Frame& bgr) {
    const auto primary = brightness(get_image_rect(bgr, calibration.swap_primary_rect));
    const auto secondary = brightness(get_image_rect(bgr, calibration.swap_secondary_rect));
    return primary && secondary && *primary > *secondary;
}

// Whether a slot of the record belongs to the active slot map.
bool is_active(const std::string& slot, bool primary) {
    if (primary) {
        return slot != "secondary_left" && slot != "secondary_right";
    }
    return slot != "primary_left" && slot != "primary_right";
}

}  // namespace

bool is_inventory_open(const Calibration& calibration, const Frame& bgr) {
    return shows_reference(get_image_rect(bgr, calibration.inventory_text_rect), calibration.inventory_text_bgr);
}

std::string get_swap(const Calibration& calibration, const Frame& bgr) {
    return primary_active(calibration, bgr) ? "primary" : "secondary";
}

std::optional<HoveredSlot> get_hovered_item_slot(const Calibration& calibration, const Frame& bgr,
                                                 const Cursor& cursor) {
    if (!cursor) {
        return std::nullopt;
    }
    const auto [x, y] = *cursor;
    // Walks the record's map in place of a copy of the active one: same slots, same order.
    const bool primary = primary_active(calibration, bgr);
    for (const auto& [slot, rect] : calibration.item_slot_rects) {
        if (is_active(slot, primary) && rect.left <= x && x <= rect.right && rect.top <= y && y <= rect.bottom) {
            return HoveredSlot{SlotKey{CHARACTER, slot}, rect};
        }
    }
    return std::nullopt;
}

SlotKeySet get_empty_item_slots(const Calibration& calibration, const Frame& bgr) {
    const bool primary = primary_active(calibration, bgr);
    SlotKeySet empty;
    for (const auto& [slot, probe] : calibration.empty_item_slot_rects) {
        if (!is_active(slot, primary)) {
            continue;
        }
        const auto reference = std::find_if(calibration.empty_item_slot_bgr.begin(),
                                            calibration.empty_item_slot_bgr.end(),
                                            [&name = slot](const auto& entry) { return entry.first == name; });
        if (reference != calibration.empty_item_slot_bgr.end() &&
            shows_reference(get_image_rect(bgr, probe), reference->second)) {
            empty.insert(SlotKey{CHARACTER, slot});
        }
    }
    return empty;
}

}  // namespace vantor

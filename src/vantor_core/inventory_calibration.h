// The equipment panel's geometry and reference pixels, measured on one frame that shows the
// open inventory with every equipment slot empty.
#pragma once

#include "vantor_core/frame.h"
#include "vantor_core/json_text.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantor {

// The twelve equipment slots, in the order of the hit test and the empty-slot test.
inline const std::array<std::string, 12> SLOT_NAMES{"gloves",     "primary_left",  "ring_left",      "belt",
                                                    "body_armor", "head",          "ring_right",     "amulet",
                                                    "boots",      "primary_right", "secondary_left", "secondary_right"};

// Ordered maps from slot name to value: every copy keeps the slot order.
using SlotRects = std::vector<std::pair<std::string, Rect>>;
using SlotBlocks = std::vector<std::pair<std::string, Frame>>;

// (height, width, channels) of a frame.
using Shape = std::array<int, 3>;

Shape shape_of(const Frame& frame);

// The Calibration record, keys in their order. Pixel blocks are owned copies (they stay valid
// when the calibration frame is gone) and may have no rows or no columns. Rect bounds are kept
// exactly as computed, negative ones included. The record is never changed once built.
struct Calibration {
    std::optional<Shape> shape;  // none only in a record read from elsewhere without one
    Rect inventory_rect;
    Rect inventory_text_rect;
    SlotRects item_slot_rects;
    Rect swap_primary_rect;
    Rect swap_secondary_rect;
    Frame inventory_text_bgr;
    SlotRects empty_item_slot_rects;
    SlotBlocks empty_item_slot_bgr;
};

// Exact equality: keys, bounds, slot order, block sizes and bytes.
bool operator==(const Calibration& a, const Calibration& b);

// Measures a new record on `bgr`. Throws std::invalid_argument for a frame too narrow to be
// scaled to 720 rows (more than 720 times taller than wide), without pixels, or not of 8-bit
// B,G,R pixels.
Calibration measure_calibration(const Frame& bgr);

// The record as JSON: the nine keys in order; rects as [left, top, right, bottom]; slot maps
// as arrays of [name, value] pairs in order; each pixel block as {"rows", "cols", "base64"} of
// its raw B,G,R bytes.
Json calibration_to_json(const Calibration& calibration);

// The record back from that JSON, exactly. Throws CalibrationFormatError naming what is wrong.
Calibration calibration_from_json(const Json& json);

class CalibrationFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The analysis works on a copy of the frame scaled to this many rows.
inline constexpr int SMALL_FRAME_ROWS = 720;

// The width of that copy, floor(width x 720 / height). Throws std::invalid_argument for a
// frame without pixels, not of 8-bit B,G,R pixels, or too narrow to keep a column.
int small_frame_width(const Frame& bgr);

// True when both pictures have the same rows, columns and type and equal bytes.
bool same_pixels(const Frame& a, const Frame& b);

// A copy that owns its pixels; a picture without pixels keeps its row and column counts.
Frame owned_copy(const Frame& picture);

}  // namespace vantor

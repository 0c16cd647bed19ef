/*
 * Finds the inventory's dark box in a frame, derives a set of rectangles and reference pixels from
 * it, and converts that record to and from JSON. The box is measured on a copy scaled to 720 rows
 * and mapped back to frame pixels; the other rects are offsets from its edges in tenths of its
 * width. Probe rects are centred on the slot rects, so those must be placed first. Pixel blocks
 * are copied out of the frame. Reading a record is strict: the first thing out of place throws
 * CalibrationFormatError with the path to it.
 */
#include "vantor_core/inventory_calibration.h"

#include "vantor_core/base64.h"

#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <cstring>

namespace vantor {

namespace {

// Near-black for the inventory box: every channel below this.
constexpr int INVENTORY_DARK_THRESHOLD = 20;
// The opening removes dark areas that no 25 x 25 square fits into.
constexpr int OPENING_SIZE = 25;
// Half the side of an empty-slot probe.
constexpr int PROBE_HALF = 5;

// Every rectangle bound is one of the box's edges moved by a multiple of a tenth of its width.
enum class Anchor { left, top, right };

// One coordinate, resolved by Box::place as anchor + units * unit. The unit comes from the box's
// width for vertical bounds too, so the layout keeps its proportions at any scale.
struct Bound {
    Anchor anchor;
    double units;  // signed: negative moves left or up
};

// The tables below fill this by position, so the order left, top, right, bottom must stay. Their
// vertical bounds are negative offsets from the box's top: what they describe lies above the
// measured box.
struct Placement {
    Bound left, top, right, bottom;
};

constexpr Anchor L = Anchor::left;
constexpr Anchor T = Anchor::top;
constexpr Anchor R = Anchor::right;

// With a box from x = 1000 to 1500 and its top at 600, the unit is 50: left 1000 + 182.5 gives
// 1182, right 1500 - 182.5 gives 1317, top 600 - 420 gives 180 and bottom 600 - 402.5 gives 197.
constexpr Placement TEXT_PLACEMENT{{L, 3.65}, {T, -8.4}, {R, -3.65}, {T, -8.05}};
// A patch a tenth of a unit on a side, about 5 x 5 pixels when the unit is 50.
constexpr Placement SWAP_PRIMARY_PLACEMENT{{L, 0.3}, {T, -7.2}, {L, 0.4}, {T, -7.1}};
constexpr Placement SWAP_SECONDARY_PLACEMENT{{L, 1.3}, {T, -7.2}, {L, 1.4}, {T, -7.1}};

// The ten distinct slots; the secondary weapon set shares the primary set's two slots.
constexpr std::pair<const char*, Placement> SLOT_PLACEMENTS[] = {
    {"gloves", {{L, 0.15}, {T, -2.4}, {L, 2.2}, {T, -0.3}}},
    {"primary_left", {{L, 0.15}, {T, -6.8}, {L, 2.2}, {T, -2.8}}},
    {"ring_left", {{L, 2.55}, {T, -1.4}, {L, 3.6}, {T, -0.3}}},
    {"belt", {{L, 3.95}, {T, -1.4}, {R, -3.95}, {T, -0.3}}},
    {"body_armor", {{L, 3.95}, {T, -4.9}, {R, -3.95}, {T, -1.8}}},
    {"head", {{L, 3.95}, {T, -7.4}, {R, -3.95}, {T, -5.3}}},
    {"ring_right", {{R, -3.6}, {T, -1.4}, {R, -2.55}, {T, -0.3}}},
    {"amulet", {{R, -3.6}, {T, -5.7}, {R, -2.55}, {T, -4.6}}},
    {"boots", {{R, -2.15}, {T, -2.4}, {R, -0.1}, {T, -0.3}}},
    {"primary_right", {{R, -2.15}, {T, -6.8}, {R, -0.1}, {T, -2.8}}},
};

// The result may point into `slot` itself, so it is valid only as long as the argument lives and
// stays unchanged.
const char* placement_name(const std::string& slot) {
    if (slot == "secondary_left") return "primary_left";
    if (slot == "secondary_right") return "primary_right";
    return slot.c_str();
}

// The reference returned is to an entry of the static table, so callers may keep it. A name
// without an entry is an error in the program, not in its input, hence logic_error.
const Placement& slot_placement(const std::string& slot) {
    const std::string name = placement_name(slot);
    for (const auto& [candidate, placement] : SLOT_PLACEMENTS) {
        // Compares text, not pointers, because `name` is a std::string.
        if (name == candidate) {
            return placement;
        }
    }
    throw std::logic_error("no placement for slot " + slot);
}

// `unit` must be a tenth of the width of `rect`; measure_calibration sets the two together.
struct Box {
    Rect rect;
    double unit;

    int place(const Bound& bound) const {
        const int anchor = bound.anchor == Anchor::left  ? rect.left
                           : bound.anchor == Anchor::top ? rect.top
                                                         : rect.right;
        // Truncated toward zero, also for bounds above the frame (-112.44 gives -112).
        return static_cast<int>(std::trunc(anchor + bound.units * unit));
    }

    Rect place(const Placement& p) const { return Rect{place(p.left), place(p.top), place(p.right), place(p.bottom)}; }
};

// The bounding box of the large near-black areas in the right half, in frame pixels.
Rect measure_inventory_box(const Frame& bgr) {
    // Also rejects frames that are empty, of another pixel type or out of proportion, before
    // anything is scaled.
    const int w = small_frame_width(bgr);
    const int h = SMALL_FRAME_ROWS;
    Frame small;
    // Scaling to a fixed row count lets the 25-pixel opening stand for the same share of the
    // picture at every resolution.
    cv::resize(bgr, small, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);

    cv::Mat mask;
    // inRange includes its upper bound, so "below 20" is written as at most 19.
    const int top = INVENTORY_DARK_THRESHOLD - 1;
    cv::inRange(small, cv::Scalar(0, 0, 0), cv::Scalar(top, top, top), mask);
    const cv::Mat square = cv::Mat(OPENING_SIZE, OPENING_SIZE, CV_8U, cv::Scalar(1));
    // Eroding and then dilating with the same square removes thin or small dark spots and gives
    // the larger areas back their extent; eroding alone would shrink the box by 12 pixels on its
    // sides.
    cv::erode(mask, mask, square);
    cv::dilate(mask, mask, square);
    // Cleared after the opening on purpose: cutting first would lose an area that straddles the
    // middle when its right-hand part is narrower than the square.
    mask.colRange(0, w / 2).setTo(0);

    // Without any large dark area the box stays the whole small frame, which maps back to the
    // whole frame; no error is raised.
    Rect box{0, 0, w, h};
    if (cv::countNonZero(mask) > 0) {
        // One rectangle around everything that survived, so separate dark areas are joined with
        // the space between them. Right and bottom are exclusive.
        const cv::Rect found = cv::boundingRect(mask);
        box = Rect{found.x, found.y, found.x + found.width, found.y + found.height};
    }
    const long long frame_w = bgr.cols;
    const long long frame_h = bgr.rows;
    // For a 1920 x 1080 frame the small one is 1280 x 720: column 853 maps to 853 * 1920 / 1280 =
    // 1279.5, floored to 1279. The products are 64-bit because frame_w and frame_h are.
    return Rect{static_cast<int>(floor_div(box.left * frame_w, w)), static_cast<int>(floor_div(box.top * frame_h, h)),
                static_cast<int>(floor_div(box.right * frame_w, w)),
                static_cast<int>(floor_div(box.bottom * frame_h, h))};
}

// The 10 x 10 probe around the centre of a slot; centres round toward minus infinity.
Rect empty_slot_probe(const Rect& slot) {
    // The sum is taken in 64 bits so that it cannot overflow. Bounds -15 and 4 add up to -11 and
    // give centre -6, where plain integer division would give -5.
    const int cx = static_cast<int>(floor_div(static_cast<long long>(slot.left) + slot.right, 2));
    const int cy = static_cast<int>(floor_div(static_cast<long long>(slot.top) + slot.bottom, 2));
    return Rect{cx - PROBE_HALF, cy - PROBE_HALF, cx + PROBE_HALF, cy + PROBE_HALF};
}

}  // namespace

// Height, width, channels: the order in which read_shape checks the three numbers.
Shape shape_of(const Frame& frame) { return Shape{frame.rows, frame.cols, frame.channels()}; }

// The column count that goes with SMALL_FRAME_ROWS rows at the frame's proportions, floored: 1366
// x 768 gives 1280.625, so 1280. A frame 1 pixel wide and 1000 high would give 0 columns and is
// refused.
int small_frame_width(const Frame& bgr) {
    if (bgr.type() != CV_8UC3) {
        throw std::invalid_argument("the frame must have 8-bit B,G,R pixels");
    }
    if (bgr.rows <= 0 || bgr.cols <= 0) {
        throw std::invalid_argument("the frame has no pixels");
    }
    const long long w = floor_div(static_cast<long long>(bgr.cols) * SMALL_FRAME_ROWS, bgr.rows);
    if (w <= 0) {
        throw std::invalid_argument("a frame of " + std::to_string(bgr.cols) + " x " + std::to_string(bgr.rows) +
                                    " pixels is too narrow to be scaled to 720 rows");
    }
    if (w > INT_MAX) {
        throw std::invalid_argument("a frame of " + std::to_string(bgr.cols) + " x " + std::to_string(bgr.rows) +
                                    " pixels is too wide to be scaled to 720 rows");
    }
    return static_cast<int>(w);
}

// Shape and type must match before any byte is compared. Two pixel-less pictures are equal only
// with the same counts: 10 x 0 differs from 0 x 0.
bool same_pixels(const Frame& a, const Frame& b) {
    if (a.rows != b.rows || a.cols != b.cols || a.type() != b.type()) {
        return false;
    }
    if (a.empty()) {
        return true;
    }
    // Compared row by row over the pixel bytes alone, since the rows of a view on a larger picture
    // are not adjacent in memory.
    const std::size_t row_bytes = static_cast<std::size_t>(a.cols) * a.elemSize();
    for (int r = 0; r < a.rows; ++r) {
        if (std::memcmp(a.ptr(r), b.ptr(r), row_bytes) != 0) {
            return false;
        }
    }
    return true;
}

// A crop is a view that keeps the whole frame's pixels alive; the copy lets a calibration hold
// just its own small blocks.
Frame owned_copy(const Frame& picture) {
    // Mat::clone collapses a pixel-less picture to 0 x 0.
    if (picture.empty()) {
        return Frame(picture.rows, picture.cols, picture.type());
    }
    return picture.clone();
}

// Written out because comparing cv::Mat values with == yields a picture of per-element results,
// not one bool. Slot lists are compared in order, so the same slots in another order count as
// different.
bool operator==(const Calibration& a, const Calibration& b) {
    if (a.shape != b.shape || a.inventory_rect != b.inventory_rect || a.inventory_text_rect != b.inventory_text_rect ||
        a.item_slot_rects != b.item_slot_rects || a.swap_primary_rect != b.swap_primary_rect ||
        a.swap_secondary_rect != b.swap_secondary_rect || !same_pixels(a.inventory_text_bgr, b.inventory_text_bgr) ||
        a.empty_item_slot_rects != b.empty_item_slot_rects ||
        a.empty_item_slot_bgr.size() != b.empty_item_slot_bgr.size()) {
        return false;
    }
    // Both lists have the same length by now, so `i` is valid for `b` as well.
    for (std::size_t i = 0; i < a.empty_item_slot_bgr.size(); ++i) {
        const auto& [name_a, block_a] = a.empty_item_slot_bgr[i];
        const auto& [name_b, block_b] = b.empty_item_slot_bgr[i];
        if (name_a != name_b || !same_pixels(block_a, block_b)) {
            return false;
        }
    }
    return true;
}

Calibration measure_calibration(const Frame& bgr) {
    const Rect inventory_rect = measure_inventory_box(bgr);
    // Divided by 10.0 to keep the fraction: a width of 427 gives a unit of 42.7, not 42, and an
    // offset of 8.4 units would otherwise be almost 6 pixels off.
    const Box box{inventory_rect, (inventory_rect.right - inventory_rect.left) / 10.0};

    Calibration calibration;
    calibration.shape = shape_of(bgr);
    calibration.inventory_rect = inventory_rect;
    calibration.inventory_text_rect = box.place(TEXT_PLACEMENT);
    // The order of SLOT_NAMES carries over to the slot lists and from there to the JSON, where
    // read_slot_map insists on it.
    for (const auto& name : SLOT_NAMES) {
        calibration.item_slot_rects.emplace_back(name, box.place(slot_placement(name)));
    }
    calibration.swap_primary_rect = box.place(SWAP_PRIMARY_PLACEMENT);
    calibration.swap_secondary_rect = box.place(SWAP_SECONDARY_PLACEMENT);
    // A rect may reach beyond the frame; the block then holds what the region rule leaves,
    // possibly no pixels, and its size differs from that of the rect.
    calibration.inventory_text_bgr = owned_copy(get_image_rect(bgr, calibration.inventory_text_rect));
    for (const auto& [name, rect] : calibration.item_slot_rects) {
        const Rect probe = empty_slot_probe(rect);
        calibration.empty_item_slot_rects.emplace_back(name, probe);
        calibration.empty_item_slot_bgr.emplace_back(name, owned_copy(get_image_rect(bgr, probe)));
    }
    return calibration;
}

// ---- JSON ----------------------------------------------------------------------------------

namespace {

// Both checks in calibration_from_json run over this list, so a new field must be added here too,
// or records that carry it are refused as having an unknown key.
const char* const KEYS[] = {"shape",
                            "inventory_rect",
                            "inventory_text_rect",
                            "item_slot_rects",
                            "swap_primary_rect",
                            "swap_secondary_rect",
                            "inventory_text_bgr",
                            "empty_item_slot_rects",
                            "empty_item_slot_bgr"};

Json rect_json(const Rect& rect) { return Json::array({rect.left, rect.top, rect.right, rect.bottom}); }

Json block_json(const Frame& block) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(block.total() * block.elemSize());
    // Rows are appended one after another without the gaps a view has between them, the layout
    // read_block expects. A 10 x 0 block skips the loop and still records its counts, with empty
    // base64 text.
    for (int r = 0; r < block.rows && block.cols > 0; ++r) {
        const std::uint8_t* row = block.ptr<std::uint8_t>(r);
        bytes.insert(bytes.end(), row, row + static_cast<std::size_t>(block.cols) * block.elemSize());
    }
    Json json = Json::object();
    json["rows"] = block.rows;
    json["cols"] = block.cols;
    json["base64"] = base64_encode(bytes);
    return json;
}

// An array of [name, value] pairs rather than an object, so that the slot order is part of the
// record.
template <typename Value, typename Encode>
Json slot_map_json(const std::vector<std::pair<std::string, Value>>& map, Encode encode) {
    Json json = Json::array();
    for (const auto& [name, value] : map) {
        json.push_back(Json::array({name, encode(value)}));
    }
    return json;
}

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw CalibrationFormatError("calibration record: " + where + ": " + what);
}

int read_int(const Json& json, const std::string& where) {
    if (!json.is_number_integer()) {
        fail(where, "expected an integer, got " + to_json_line(json));
    }
    // Unsigned values are read as such: 2^64 - 1 taken as a signed 64-bit number would be -1 and
    // pass the range check below.
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT_MAX)) {
            fail(where, "integer " + std::to_string(value) + " is out of range");
        }
        return static_cast<int>(value);
    }
    const auto value = json.get<std::int64_t>();
    if (value < INT_MIN || value > INT_MAX) {
        fail(where, "integer " + std::to_string(value) + " is out of range");
    }
    return static_cast<int>(value);
}

// Negative or reversed bounds are accepted, as the region rule copes with both. The index goes
// into the error's place, as in "inventory_rect[2]".
Rect read_rect(const Json& json, const std::string& where) {
    if (!json.is_array() || json.size() != 4) {
        fail(where, "expected a rect [left, top, right, bottom]");
    }
    return Rect{read_int(json[0], where + "[0]"), read_int(json[1], where + "[1]"), read_int(json[2], where + "[2]"),
                read_int(json[3], where + "[3]")};
}

Shape read_shape(const Json& json, const std::string& where) {
    if (!json.is_array() || json.size() != 3) {
        fail(where, "expected [height, width, 3]");
    }
    const Shape shape{read_int(json[0], where + "[0]"), read_int(json[1], where + "[1]"),
                      read_int(json[2], where + "[2]")};
    if (shape[0] <= 0 || shape[1] <= 0) {
        fail(where, "height and width must be positive");
    }
    if (shape[2] != 3) {
        fail(where, "a frame has 3 channels, not " + std::to_string(shape[2]));
    }
    return shape;
}

// The inverse of block_json. The checks go from structure to content, so that the values are
// looked up only once their keys are known to exist.
Frame read_block(const Json& json, const std::string& where) {
    if (!json.is_object()) {
        fail(where, "expected a pixel block {\"rows\", \"cols\", \"base64\"}");
    }
    for (const char* key : {"rows", "cols", "base64"}) {
        if (!json.contains(key)) {
            fail(where, "missing key \"" + std::string(key) + "\"");
        }
    }
    // All three keys are present at this point, so any other size means extra ones.
    if (json.size() != 3) {
        fail(where, "unexpected keys besides \"rows\", \"cols\", \"base64\"");
    }
    const int rows = read_int(json["rows"], where + ".rows");
    const int cols = read_int(json["cols"], where + ".cols");
    if (rows < 0 || cols < 0) {
        fail(where, "rows and cols must not be negative");
    }
    if (!json["base64"].is_string()) {
        fail(where + ".base64", "expected a string");
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes = base64_decode(json["base64"].get<std::string>());
    } catch (const Base64Error& e) {
        fail(where + ".base64", e.what());
    }
    // Both below 2^31, so the product fits in 64 unsigned bits.
    const unsigned long long expected =
        static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(cols) * 3;
    // A 2 x 3 block needs 2 * 3 * 3 = 18 bytes. Checking before the picture is made keeps a record
    // with huge counts and little data from claiming memory for them.
    if (bytes.size() != expected) {
        fail(where, std::to_string(rows) + " x " + std::to_string(cols) + " pixels need " + std::to_string(expected) +
                        " bytes, the base64 text holds " + std::to_string(bytes.size()));
    }
    Frame block(rows, cols, CV_8UC3);
    // A newly created Mat has no gaps between rows, so one copy fills it. A block without pixels
    // has no memory to copy into and just keeps its counts.
    if (!bytes.empty()) {
        std::memcpy(block.data, bytes.data(), bytes.size());
    }
    return block;
}

// `Value` cannot be deduced from the arguments, so callers name it. `read` gets the value and its
// place in the record for error messages.
template <typename Value, typename Read>
std::vector<std::pair<std::string, Value>> read_slot_map(const Json& json, const std::string& where, Read read) {
    if (!json.is_array()) {
        fail(where, "expected an array of [name, value] pairs");
    }
    // Must precede the loop, which indexes SLOT_NAMES by the record's positions. Together with the
    // name check there it rules out missing, repeated and reordered slots.
    if (json.size() != SLOT_NAMES.size()) {
        fail(where, "expected " + std::to_string(SLOT_NAMES.size()) + " slots, got " + std::to_string(json.size()));
    }
    std::vector<std::pair<std::string, Value>> map;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const Json& pair = json[i];
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) {
            fail(at, "expected a [name, value] pair");
        }
        const std::string name = pair[0].get<std::string>();
        if (name != SLOT_NAMES[i]) {
            fail(at, "expected slot \"" + SLOT_NAMES[i] + "\" here, got " + to_json_line(pair[0]));
        }
        map.emplace_back(name, read(pair[1], at + "[1]"));
    }
    return map;
}

}  // namespace

// A calibration without a shape leaves the key out instead of writing null, which
// calibration_from_json reads back as no shape.
Json calibration_to_json(const Calibration& calibration) {
    const Calibration& c = calibration;
    Json json = Json::object();
    if (c.shape) {
        json["shape"] = Json::array({(*c.shape)[0], (*c.shape)[1], (*c.shape)[2]});
    }
    json["inventory_rect"] = rect_json(c.inventory_rect);
    json["inventory_text_rect"] = rect_json(c.inventory_text_rect);
    json["item_slot_rects"] = slot_map_json(c.item_slot_rects, rect_json);
    json["swap_primary_rect"] = rect_json(c.swap_primary_rect);
    json["swap_secondary_rect"] = rect_json(c.swap_secondary_rect);
    json["inventory_text_bgr"] = block_json(c.inventory_text_bgr);
    json["empty_item_slot_rects"] = slot_map_json(c.empty_item_slot_rects, rect_json);
    json["empty_item_slot_bgr"] = slot_map_json(c.empty_item_slot_bgr, block_json);
    return json;
}

Calibration calibration_from_json(const Json& json) {
    if (!json.is_object()) {
        throw CalibrationFormatError("calibration record: expected a JSON object, got " +
                                     std::string(json.type_name()));
    }
    // Unknown keys are looked for before missing ones, so a misspelt key is reported under the
    // spelling the record uses.
    for (const auto& item : json.items()) {
        bool known = false;
        for (const char* key : KEYS) {
            known = known || item.key() == key;
        }
        if (!known) {
            fail(to_json_line(Json(item.key())), "unknown key");
        }
    }
    // Only the shape may be missing: such a record analyses no frame.
    for (const char* key : KEYS) {
        // Has to run before the reads below: `json` is const, so indexing it cannot add a key that
        // is absent.
        if (std::string(key) != "shape" && !json.contains(key)) {
            fail(key, "missing key");
        }
    }
    const auto at = [](const char* key) { return std::string(key); };
    Calibration c;
    if (json.contains("shape")) {
        c.shape = read_shape(json["shape"], at("shape"));
    }
    c.inventory_rect = read_rect(json["inventory_rect"], at("inventory_rect"));
    c.inventory_text_rect = read_rect(json["inventory_text_rect"], at("inventory_text_rect"));
    // Slot rects and probe rects are read independently; that a probe lies at the centre of its
    // slot is not checked.
    c.item_slot_rects = read_slot_map<Rect>(json["item_slot_rects"], at("item_slot_rects"), read_rect);
    c.swap_primary_rect = read_rect(json["swap_primary_rect"], at("swap_primary_rect"));
    c.swap_secondary_rect = read_rect(json["swap_secondary_rect"], at("swap_secondary_rect"));
    c.inventory_text_bgr = read_block(json["inventory_text_bgr"], at("inventory_text_bgr"));
    c.empty_item_slot_rects =
        read_slot_map<Rect>(json["empty_item_slot_rects"], at("empty_item_slot_rects"), read_rect);
    c.empty_item_slot_bgr = read_slot_map<Frame>(json["empty_item_slot_bgr"], at("empty_item_slot_bgr"), read_block);
    return c;
}

}  // namespace vantor

#include "inspect/commands.h"

#include "vantor_core/json_text.h"
#include "vantor_core/slot_state.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace vantor::inspect {

namespace {

std::string shape_text(const Shape& shape) {
    return std::to_string(shape[1]) + " x " + std::to_string(shape[0]) + " pixels";
}

// The record printed by "calibrate", from a file or ("-") from standard input.
std::optional<Calibration> read_record(const std::string& path) {
    std::string text;
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            complain("cannot read calibration record " + path);
            return std::nullopt;
        }
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    Json json;
    try {
        json = parse_json(text);
    } catch (const JsonTextError& e) {
        complain(path + ": not a calibration record: " + e.what());
        return std::nullopt;
    }
    try {
        return calibration_from_json(json);
    } catch (const CalibrationFormatError& e) {
        complain(path + ": " + e.what());
        return std::nullopt;
    }
}

}  // namespace

PanelArgs parse_panel_args(const Args& args) {
    Cursor cursor;
    if (args.size() == 4) {
        int x = 0;
        int y = 0;
        if (parse_int(args[2], x) && parse_int(args[3], y)) {
            cursor = Point{x, y};
        }
    }
    if ((args.size() != 2 && args.size() != 4) || (args.size() == 4 && !cursor)) {
        throw UsageError(
            "panel needs a calibration record (JSON file, or - for standard input), an image file, "
            "and optionally the cursor's integer X and Y");
    }
    return PanelArgs{args[0], args[1], cursor};
}

int panel(const Args& args) {
    const PanelArgs parsed = parse_panel_args(args);
    const auto calibration = read_record(parsed.record);
    if (!calibration) {
        return 1;
    }
    Frame bgr;
    if (!read_frame(parsed.frame, bgr)) {
        return 1;
    }
    if (!calibration->shape) {
        complain(parsed.record + ": the record has no shape, so no frame can be analysed against it");
        return 1;
    }
    if (*calibration->shape != shape_of(bgr)) {
        complain(parsed.frame + ": the frame has " + shape_text(shape_of(bgr)) + ", the record was measured on " +
                 shape_text(*calibration->shape));
        return 1;
    }

    std::vector<std::string> empty;
    for (const auto& key : get_empty_item_slots(*calibration, bgr)) {
        empty.push_back(key.slot);
    }
    std::sort(empty.begin(), empty.end());
    const auto hovered = get_hovered_item_slot(*calibration, bgr, parsed.cursor);

    Json line = Json::object();
    line["inventory_open"] = is_inventory_open(*calibration, bgr);
    line["swap"] = get_swap(*calibration, bgr);
    line["empty_slots"] = empty;
    line["hovered"] = hovered
                          ? Json::array({hovered->key.slot, Json::array({hovered->rect.left, hovered->rect.top,
                                                                         hovered->rect.right, hovered->rect.bottom})})
                          : Json(nullptr);
    std::cout << to_json_line(line) << std::endl;
    return 0;
}

}  // namespace vantor::inspect

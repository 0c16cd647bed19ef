#include "inspect/commands.h"

#include "vantor_core/description_locator.h"
#include "vantor_core/json_text.h"

#include <charconv>
#include <iostream>

namespace vantor::inspect {

bool parse_int(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && !text.empty();
}

DescriptionArgs parse_description_args(const Args& args) {
    int x = 0;
    int y = 0;
    if (args.size() != 3 || !parse_int(args[1], x) || !parse_int(args[2], y)) {
        throw UsageError("description needs an image file and the cursor's integer X and Y");
    }
    return DescriptionArgs{args[0], Point{x, y}};
}

int description(const Args& args) {
    const DescriptionArgs parsed = parse_description_args(args);
    Frame bgr;
    if (!read_frame(parsed.frame, bgr)) {
        return 1;
    }
    const auto rect = get_item_description_rect(bgr, parsed.cursor);
    const Json line = rect ? Json::array({rect->left, rect->top, rect->right, rect->bottom}) : Json(nullptr);
    std::cout << to_json_line(line) << std::endl;
    return 0;
}

}  // namespace vantor::inspect

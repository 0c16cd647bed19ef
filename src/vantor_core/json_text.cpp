#include "vantor_core/json_text.h"

namespace vantor {

namespace {

void append(std::string& out, const Json& value) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            out += first ? "" : ", ";
            first = false;
            out += Json(key).dump();
            out += ": ";
            append(out, item);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            out += first ? "" : ", ";
            first = false;
            append(out, item);
        }
        out += ']';
    } else {
        out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

}  // namespace

Json parse_json(const std::string& text) {
    // Stopped as it opens the first level too deep, before anything deeper is built.
    const auto within_depth = [](int depth, Json::parse_event_t event, Json&) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= MAX_JSON_DEPTH) throw JsonDepthError();
        return true;
    };
    return Json::parse(text, within_depth);
}

std::string to_json_line(const Json& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace vantor

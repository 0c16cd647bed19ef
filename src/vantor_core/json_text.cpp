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
        if (opens && depth >= MAX_JSON_DEPTH) {
            throw JsonTextError("JSON nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep");
        }
        return true;
    };
    try {
        return Json::parse(text, within_depth);
    } catch (const Json::parse_error& e) {
        throw JsonTextError("not valid JSON at byte " + std::to_string(e.byte));
    } catch (const Json::out_of_range&) {
        // The library's word for a number such as 5E5555; its message would quote the number.
        throw JsonTextError("not valid JSON (a number beyond the range of numbers)");
    }
}

std::string to_json_line(const Json& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace vantor

// One-line JSON text in the spaced form runners and support read: ", " between items and
// ": " after keys, keys in the order they were inserted.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace vantor {

using Json = nlohmann::ordered_json;

std::string to_json_line(const Json& value);

// JSON text from outside the program is nested at most this deep: the JSON library copies and
// prints values by recursion, a stack frame a level, so a few hundred kilobytes of "[" would end
// the process.
inline constexpr int MAX_JSON_DEPTH = 64;

class JsonDepthError : public std::runtime_error {
public:
    JsonDepthError() : std::runtime_error("nested more than 64 levels deep") {}
};

// Parses JSON text from outside the program. Throws Json::parse_error for text that is not JSON
// and JsonDepthError for text nested deeper than MAX_JSON_DEPTH.
Json parse_json(const std::string& text);

}  // namespace vantor

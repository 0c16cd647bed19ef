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

// Text parse_json refuses. The message is one line: "not valid JSON at byte N", "not valid JSON
// (a number beyond the range of numbers)" or "JSON nested more than 64 levels deep".
class JsonTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses JSON text from outside the program. Throws JsonTextError.
Json parse_json(const std::string& text);

}  // namespace vantor

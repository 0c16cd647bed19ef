// One-line JSON text in the spaced form runners and support read: ", " between items and
// ": " after keys, keys in the order they were inserted.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vantor {

using Json = nlohmann::ordered_json;

std::string to_json_line(const Json& value);

}  // namespace vantor

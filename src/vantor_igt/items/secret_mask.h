// Lines about the item service as they may be written: one line each, the API key never in it.
#pragma once

#include <string>

namespace vantor {

// `line` as it may be written: control bytes spelled out so that the line stays one line, and
// every stretch of it that is part of an occurrence of `key` (as it was or as spelled out)
// replaced by one mask, which never holds the key or makes it with its neighbours.
std::string masked_line(const std::string& line, const std::string& key);

}  // namespace vantor

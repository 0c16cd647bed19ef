// Settings files written by the tests: the canonical text of a Config.
#pragma once

#include "vantor_igt/settings/config.h"

#include <string>

namespace vantor::testing {

// Every setting in its section, one "key = value" line each ("key =;value" for a value that
// begins with ";"), in the README's order; the sections separated by an empty line. A setting
// without a value (the API key, the screenshot hot-key) gets no line. read_config reads the text
// back as `config`.
//
// Throws std::invalid_argument, naming the setting and never quoting its value, for a value no
// settings file can hold: a line break or NUL byte, white space at either end, a ";" after white
// space, a port out of range, or an origin not as browser_origin writes it. Settings read from a
// file never have one.
std::string settings_text(const Config& config);

}  // namespace vantor::testing

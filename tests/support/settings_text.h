// Settings files written by the tests: the canonical text of a program's settings.
#pragma once

#include "vantor_igt/settings/program_settings.h"

#include <ostream>
#include <string>

namespace vantor::testing {

// Every setting of vantor.ini in its section, one "key = value" line each ("key =;value" for a
// value that begins with ";"), the sections in the order their first settings come and
// separated by an empty line. A setting without a value (the API key, the screenshot hot-key)
// gets no line. read_config reads the text back as `settings`.
//
// Throws std::invalid_argument, naming the setting and never quoting its value, for a value no
// settings file can hold: a line break or NUL byte, white space at either end, a ";" after white
// space, or what the setting's own rules refuse (a port out of range, an origin not as
// browser_origin writes it). Settings read from a file never have one.
std::string settings_text(const Settings& settings);

// Whether two sets of settings hold the same value of every setting of vantor.ini, as a file
// writes it.
bool same_settings(const Settings& a, const Settings& b);

}  // namespace vantor::testing

namespace vantor {

// For the tests' assertions: equal when same_settings says so; printed setting by setting.
inline bool operator==(const Settings& a, const Settings& b) { return testing::same_settings(a, b); }
void PrintTo(const Settings& settings, std::ostream* out);

}  // namespace vantor

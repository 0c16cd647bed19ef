// The rules most settings share: a switch that is on for exactly "1", a line of text, and a line
// of text that may be left unset.
#pragma once

#include "vantor_igt/config/setting.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// On for exactly "1" and nothing else; written "1" or "0".
SettingRules<bool> switch_rules();
// The text as it is; the dialog's field refuses what a file's line cannot hold.
SettingRules<std::string> text_rules();
// Unset without a line; a line gives the text, even empty. An emptied field unsets it, or keeps
// the file's empty value as it stands.
SettingRules<std::optional<std::string>> optional_text_rules();

// Why `value` cannot be the value of a key in a settings file (a line break or NUL byte, white
// space at either end, a ";" after white space, which would start a comment); none when it can.
// The reason never quotes the value.
std::optional<std::string> unwritable_value(std::string_view value);

// Words joined by single spaces, as a file's value lists them (origins, key names).
std::string join_words(const std::vector<std::string>& words);

// The dialog's check of a line of text: throws SettingError "The value ..." for what a file's
// line cannot hold.
void check_field_text(std::string_view text);

}  // namespace vantor

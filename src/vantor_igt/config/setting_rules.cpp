/*
 * Builds the shared rule sets as plain function pointers and checks that a value survives being
 * written to a line and scanned back. Rules left null make Setting fall back on read and write.
 */
#include "vantor_igt/config/setting_rules.h"

#include "vantor_igt/config/ini_lines.h"

namespace vantor {

// The reason is a phrase without a subject, because callers put "The value " or "it " before it.
std::optional<std::string> unwritable_value(std::string_view value) {
    // The explicit length 3 keeps the NUL in the set; without it the literal would end there.
    if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
        return "holds a line break or a NUL byte";
    }
    if (!value.empty() && (is_ini_space(value.front()) || is_ini_space(value.back()))) {
        return "begins or ends with white space";
    }
    // Starts at 1, so a leading ";" passes; edit_settings_text then puts it directly after the
    // separator.
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == ';' && is_ini_space(value[i - 1]))
            return "has a \";\" after white space, which would start a comment";
    }
    return std::nullopt;
}

std::string join_words(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

void check_field_text(std::string_view text) {
    if (const auto why = unwritable_value(text)) throw SettingError("The value " + *why);
}

SettingRules<bool> switch_rules() {
    SettingRules<bool> rules;
    // Never throws: "true" or an empty text simply reads as off.
    rules.read = [](std::string_view text) { return text == "1"; };
    rules.write = [](const bool& on) -> std::optional<std::string> { return std::string(on ? "1" : "0"); };
    return rules;
}

SettingRules<std::string> text_rules() {
    SettingRules<std::string> rules;
    rules.read = [](std::string_view text) { return std::string(text); };
    rules.write = [](const std::string& text) -> std::optional<std::string> { return text; };
    rules.from_field = [](std::string_view text, const std::string&) {
        check_field_text(text);
        return std::string(text);
    };
    return rules;
}

SettingRules<std::optional<std::string>> optional_text_rules() {
    SettingRules<std::optional<std::string>> rules;
    rules.read = [](std::string_view text) { return std::optional<std::string>(text); };
    rules.write = [](const std::optional<std::string>& text) { return text; };
    rules.from_field = [](std::string_view text, const std::optional<std::string>& before) {
        check_field_text(text);
        if (!text.empty()) return std::optional<std::string>(text);
        // Emptying a field that held "abc" gives no value, and saving then drops the key's lines;
        // one that was already "" stays "", so its line remains.
        return before && before->empty() ? before : std::nullopt;
    };
    return rules;
}

}  // namespace vantor

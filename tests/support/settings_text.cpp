#include "support/settings_text.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace vantor::testing {

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Why a line "key = value" would not read back as `value`, or none. A "\r" inside a value reads
// back as it is: only white space at its ends is lost.
std::optional<std::string> unreadable(std::string_view value) {
    if (value.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos) {
        return "holds a line break or a NUL byte";
    }
    if (!value.empty() && (is_space(value.front()) || is_space(value.back()))) {
        return "begins or ends with white space";
    }
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == ';' && is_space(value[i - 1]))
            return "has a ';' after white space, which would start a comment";
    }
    return std::nullopt;
}

}  // namespace

std::string settings_text(const Settings& settings) {
    std::vector<std::string> sections;
    for (const SettingBase* setting : program_settings()) {
        if (std::find(sections.begin(), sections.end(), setting->section()) == sections.end()) {
            sections.emplace_back(setting->section());
        }
    }
    std::string text;
    for (const std::string& section : sections) {
        if (!text.empty()) text += '\n';
        text += "[" + section + "]\n";
        for (const SettingBase* setting : program_settings()) {
            if (section != setting->section()) continue;
            const auto refuse = [&](const std::string& why) {
                return std::invalid_argument("the setting [" + section + "] " + setting->key() +
                                             " cannot be written: its value " + why);
            };
            const std::optional<std::string> value = setting->write(settings.value(*setting));
            if (const auto why = setting->unwritable(settings.value(*setting))) throw refuse(*why);
            if (!value) continue;
            if (const auto why = unreadable(*value)) throw refuse(*why);
            text += setting->key();
            // After "= " a leading ";" would start a comment; right after the "=" it is text.
            text += value->starts_with(';') ? " =" : " = ";
            text += *value + "\n";
        }
    }
    return text;
}

bool same_settings(const Settings& a, const Settings& b) {
    for (const SettingBase* setting : program_settings()) {
        if (!a.same(b, *setting)) return false;
    }
    return true;
}

}  // namespace vantor::testing

namespace vantor {

void PrintTo(const Settings& settings, std::ostream* out) {
    for (const SettingBase* setting : program_settings()) {
        const std::optional<std::string> value = setting->write(settings.value(*setting));
        *out << "[" << setting->section() << "] " << setting->key() << (value ? " = \"" + *value + "\"" : " unset")
             << "; ";
    }
}

}  // namespace vantor

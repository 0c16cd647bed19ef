#include "vantor_igt/ui/window_settings.h"

#include "vantor_igt/platform/durable_file.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace vantor {

namespace {

// As QVariant reads a setting's text as a boolean (true unless, in lower case, it is empty, "0"
// or "false"), and QSettings writes one.
SettingRules<bool> boolean_rules() {
    SettingRules<bool> rules;
    rules.read = [](std::string_view text) {
        std::string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return !(lower.empty() || lower == "0" || lower == "false");
    };
    rules.write = [](const bool& on) -> std::optional<std::string> { return std::string(on ? "true" : "false"); };
    return rules;
}

}  // namespace

const Setting<bool> PREVIEW_OPEN("preview", "open", false, boolean_rules());

const SettingsSchema WINDOW_SETTINGS = {&PREVIEW_OPEN};

FileStyle window_settings_style() { return {"=", native_line_end()}; }

}  // namespace vantor

#include "vantor_igt/ui/window_settings.h"

#include "vantor_igt/platform/durable_file.h"

namespace vantor {

namespace {

// As QVariant reads a setting's text as a boolean, and QSettings writes one.
SettingRules<bool> boolean_rules() {
    SettingRules<bool> rules;
    rules.read = [](std::string_view text) { return text == "true" || text == "1"; };
    rules.write = [](const bool& on) -> std::optional<std::string> { return std::string(on ? "true" : "false"); };
    return rules;
}

}  // namespace

const Setting<bool> PREVIEW_OPEN("preview", "open", false, boolean_rules());

const SettingsSchema WINDOW_SETTINGS = {&PREVIEW_OPEN};

FileStyle window_settings_style() { return {"=", native_line_end()}; }

}  // namespace vantor

/*
 * Defines the two screenshot settings and the schema that lists them. The hot-key starts from the
 * optional text rules and replaces only the step that turns dialog text into a value, so that a
 * combination passes through the hot-key module's own name parser before it is accepted.
 */
#include "vantor_igt/hotkey/screenshot_settings.h"

#include "vantor_igt/config/setting_rules.h"
#include "vantor_igt/hotkey/hotkey_listener.h"

namespace vantor {

namespace {

constexpr const char* WINDOWS = "Windows";

// The dialog takes only keys the listener knows, and says which it does not in its own words.
SettingRules<std::optional<std::string>> hotkey_rules() {
    SettingRules<std::optional<std::string>> rules = optional_text_rules();
    rules.from_field = [](std::string_view text, const std::optional<std::string>& before) {
        check_field_text(text);
        // An emptied field unsets the hot-key, except that a value which was already an empty text
        // stays one, so leaving such a field alone changes nothing.
        if (text.empty()) return before && before->empty() ? before : std::nullopt;
        try {
            // Called only for its exception: the parsed keys are dropped and the text is kept as
            // typed. "ctrl  a" with two spaces splits into "ctrl", "" and "a", and the empty name
            // is refused.
            parse_key_list(split_key_names(text));
        } catch (const UnknownKeyName& e) {
            throw SettingError(e.what());
        }
        return std::optional<std::string>(text);
    };
    return rules;
}

}  // namespace

const Setting<std::optional<std::string>> SCREENSHOT_HOTKEY("debug", "screenshot_hotkey", std::nullopt, hotkey_rules(),
                                                            {.group = WINDOWS,
                                                             .order = 1,
                                                             .name = "screenshot_hotkey",
                                                             .label = "Screenshot hot-key:",
                                                             .kind = FieldKind::hotkey,
                                                             .placeholder = "press the keys; Backspace clears"});
const Setting<std::string> SCREENSHOT_DIR(
    "debug", "screenshot_dir", DEFAULT_SCREENSHOT_DIR, text_rules(),
    {.group = WINDOWS, .order = 2, .name = "screenshot_dir", .label = "Screenshot folder:", .kind = FieldKind::folder});

const SettingsSchema SCREENSHOT_SETTINGS = {&SCREENSHOT_HOTKEY, &SCREENSHOT_DIR};

}  // namespace vantor

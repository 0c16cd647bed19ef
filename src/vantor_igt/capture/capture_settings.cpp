#include "vantor_igt/capture/capture_settings.h"

#include "vantor_igt/config/ini_lines.h"
#include "vantor_igt/config/setting_rules.h"

namespace vantor {

namespace {

// The method's names, in any case, as key names are.
SettingRules<CaptureMethod> method_rules() {
    SettingRules<CaptureMethod> rules;
    rules.read = [](std::string_view text) {
        if (same_ini_key(text, "printwindow")) return CaptureMethod::printwindow;
        if (same_ini_key(text, "wgc")) return CaptureMethod::wgc;
        throw SettingError("has a capture method other than printwindow or wgc");
    };
    rules.write = [](const CaptureMethod& method) -> std::optional<std::string> {
        return std::string(method == CaptureMethod::wgc ? "wgc" : "printwindow");
    };
    return rules;
}

}  // namespace

const Setting<std::string> REPLAY_IMAGE(
    "capture", "replay_image", DEFAULT_REPLAY_IMAGE, text_rules(),
    {.group = "Testing", .order = 0, .name = "replay_image", .label = "Replay picture:"});
const Setting<CaptureMethod> CAPTURE_METHOD("capture", "method", CaptureMethod::printwindow, method_rules(),
                                            {.group = "Windows",
                                             .order = 0,
                                             .name = "capture_method",
                                             .label = "Capture method:",
                                             .kind = FieldKind::choice,
                                             .choices = {{"printwindow", "PrintWindow (printwindow)"},
                                                         {"wgc", "Windows.Graphics.Capture (wgc)"}}});

const SettingsSchema CAPTURE_SETTINGS = {&REPLAY_IMAGE, &CAPTURE_METHOD};

}  // namespace vantor

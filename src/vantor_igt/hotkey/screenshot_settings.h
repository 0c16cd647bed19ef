// The screenshot hot-key's settings: [debug] of vantor.ini.
#pragma once

#include "vantor_igt/config/setting.h"

#include <optional>
#include <string>

namespace vantor {

inline constexpr const char* DEFAULT_SCREENSHOT_DIR = "screenshots/";

// [debug] screenshot_hotkey (key names separated by single spaces; unset: no hot-key) and
// screenshot_dir, the folder the screenshots go to.
extern const Setting<std::optional<std::string>> SCREENSHOT_HOTKEY;
extern const Setting<std::string> SCREENSHOT_DIR;

// In the file's order.
extern const SettingsSchema SCREENSHOT_SETTINGS;

}  // namespace vantor

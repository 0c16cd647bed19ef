// Item tracking's settings: [vantor] of vantor.ini.
#pragma once

#include "vantor_igt/config/setting.h"

#include <optional>
#include <string>
#include <vector>

namespace vantor {

// [vantor] api_url and api_key. The key is a secret: never written anywhere but vantor.ini;
// without one, item tracking is off.
extern const Setting<std::string> API_URL;
extern const Setting<std::optional<std::string>> API_KEY;

// In the file's order, and the dialog's line with the calibration's state (given as
// "calibration_state").
extern const SettingsSchema ITEM_SETTINGS;
extern const std::vector<DialogNote> ITEM_NOTES;

}  // namespace vantor

// The timer links' settings: [livesplit] and [livesplit_one] of vantor.ini.
#pragma once

#include "vantor_igt/config/setting.h"

#include <string>
#include <vector>

namespace vantor {

// [livesplit] enabled: the LiveSplit link runs only when the value is exactly "1".
extern const Setting<bool> LIVESPLIT_ENABLED;
// [livesplit_one] enabled ("1" only) and port: the WebSocket server LiveSplit One connects to,
// on 127.0.0.1.
extern const Setting<bool> LIVESPLIT_ONE_ENABLED;
extern const Setting<int> LIVESPLIT_ONE_PORT;
// [livesplit_one] origins: web origins admitted beside LiveSplit One's own, separated by white
// space in the file, each as browser_origin gives it (scheme://host[:port]), or "*" for any.
extern const Setting<std::vector<std::string>> LIVESPLIT_ONE_ALLOWED_ORIGINS;

// In the file's order, and the dialog's line with the address to paste into LiveSplit One.
extern const SettingsSchema LINK_SETTINGS;
extern const std::vector<DialogNote> LINK_NOTES;

}  // namespace vantor

// The capture's settings: [capture] of vantor.ini.
#pragma once

#include "vantor_igt/capture/window_capture.h"
#include "vantor_igt/config/setting.h"

#include <string>

namespace vantor {

// [capture] replay_image: the picture the replay frame source reads on every capture.
extern const Setting<std::string> REPLAY_IMAGE;
// [capture] method: "printwindow" or "wgc", in any case; any other value is an error.
extern const Setting<CaptureMethod> CAPTURE_METHOD;

// In the file's order.
extern const SettingsSchema CAPTURE_SETTINGS;

}  // namespace vantor

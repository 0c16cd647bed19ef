// The capture's settings: [capture] of vantor.ini.
#pragma once

#include "vantor_igt/capture/window_capture.h"
#include "vantor_igt/config/setting.h"

#include <optional>
#include <string>

namespace vantor {

// The captures a second of the window sources, by default and at the ends of [capture] rate.
inline constexpr int DEFAULT_CAPTURE_RATE = 100;
inline constexpr int LOWEST_CAPTURE_RATE = 10;
inline constexpr int HIGHEST_CAPTURE_RATE = 240;

// [capture] source: "window" or "device", in any case.
extern const Setting<CaptureSource> CAPTURE_SOURCE;
// [capture] device: the device's name as the system lists it (DirectShow's name on Windows,
// the Video4Linux2 device's path on Linux).
extern const Setting<std::string> CAPTURE_DEVICE;
// [capture] crop = X,Y,W,H: the game's picture inside the device's (a stream layout around it);
// unset: all of it.
extern const Setting<std::optional<cv::Rect>> CAPTURE_CROP;
// [capture] rate: captures a second of the window sources, 10 to 240; a device gives its own.
extern const Setting<int> CAPTURE_RATE;

// [capture] replay_image: the picture the replay frame source reads on every capture.
extern const Setting<std::string> REPLAY_IMAGE;
// [capture] method: "printwindow" or "wgc", in any case; any other value is an error.
extern const Setting<CaptureMethod> CAPTURE_METHOD;

// The device's name when `settings` take the picture from one; none: the game's window.
std::optional<std::string> chosen_capture_device(const Settings& settings);

// In the file's order.
extern const SettingsSchema CAPTURE_SETTINGS;

}  // namespace vantor

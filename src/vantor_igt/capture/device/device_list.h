// The video capture devices the system has, as FFmpeg's libavdevice lists them: DirectShow's
// on Windows (capture cards, webcams, OBS's Virtual Camera), Video4Linux2's on Linux.
#pragma once

#include "vantor_igt/config/setting.h"

#include <vector>

namespace vantor {

// FFmpeg's name of the system's capture device input: "dshow" or "v4l2".
const char* system_device_format();

// The video devices of the system's input, each with the name that opens it (DirectShow's
// name, a Video4Linux2 device's path) and how the Settings dialog shows it. Empty when there
// is none, or the input cannot list them.
std::vector<OfferedChoice> capture_devices();

}  // namespace vantor

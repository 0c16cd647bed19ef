// The device frame source: a video capture device (a capture card, OBS's Virtual Camera) read
// through FFmpeg's libavdevice, the game's picture cut out of the device's by the crop.
//
// A thread of the source's own opens the device, reads and decodes its frames as they come and
// keeps the newest (a frame replaced whole under a mutex); a device that is absent, taken by
// another program or lost is tried again every second, with one line for each reason. The
// tracking thread takes the newest frame at each capture and converts what it asks for: the probe
// lines alone where it asks for those, as retime converts a recorded video's, else the whole
// picture. A device picture has no cursor of the game's.
#pragma once

#include "vantor_igt/capture/window_capture.h"

#include <memory>

namespace vantor {

// How often a device that cannot be read is tried again.
inline constexpr int DEVICE_RETRY_MS = 1000;

std::unique_ptr<WindowCapture> make_device_capture(const DeviceSettings& settings);

}  // namespace vantor

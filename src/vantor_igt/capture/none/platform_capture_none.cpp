// Platforms without a frame source of their own (macOS, and Linux built without the xcb
// libraries) read the replay image.
#include "vantor_igt/capture/platform_capture.h"

namespace vantor {

const char* const PLATFORM_CAPTURE_NAME = "replay";

std::unique_ptr<WindowCapture> make_platform_capture(const CaptureSettings& settings) {
    return make_replay_capture(settings.replay_image);
}

}  // namespace vantor

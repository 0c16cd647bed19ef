#include "vantor_igt/capture/window_capture.h"

#include "vantor_igt/capture/platform_capture.h"

#include <stdexcept>

namespace vantor {

std::unique_ptr<WindowCapture> make_window_capture(const CaptureSettings& settings) {
    const std::string name = settings.source.empty() ? PLATFORM_CAPTURE_NAME : settings.source;
    if (name == "replay") {
        return make_replay_capture(settings.replay_image);
    }
    if (name == PLATFORM_CAPTURE_NAME) {
        return make_platform_capture(settings);
    }
    throw std::runtime_error("unknown frame source \"" + name + "\" in VANTOR_FRAME_SOURCE (this build has replay and " +
                             PLATFORM_CAPTURE_NAME + ")");
}

}  // namespace vantor

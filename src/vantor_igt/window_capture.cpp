/*
 * Picks the frame source at run time: the name in VANTOR_FRAME_SOURCE, or the platform's own when
 * that is unset or empty, is compared exactly, case included, and an unknown name throws instead
 * of falling back.
 */
#include "vantor_igt/window_capture.h"

#include "vantor_igt/capture/platform_capture.h"

#include <cstdlib>
#include <stdexcept>

namespace vantor {

std::unique_ptr<WindowCapture> make_window_capture() {
    const char* chosen = std::getenv("VANTOR_FRAME_SOURCE");
    const std::string name = (chosen != nullptr && *chosen != '\0') ? chosen : PLATFORM_CAPTURE_NAME;
    if (name == "replay") {
        return make_replay_capture();
    }
    if (name == PLATFORM_CAPTURE_NAME) {
        return make_platform_capture();
    }
    throw std::runtime_error("unknown frame source \"" + name + "\" in VANTOR_FRAME_SOURCE (this build has replay and " +
                             PLATFORM_CAPTURE_NAME + ")");
}

}  // namespace vantor

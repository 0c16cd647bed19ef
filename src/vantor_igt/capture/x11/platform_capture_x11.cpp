// Linux: the game's window on the X server (DISPLAY), Wine and Proton games included.
#include "vantor_igt/capture/platform_capture.h"
#include "vantor_igt/capture/x11/x11_capture.h"

namespace vantor {

const char* const PLATFORM_CAPTURE_NAME = "x11";

std::unique_ptr<WindowCapture> make_platform_capture() {
    return std::make_unique<X11Capture>(x11_capture_options_from_environment());
}

}  // namespace vantor

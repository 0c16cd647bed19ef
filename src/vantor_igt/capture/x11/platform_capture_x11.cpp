// Linux: the game's window on the X server (DISPLAY), Wine and Proton games included.
#include "vantor_igt/capture/platform_capture.h"
#include "vantor_igt/capture/x11/x11_capture.h"

namespace vantor {

const char* const PLATFORM_CAPTURE_NAME = "x11";

std::unique_ptr<WindowCapture> make_platform_capture(const CaptureSettings& settings) {
    X11CaptureOptions options;
    options.display = settings.x11_display;
    options.shared_memory = settings.x11_shared_memory;
    return std::make_unique<X11Capture>(options);
}

}  // namespace vantor

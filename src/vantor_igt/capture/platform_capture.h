// The platform's own frame source; each platform folder under capture/ defines these two.
#pragma once

#include "vantor_igt/capture/window_capture.h"

namespace vantor {

// "win32", "x11", or "replay" where the platform has no capture of its own.
extern const char* const PLATFORM_CAPTURE_NAME;

std::unique_ptr<WindowCapture> make_platform_capture(const CaptureSettings& settings);

}  // namespace vantor

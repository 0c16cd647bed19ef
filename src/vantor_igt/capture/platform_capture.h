// The platform's own frame source; each platform folder defines these two.
#pragma once

#include "vantor_igt/window_capture.h"

namespace vantor {

// "win32", "x11", or "replay" where the platform has no capture of its own.
extern const char* const PLATFORM_CAPTURE_NAME;

std::unique_ptr<WindowCapture> make_platform_capture();
void declare_dpi_aware();  // once at program start, before any window exists; no-op off Windows

}  // namespace vantor

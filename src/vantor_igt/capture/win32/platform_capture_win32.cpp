// The frame source of the Windows build.
#include "vantor_igt/capture/platform_capture.h"
#include "vantor_igt/capture/win32/win32_capture.h"

namespace vantor {

const char* const PLATFORM_CAPTURE_NAME = "win32";

std::unique_ptr<WindowCapture> make_platform_capture(const CaptureSettings&) { return std::make_unique<Win32Capture>(); }

}  // namespace vantor

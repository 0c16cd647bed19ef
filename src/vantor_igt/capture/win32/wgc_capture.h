// The Windows frame source with [capture] method = wgc: reads the game window through
// Windows.Graphics.Capture (win32/wgc_reader.h), copying only the parts a capture asks for, and
// through PrintWindow (Win32Capture) from the moment WGC cannot be used: its set-up failed (no
// WGC on this Windows, under Wine) or one of its calls did. That moment is said in one line.
#pragma once

#include "vantor_igt/capture/frame_builder.h"
#include "vantor_igt/capture/win32/win32_capture.h"
#include "vantor_igt/capture/window_capture.h"

#include <memory>
#include <string>

namespace vantor {

namespace win32 {
class WgcReader;
}

class WgcCapture final : public WindowCapture {
public:
    // Sets WGC up. Made, used and destroyed on one thread (the tracking loop's): the Windows
    // Runtime is initialised for that thread.
    explicit WgcCapture(std::string name = GAME_WINDOW_TITLE);
    ~WgcCapture() override;

    // As Win32Capture::get_snapshot. Never throws for want of WGC.
    Snapshot get_snapshot(const CaptureRequest& request) override;

    const std::string name;

private:
    Snapshot read(const CaptureRequest& request);
    void fall_back(const std::string& why);

    std::unique_ptr<win32::WgcReader> reader_;  // none once captures go through PrintWindow
    Win32Capture fallback_;
    FrameBufferPool pool_;
};

}  // namespace vantor

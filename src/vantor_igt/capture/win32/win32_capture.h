// The Windows frame source: each get_snapshot looks the window up by its title, has it draw its
// client area, and makes a B,G,R frame of the bits.
#pragma once

#include "vantor_igt/capture/frame_builder.h"
#include "vantor_igt/capture/win32/client_area_reader.h"
#include "vantor_igt/capture/window_capture.h"

#include <string>

namespace vantor {

class Win32Capture final : public WindowCapture {
public:
    explicit Win32Capture(std::string name = GAME_WINDOW_TITLE);

    // Throws WindowNotFound (no window titled `name`), WindowCaptureFailed (empty client area,
    // or the window would not draw), or win32::Win32CallFailed for another failing call. The
    // window draws its whole client area; only the areas asked for are copied into the frame.
    Snapshot get_snapshot(const CaptureRequest& request) override;

    // The title of the window to capture; nothing else lasts between captures but a buffer.
    const std::string name;

private:
    win32::ClientAreaReader reader_;
    FrameBufferPool pool_;
};

}  // namespace vantor

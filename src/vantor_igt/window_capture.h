// The frame source: one Snapshot of the game window's client area per call. The platform
// folders under capture/ hold one implementation each; the rest of the system sees only this.
#pragma once

#include "vantor_core/utils.h"

#include <exception>
#include <memory>
#include <string>

namespace vantor {

// No window with the game's title exists.
class WindowNotFound : public std::exception {
public:
    const char* what() const noexcept override { return "window not found"; }
};

// The window exists but cannot be read (minimised, empty client area, drawing refused).
class WindowCaptureFailed : public std::exception {
public:
    const char* what() const noexcept override { return "window capture failed"; }
};

inline const std::string GAME_WINDOW_TITLE = "Diablo II: Resurrected";

// The replay source's image, relative to the working directory.
inline const std::string REPLAY_IMAGE_PATH = "test_images/empty_inventory/empty.png";

struct Snapshot {
    Frame bgr;                // client area, B,G,R, never changed after it is returned
    Cursor cursor;            // inside the client area, else none
    long cursor_visible = 0;  // visible when not zero
};

class WindowCapture {
public:
    virtual ~WindowCapture() = default;
    // One capture; throws WindowNotFound or WindowCaptureFailed.
    virtual Snapshot get_snapshot() = 0;
};

// The capture that reads REPLAY_IMAGE_PATH anew on every call: no cursor, flags true.
std::unique_ptr<WindowCapture> make_replay_capture();

// The frame source named by the environment variable VANTOR_FRAME_SOURCE ("replay", or the
// platform's own: "win32" on Windows, "x11" on Linux), else the platform's default.
// Throws std::runtime_error for a name that this build does not have.
std::unique_ptr<WindowCapture> make_window_capture();

}  // namespace vantor

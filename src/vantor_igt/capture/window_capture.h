// The frame source: one Snapshot of the game window's client area per call. The platform
// folders under capture/ hold one implementation each; the rest of the system sees only this.
#pragma once

#include "vantor_core/utils.h"

#include <exception>
#include <filesystem>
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

// What the settings and the environment choose of the frame sources.
struct CaptureSettings {
    std::string source;                  // "replay", the platform's own name, or empty: the platform's own
    std::filesystem::path replay_image;  // the replay source's picture
    std::string x11_display;             // the X display the X11 source reads
    bool x11_shared_memory = true;       // false forces plain transfer
};

// The capture that reads `image` anew on every call: no cursor, flags true.
std::unique_ptr<WindowCapture> make_replay_capture(std::filesystem::path image);

// The frame source that `settings.source` names ("replay", or the platform's own: "win32" on
// Windows, "x11" on Linux), the platform's own when it names none. Throws std::runtime_error
// for a name that this build does not have.
std::unique_ptr<WindowCapture> make_window_capture(const CaptureSettings& settings);

}  // namespace vantor

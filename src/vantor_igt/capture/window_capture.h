// The frame source: one Snapshot of the game window's client area per call. The platform
// folders under capture/ hold one implementation each; the rest of the system sees only this.
#pragma once

#include "vantor_core/frame.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// The picture the replay frame source shows, relative to the working directory: a loading
// screen that the Windows zip ships beside the program and tools/run puts in its folder.
inline constexpr const char* DEFAULT_REPLAY_IMAGE = "replay.png";

// How the Windows frame source reads the game window: PrintWindow makes the window draw itself
// into our bitmap on every capture; Windows.Graphics.Capture (WGC) copies the requested parts of
// the picture the compositor already holds. Other platforms read the setting and ignore it.
enum class CaptureMethod { printwindow, wgc };

// Where the game's picture comes from: its window, or a video capture device (a capture card,
// OBS's virtual camera) through FFmpeg's libavdevice.
enum class CaptureSource { window, device };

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

// A source that gives pictures at its own rate (a device) had none new within its wait: nothing
// changed since the last capture.
class NoNewFrame : public std::exception {
public:
    const char* what() const noexcept override { return "no new frame"; }
};

inline const std::string GAME_WINDOW_TITLE = "Diablo II: Resurrected";

// What one capture reads of the client area. Loading detection reads four lines of a frame and
// the closed inventory one small area, so most captures read those alone; the whole area is
// read when something needs it, and whenever the window's size is not the one the areas were
// chosen for (the probe lines move with the size).
struct CaptureRequest {
    bool whole = true;
    cv::Size size;                // the client area's size the areas were chosen for
    std::vector<cv::Rect> areas;  // within `size`, none empty
    // Columns (one pixel wide, within `size`) of which the frame gets only the ends: from the
    // top down and from the bottom up, each through its first pixel that is not black (all of
    // the column when it is all black). That is all loading detection reads of its probe
    // columns, and a column copied whole costs a cache line a row.
    std::vector<cv::Rect> column_ends;
    // Whether the cursor is asked for with parts (a whole capture always gives it): item
    // tracking reads it on every frame, load removal never.
    bool cursor = true;

    // The whole client area.
    static CaptureRequest whole_area() { return {}; }
    // `areas` and the ends of `column_ends` of a client area of `size`, clipped to it; empty
    // ones are left out, and so are columns more than a pixel wide.
    static CaptureRequest parts(cv::Size size, const std::vector<cv::Rect>& areas, bool cursor = true,
                                const std::vector<cv::Rect>& column_ends = {});
    // Whether every pixel of `area` is read (the columns of `column_ends` are not read whole).
    bool covers(const cv::Rect& area) const;
    // What a source reads from the window for a capture of parts: `areas`, then `column_ends`.
    std::vector<cv::Rect> reads() const;
    friend bool operator==(const CaptureRequest&, const CaptureRequest&) = default;
};

// The whole picture of a source that the game's picture is cut out of (a device's, a stream
// layout around the game), and where the game's picture lies in it.
struct SourcePicture {
    Frame picture;
    cv::Rect crop;
};

struct Snapshot {
    // The client area, B,G,R, never changed after it is returned. Of a capture of parts, only
    // the pixels of `read`'s areas and the ends of its `column_ends` are the window's; the rest
    // is left as it was (no reader may look at it).
    Frame bgr;
    Cursor cursor;            // inside the client area, else none; none when not asked for
    long cursor_visible = 0;  // visible when not zero
    CaptureRequest read;      // what was read: the whole area, or the request's areas
    // With a whole capture of a source that crops its picture (a device): all of its picture.
    std::shared_ptr<const SourcePicture> source = nullptr;
    // How long the capture itself took, in seconds, where the source knows it better than a
    // watch around the call (a device: decoding and converting its picture, not the wait for
    // it); none: the call's own time.
    std::optional<double> took_s = std::nullopt;
};

class WindowCapture {
public:
    virtual ~WindowCapture() = default;
    // One capture of what `request` asks for: its areas when the window is of the request's
    // size, else the whole client area. Throws WindowNotFound or WindowCaptureFailed.
    virtual Snapshot get_snapshot(const CaptureRequest& request) = 0;

    // Called in place of the pause before a capture while no game window is known: returns once
    // one may have come, but not before `shortest` (a flood of other windows' events must not
    // make captures come faster than paused ones), and at the latest after `longest`. A source
    // that waits so returns true; one that cannot tell returns false at once, and the caller
    // pauses as between any two captures.
    virtual bool wait_for_window(std::chrono::milliseconds shortest, std::chrono::milliseconds longest) {
        (void)shortest;
        (void)longest;
        return false;
    }

    // Whether the source gives its pictures at its own rate (a device): get_snapshot then waits
    // for the next one, for a tenth of a second at most (NoNewFrame), and the caller does not
    // pause between captures.
    virtual bool paces_itself() const { return false; }
};

// A video capture device as the settings and the environment choose it.
struct DeviceSettings {
    std::string format;            // FFmpeg's input: "dshow", "v4l2", "x11grab", ...
    std::string name;              // as that input opens it
    std::string options;           // the input's options, "key=value:key=value" (empty: its defaults)
    std::optional<cv::Rect> crop;  // the game's picture within the device's; none: all of it
};

// What the settings and the environment choose of the frame sources.
struct CaptureSettings {
    std::string source;                  // "replay", the platform's own name, or empty: the platform's own
    std::filesystem::path replay_image;  // the replay source's picture
    std::string x11_display;             // the X display the X11 source reads
    bool x11_shared_memory = true;       // false forces plain transfer
    CaptureMethod method = CaptureMethod::printwindow;  // how the Windows source reads the window
    CaptureSource kind = CaptureSource::window;         // the game's window, or a device
    DeviceSettings device;                              // the device, when it is one
};

// The capture that reads `image` anew on every call: no cursor, flags true.
std::unique_ptr<WindowCapture> make_replay_capture(std::filesystem::path image);

// The frame source that `settings.source` names ("replay", or the platform's own: "win32" on
// Windows, "x11" on Linux), the platform's own when it names none. Throws std::runtime_error
// for a name that this build does not have.
std::unique_ptr<WindowCapture> make_window_capture(const CaptureSettings& settings);

}  // namespace vantor

// The Linux frame source: the game's window on an X server (the game runs under Wine or
// Proton), read through xcb with the Composite extension so that covered parts are its own.
#pragma once

#include "vantor_igt/capture/window_capture.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vantor::x11 {
class SigpipeHold;
}  // namespace vantor::x11

namespace vantor {

struct X11CaptureOptions {
    std::string display;                                 // as in DISPLAY
    std::string name = GAME_WINDOW_TITLE;                // the window's title, matched exactly
    bool shared_memory = true;                           // false forces plain transfer
    std::chrono::milliseconds reconnect_interval{1000};  // between attempts while the display is away
    std::chrono::milliseconds reply_timeout{2000};       // a server silent this long counts as lost
    std::function<void(const std::string&)> log;         // one line a call; empty writes standard output
};

class X11Capture final : public WindowCapture {
public:
    explicit X11Capture(X11CaptureOptions options = {});
    ~X11Capture() override;
    X11Capture(const X11Capture&) = delete;
    X11Capture& operator=(const X11Capture&) = delete;

    // Throws WindowNotFound (no window with the title, or no X server reachable) or
    // WindowCaptureFailed (the window is not viewable or its pixels cannot be read). While no
    // window is followed, a capture asks nothing of the server unless the server said that
    // windows were made, mapped, renamed or destroyed since the last search.
    Snapshot get_snapshot(const CaptureRequest& request) override;

    // While no window is followed: waits on the X connection until the server sends an event
    // (at least `shortest`, at most `longest`), so that waiting costs no wake-ups. Returns false
    // while the display is away (the caller then pauses as usual).
    bool wait_for_window(std::chrono::milliseconds shortest, std::chrono::milliseconds longest) override;

    // Whether captures go through MIT-SHM at present (false while disconnected).
    bool uses_shared_memory() const;

private:
    struct Session;
    struct WindowState;
    struct Round;

    void connect();
    void log(const std::string& line) const;

    // One capture on a live connection, in its steps below. Throws WindowNotFound or
    // WindowCaptureFailed, and x11::ConnectionLost.
    Snapshot capture(Session& session, const CaptureRequest& request);
    // While no window is followed: the window with the title, when a search is worth it.
    void follow_found_window(Session& session);
    // The state, the pointer and the pixels planned from the last state, in one round trip.
    Round first_round(Session& session, const CaptureRequest& request);
    // The followed window went away or was renamed: the window that has the title now, its
    // state and the pointer read anew.
    WindowState follow_retitled_window(Session& session, bool cursor);
    // Throws WindowCaptureFailed for a window whose pixels cannot be read (a line the first time
    // for a pixel format that cannot be read).
    void check_readable(Session& session, const WindowState& state);
    // Whether the first round's pixels hold the window as it is now.
    static bool read_as_planned(const Round& round);
    Snapshot planned_snapshot(Session& session, const CaptureRequest& request, const Round& round);
    // The whole area at the size `state` gives, with a fresh look at the state, tried twice.
    Snapshot whole_area_snapshot(Session& session, WindowState state);

    X11CaptureOptions options_;
    // SIGPIPE stays blocked in the capturing thread from its first capture to the last.
    std::unique_ptr<x11::SigpipeHold> sigpipe_;
    std::unique_ptr<Session> session_;
    std::chrono::steady_clock::time_point last_attempt_;
    bool outage_reported_ = false;  // a line said the display is away; its return gets one too
};

}  // namespace vantor

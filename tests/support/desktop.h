// Pictures of the game's screens and actions on the desktop, for the end-to-end tests of the
// real program and for the latency benchmark: what the user sees and does, at any window size.
#pragma once

#include "vantor_core/frame.h"
#include "vantor_core/loading_detection.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace vantor::testing {

using vantor::LoadingLayout;

// A loading screen of `layout`: black, with its lit box or logo at the layout's place.
Frame loading_screen(int rows = 360, int cols = 640, LoadingLayout layout = LoadingLayout::wide_box);

// Gameplay: a lit scene whose middle lines have no black margins.
Frame gameplay(int rows = 360, int cols = 640);

// The open inventory with every equipment slot empty: a textured screen with a dark panel in
// the right half, so that the title strip and the slot probes have pixels of their own. The
// panel is dark enough for the calibration (largest channel below 20) but not for the item
// description locator (below 15), so it is never taken for an item's description.
Frame open_empty_panel(int rows = 360, int cols = 640);

// Writes the picture as a PNG file (a BMP file when `path` ends in .bmp) at `path` and then
// renames it into place, so that a reader never sees half a file; nothing is written on
// standard output.
void write_picture(const Frame& frame, const std::string& path);

// The environment for running the real program on the private X server `display`: Qt on xcb,
// and no session bus, which such a desktop lacks (libdbus, asked to find one, keeps memory it
// never frees, which LeakSanitizer would report against the program).
std::map<std::string, std::string> desktop_environment(const std::string& display);

struct WindowSize {
    int width = 0;
    int height = 0;
};

// The inside size of the top-level window titled `title`, as xdotool reports it; 0 x 0 when
// there is no such window.
WindowSize window_size(const std::string& display, const std::string& title);

// Presses the status window's Calibrate button (the button row, at the bottom while the preview is
// closed; column 0) with a real pointer click.
void press_calibrate(const std::string& display);

// Presses the status window's Settings button (the button row's right end) with a real pointer
// click.
void press_settings(const std::string& display);

// Sends `keys` (xdotool's key names, e.g. "space", "Return") to the top-level window titled
// `title`, which gets the keyboard's focus first; false when there is no such window.
bool press_keys(const std::string& display, const std::string& title, const std::string& keys);

// Saves a picture of the top-level window titled `title` (its own pixels, as ImageMagick's
// import reads them) to `path`; true when the file was written.
bool save_window_picture(const std::string& display, const std::string& title, const std::string& path);

// How often `part` occurs in `text`, overlapping occurrences included.
int count_of(const std::string& text, const std::string& part);

// Polls `condition` every 10 ms until it holds (true) or `timeout` has passed (false).
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vantor::testing

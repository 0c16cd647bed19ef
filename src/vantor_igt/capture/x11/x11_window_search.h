// Finding the game's window on an X server: the windows to look at, most likely first, and
// their titles, asked for together so that a search costs one round trip.
#pragma once

#include "vantor_igt/capture/x11/x11_connection.h"

#include <string>
#include <vector>

namespace vantor::x11 {

// The two title properties of one window, asked for and not yet read.
struct TitleCookies {
    xcb_get_property_cookie_t net_wm_name;
    xcb_get_property_cookie_t wm_name;
};

// Asks for `window`'s titles, enough of them to tell whether one is `name`.
TitleCookies request_title(Connection& connection, xcb_window_t window, const std::string& name);

// Whether the window's title is `name`, byte for byte: _NET_WM_NAME when the window has one,
// else WM_NAME. Takes both replies.
bool title_reply_is(Connection& connection, const TitleCookies& cookies, const std::string& name);

// Windows to test, most likely first. With a window manager that lists its clients, those,
// newest first (the top-level windows are then mostly its frames); else the top-level windows
// from the top of the stack down.
std::vector<xcb_window_t> candidate_windows(Connection& connection);

// The first of the candidate windows titled `name`; XCB_WINDOW_NONE when there is none.
xcb_window_t find_window(Connection& connection, const std::string& name);

}  // namespace vantor::x11

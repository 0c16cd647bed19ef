// The game window and the cursor as both Windows capture methods find them (the PrintWindow
// reader and the WGC reader).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <vantor_win32_api.h>

#include "vantor_igt/capture/win32/client_area_reader.h"

#include <optional>
#include <string>

namespace vantor::win32 {

// The top-level window titled exactly `title` (UTF-8), looked up anew; null when there is none.
HWND find_window_by_title(const std::string& title);

// Where the cursor is in `window`'s client area of `width` x `height`; none outside it.
// Throws Win32CallFailed.
std::optional<ClientPoint> cursor_in_client(HWND window, int width, int height);

// CURSORINFO.flags: 0 when the cursor is hidden. Throws Win32CallFailed.
long cursor_flags();

}  // namespace vantor::win32

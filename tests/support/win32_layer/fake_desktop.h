// The scriptable desktop behind our own <windows.h>: top-level windows with titles, client
// rectangles and pixels, a cursor, the value PrintWindow returns, and a count of the DCs and
// bitmaps alive. Tests script it and then run the Windows frame source against it. It keeps
// one desktop per process and is meant for one thread.
#pragma once

#include "vantor_win32_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::fake_win32 {

enum class Call {
    FindWindowW,
    GetClientRect,
    GetWindowDC,
    CreateCompatibleDC,
    CreateCompatibleBitmap,
    SelectObject,
    GetCursorPos,
    ScreenToClient,
    PrintWindow,
    GetBitmapBits,
    DeleteObject,
    DeleteDC,
    ReleaseDC,
    GetCursorInfo,
};

const char* call_name(Call call);

// CURSORINFO flags of a shown cursor, and of one that touch input suppresses.
inline constexpr DWORD CURSOR_SHOWING = 0x1;
inline constexpr DWORD CURSOR_SUPPRESSED = 0x2;

class Desktop {
public:
    // A top-level window whose GetClientRect gives `client` and whose client point (0, 0) lies at
    // `client_origin` on the screen. Windows are found in the order they were opened.
    HWND open_window(const std::u16string& title, RECT client, POINT client_origin = {0, 0});
    void close_window(HWND window);
    // A minimised window reports {0, 0, 0, 0}.
    void set_client_rect(HWND window, RECT client);
    // What the window draws into a DC when asked: `height` rows from the top of `width` pixels of
    // 4 bytes (blue, green, red, unused). Parts outside the bitmap are cut off.
    void paint(HWND window, int width, int height, std::vector<std::uint8_t> bgra);

    // The cursor in screen coordinates and its CURSORINFO flags (0: hidden).
    void set_cursor(POINT screen, DWORD flags);
    // What PrintWindow returns from now on; it draws only when this is 1.
    void set_print_window_result(BOOL result);
    // Bytes a pixel of a compatible bitmap: 4 on a 32-bit display, 2 on a 16-bit one.
    void set_bitmap_bytes_per_pixel(int bytes);
    // The next call of `call` fails as the real one reports it: a null handle, FALSE or 0.
    void fail_next(Call call);

    // Window DCs not released plus memory DCs not deleted.
    int live_dcs() const;
    // Bitmaps made and not deleted.
    int live_bitmaps() const;
    // Every call made since the last reset or clear_calls, in order.
    const std::vector<Call>& calls() const;
    void clear_calls();
    // Releases the real API refuses or that would leak: a window DC deleted, a memory DC
    // released, a bitmap deleted while selected into a DC, a handle freed twice, ...
    const std::vector<std::string>& misuses() const;
    UINT last_print_flags() const;

    // An empty desktop: no window, cursor at (0, 0) shown, PrintWindow returning 1, 32-bit
    // bitmaps, no failure pending, no call made.
    void reset();
};

Desktop& desktop();

}  // namespace vantor::fake_win32

// Runs the Win32 half of the frame source against a real Win32 implementation (Wine): opens a
// window titled like the game, paints known pixels, and checks what the capture reads. Prints
// one line per check; exits with 1 when any check failed.
#include "vantor_igt/capture/win32/client_area_reader.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using vantor::win32::ClientArea;
using vantor::win32::ClientAreaReader;
using vantor::win32::ClientPoint;
using vantor::win32::ReadResult;

// With x up to 159 and y * 2 up to 178, blue and green each fit in a byte unwrapped, so the two
// alone tell every pixel of the pattern apart. A larger size could break that.
constexpr int WIDTH = 160;
constexpr int HEIGHT = 90;
constexpr int LEAK_CAPTURES = 70000;  // more than Wine's GDI handle table holds (about 65,000)
const std::string TITLE = "Diablo II: Resurrected";

// Raised by check alone; main turns it into the exit code, so a failed check does not end the run.
int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok    " : "FAILED", what.c_str());
    std::fflush(stdout);
    failures += ok ? 0 : 1;
}

const char* result_name(ReadResult r) {
    switch (r) {
    case ReadResult::captured:
        return "captured";
    case ReadResult::window_not_found:
        return "window_not_found";
    case ReadResult::capture_failed:
        return "capture_failed";
    }
    return "?";
}

// Unique B,G,R per pixel, as the window paints them (the fourth byte is unused).
std::uint32_t pixel(int x, int y) {
    const std::uint32_t b = static_cast<std::uint32_t>(x) & 0xFF;
    const std::uint32_t g = static_cast<std::uint32_t>(y * 2) & 0xFF;
    // Red mixes both coordinates and may wrap: at (159, 89) the sum is 922, masked to 154, so the
    // pixel is 0x9AB29F.
    const std::uint32_t r = static_cast<std::uint32_t>(x * 3 + y * 5) & 0xFF;
    return b | g << 8 | r << 16;
}

const std::vector<std::uint32_t>& pattern() {
    // Built on the first call and kept, so painting and comparing use the same values.
    static const std::vector<std::uint32_t> pixels = [] {
        std::vector<std::uint32_t> p(static_cast<std::size_t>(WIDTH) * HEIGHT);
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                p[static_cast<std::size_t>(y) * WIDTH + x] = pixel(x, y);
            }
        }
        return p;
    }();
    return pixels;
}

void paint(HDC dc) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = WIDTH;
    info.bmiHeader.biHeight = -HEIGHT;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    // At four bytes a pixel no row needs padding, so the pattern goes to GDI as it is; in
    // little-endian memory its lowest byte, blue, comes first, as the format wants.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, WIDTH, HEIGHT, 0, 0, 0, HEIGHT, pattern().data(), &info, DIB_RGB_COLORS);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also validates the update region. Without it WM_PAINT would keep coming back
        // and the inner loop of pump would never run dry.
        HDC dc = BeginPaint(window, &ps);
        paint(dc);
        EndPaint(window, &ps);
        return 0;
    }
    // The caller supplies the DC in wparam, so there is no BeginPaint here; this is how
    // PrintWindow can get the pattern.
    case WM_PRINTCLIENT:
        paint(reinterpret_cast<HDC>(wparam));
        return 0;
    case WM_ERASEBKGND:
        // Claims the background as erased: the class has no brush, and paint covers the whole
        // client area anyway.
        return 1;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

// Drains the queue 20 times with 10 ms between, at least 200 ms in all, so that messages arriving
// some time after a show, minimise or restore are dispatched too. An empty queue does not end it
// early.
void pump() {
    for (int round = 0; round < 20; ++round) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(10);
    }
}

HWND open_window(const wchar_t* title) {
    // The class is registered once and serves both windows main opens; after a failed registration
    // the next call tries again.
    static bool registered = false;
    if (!registered) {
        WNDCLASSW cls{};
        cls.lpfnWndProc = window_proc;
        cls.hInstance = GetModuleHandleW(nullptr);
        // Without UNICODE defined, IDC_ARROW has the narrow string type, hence the cast for the
        // wide call.
        cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        cls.lpszClassName = L"VantorCaptureTest";
        registered = RegisterClassW(&cls) != 0;
    }
    // Starts from the wanted client size and grows to the outer window. Left and top usually
    // become negative, so the size passed on is the difference of the edges.
    RECT frame{0, 0, WIDTH, HEIGHT};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND window = CreateWindowExW(0, L"VantorCaptureTest", title, WS_OVERLAPPEDWINDOW, 100, 100,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    // The caller captures straight away, so the window must be shown and painted by now. The
    // caller also destroys it.
    pump();
    return window;
}

// Expects 160 * 90 * 4 = 57600 bytes, rows from the top without gaps. Any other size counts all
// 14400 pixels as wrong, which also keeps the indexing below in bounds.
int wrong_pixels(const std::vector<std::uint8_t>& bits) {
    if (bits.size() != static_cast<std::size_t>(WIDTH) * HEIGHT * 4) {
        return WIDTH * HEIGHT;
    }
    int wrong = 0;
    for (std::size_t i = 0; i < pattern().size(); ++i) {
        const std::uint8_t* p = &bits[i * 4];
        // The fourth byte is left out: the pattern has zero there, and a capture may hold
        // something else.
        const std::uint32_t bgr = p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16;
        wrong += bgr != pattern()[i];
    }
    return wrong;
}

// One capture; a failing platform call is reported and counts as a failed capture.
ReadResult read(ClientAreaReader& reader, ClientArea& area) {
    try {
        return reader.read(TITLE, area);
    } catch (const vantor::win32::Win32CallFailed& e) {
        std::printf("       %s\n", e.what());
        return ReadResult::capture_failed;
    }
}

// Puts the cursor at client (x, y) of `window` and captures.
void check_cursor(HWND window, ClientAreaReader& reader, int x, int y, bool inside) {
    // Converted in place to screen coordinates, which SetCursorPos takes; points outside the
    // client area convert just as well.
    POINT screen{x, y};
    ClientToScreen(window, &screen);
    SetCursorPos(screen.x, screen.y);
    ClientArea area;
    const ReadResult r = read(reader, area);
    const bool as_expected = r == ReadResult::captured &&
                             (inside ? area.cursor == ClientPoint{x, y} : !area.cursor.has_value());
    std::string got = area.cursor ? std::to_string(area.cursor->x) + "," + std::to_string(area.cursor->y) : "none";
    check(as_expected, "cursor at client " + std::to_string(x) + "," + std::to_string(y) + " gives " + got);
}

}  // namespace

int main() {
    // Must come before any window exists, so that sizes and cursor positions are real pixels and
    // not scaled ones.
    SetProcessDPIAware();
    ClientAreaReader reader;
    ClientArea area;

    // Needs a desktop without a window of that title, so this check precedes the first
    // open_window.
    ReadResult r = read(reader, area);
    check(r == ReadResult::window_not_found, std::string("no window: ") + result_name(r));

    // This title begins with the wanted one, so a prefix match would wrongly find it.
    const HWND launcher = open_window(L"Diablo II: Resurrected - Launcher");
    r = read(reader, area);
    check(r == ReadResult::window_not_found, std::string("only a longer title: ") + result_name(r));
    DestroyWindow(launcher);

    const HWND window = open_window(L"Diablo II: Resurrected");
    r = read(reader, area);
    check(r == ReadResult::captured, std::string("window: ") + result_name(r));
    check(area.width == WIDTH && area.height == HEIGHT,
          "client area " + std::to_string(area.width) + " x " + std::to_string(area.height));
    check(wrong_pixels(reader.bits()) == 0,
          "painted pixels read back, wrong: " + std::to_string(wrong_pixels(reader.bits())));

    // The last column and row still count as inside; 160, 90 and -1 are the first positions beyond
    // each edge.
    check_cursor(window, reader, 5, 7, true);
    check_cursor(window, reader, WIDTH - 1, HEIGHT - 1, true);
    check_cursor(window, reader, WIDTH, 3, false);
    check_cursor(window, reader, -1, 3, false);
    check_cursor(window, reader, 3, HEIGHT, false);
    check_cursor(window, reader, 3, -1, false);

    // The cursor over the client area, shown and then hidden.
    POINT inside{10, 10};
    ClientToScreen(window, &inside);
    SetCursorPos(inside.x, inside.y);
    SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    r = read(reader, area);
    check(r == ReadResult::captured && area.cursor_flags != 0,
          "shown cursor flags " + std::to_string(area.cursor_flags));
    // ShowCursor changes a counter and returns it; the cursor is hidden only below zero. Starting
    // from 0, the first call gives -1 and the loop ends.
    while (ShowCursor(FALSE) >= 0) {
    }
    r = read(reader, area);
    // Hiding must clear the flags but not the position, which is still expected at (10, 10).
    check(r == ReadResult::captured && area.cursor_flags == 0 && area.cursor == ClientPoint{10, 10},
          "hidden cursor flags " + std::to_string(area.cursor_flags));
    // Brings the counter back to zero or above, so the cursor is shown again for the rest of the
    // run.
    while (ShowCursor(TRUE) < 0) {
    }

    ShowWindow(window, SW_MINIMIZE);
    pump();
    r = read(reader, area);
    // The title still matches while minimised, so the expected answer is a failed capture and not
    // a missing window.
    check(r == ReadResult::capture_failed, std::string("minimised: ") + result_name(r));
    ShowWindow(window, SW_RESTORE);
    pump();
    r = read(reader, area);
    check(r == ReadResult::captured && wrong_pixels(reader.bits()) == 0, std::string("restored: ") + result_name(r));

    // Every capture makes two DCs and a bitmap; a leak of any fills the handle table long before.
    const auto start = std::chrono::steady_clock::now();
    // Counts successful captures only, so after a break it is also the index of the one that
    // failed.
    int done = 0;
    for (; done < LEAK_CAPTURES; ++done) {
        if (read(reader, area) != ReadResult::captured) {
            break;  // a leak fills the table; going on would only be slow
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The divisor falls back to 1 when the very first capture failed; 70000 captures in 35 s would
    // print 500 us each.
    std::printf("       %d captures in %.1f s (%.0f us each)\n", done, seconds, seconds * 1e6 / (done > 0 ? done : 1));
    check(done == LEAK_CAPTURES, std::to_string(done) + " of " + std::to_string(LEAK_CAPTURES) + " captures in a row");
    // The loop looked only at the result, so this last capture compares the pixels as well.
    r = read(reader, area);
    check(r == ReadResult::captured && wrong_pixels(reader.bits()) == 0,
          std::string("a capture after them: ") + result_name(r));

    DestroyWindow(window);
    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
    return failures == 0 ? 0 : 1;
}

#include "vantor_igt/capture/win32/client_area_reader.h"

#include "vantor_igt/capture/win32/window_lookup.h"

#include <climits>

#ifndef PW_RENDERFULLCONTENT
#define PW_RENDERFULLCONTENT 0x00000002
#endif

namespace vantor::win32 {

namespace {

// The three drawing resources of one capture. Declared in this order, they are released in the
// reverse one on every way out: the bitmap selected out of the memory DC and deleted, the
// memory DC deleted, the window DC released (a window DC is released, never deleted).
class WindowDc {
public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetWindowDC(window)) {
        if (dc_ == nullptr) {
            throw Win32CallFailed("GetWindowDC failed");
        }
    }
    ~WindowDc() { ReleaseDC(window_, dc_); }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

class MemoryDc {
public:
    explicit MemoryDc(HDC compatible_with) : dc_(CreateCompatibleDC(compatible_with)) {
        if (dc_ == nullptr) {
            throw Win32CallFailed("CreateCompatibleDC failed");
        }
    }
    ~MemoryDc() { DeleteDC(dc_); }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

class Bitmap {
public:
    Bitmap(HDC compatible_with, int width, int height)
        : bitmap_(CreateCompatibleBitmap(compatible_with, width, height)) {
        if (bitmap_ == nullptr) {
            throw Win32CallFailed("CreateCompatibleBitmap failed");
        }
    }
    ~Bitmap() { DeleteObject(bitmap_); }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    HBITMAP get() const { return bitmap_; }

private:
    HBITMAP bitmap_;
};

// A bitmap stays selected into a DC only while this lives: a selected bitmap cannot be deleted.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {
        if (previous_ == nullptr) {
            throw Win32CallFailed("SelectObject failed");
        }
    }
    ~Selection() { SelectObject(dc_, previous_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace

ReadResult ClientAreaReader::read(const std::string& title, ClientArea& area) {
    const HWND window = find_window_by_title(title);
    RECT client{};
    if (GetClientRect(window, &client) == 0) {
        return ReadResult::window_not_found;
    }
    const long long width = static_cast<long long>(client.right) - client.left;
    const long long height = static_cast<long long>(client.bottom) - client.top;
    if (width <= 0 || height <= 0) {
        return ReadResult::capture_failed;
    }
    // GetBitmapBits counts bytes in a LONG; no real window comes near that.
    const long long byte_count = width * height * 4;
    if (byte_count > LONG_MAX) {
        return ReadResult::capture_failed;
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);

    std::optional<ClientPoint> cursor;
    {
        const WindowDc window_dc(window);
        const MemoryDc memory_dc(window_dc.get());
        const Bitmap bitmap(window_dc.get(), w, h);
        const Selection selection(memory_dc.get(), bitmap.get());

        // Read before the window draws.
        cursor = cursor_in_client(window, w, h);

        // The window draws its client area with its full rendered content; only exactly 1 counts.
        if (PrintWindow(window, memory_dc.get(), PW_CLIENTONLY | PW_RENDERFULLCONTENT) != 1) {
            return ReadResult::capture_failed;
        }
        bits_.resize(static_cast<std::size_t>(byte_count));
        const LONG copied = GetBitmapBits(bitmap.get(), static_cast<LONG>(byte_count), bits_.data());
        if (copied != byte_count) {
            throw Win32CallFailed("GetBitmapBits copied " + std::to_string(copied) + " of " +
                                  std::to_string(byte_count) + " bytes (the display must have 32 bits a pixel)");
        }
    }

    // Read after the window drew.
    const long flags = cursor_flags();
    area.width = w;
    area.height = h;
    area.cursor = cursor;
    area.cursor_flags = flags;
    return ReadResult::captured;
}

}  // namespace vantor::win32

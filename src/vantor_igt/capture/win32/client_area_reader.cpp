#include "vantor_igt/capture/win32/client_area_reader.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <vantor_win32_api.h>

#include <climits>

#ifndef PW_RENDERFULLCONTENT
#define PW_RENDERFULLCONTENT 0x00000002
#endif

namespace vantor::win32 {

namespace {

// The title for FindWindowW. Bytes that are not valid UTF-8 become U+FFFD, which no real title
// holds, so such a name finds nothing rather than a wrong window.
std::basic_string<WCHAR> utf16_title(const std::string& title) {
    std::basic_string<WCHAR> wide;
    wide.reserve(title.size());
    const auto* s = reinterpret_cast<const unsigned char*>(title.data());
    const std::size_t n = title.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            valid = (s[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= smallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            wide.push_back(static_cast<WCHAR>(0xFFFD));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            wide.push_back(static_cast<WCHAR>(0xD800 + (code >> 10)));
            wide.push_back(static_cast<WCHAR>(0xDC00 + (code & 0x3FF)));
        } else {
            wide.push_back(static_cast<WCHAR>(code));
        }
        i += static_cast<std::size_t>(length);
    }
    return wide;
}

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
    const std::basic_string<WCHAR> wide_title = utf16_title(title);
    const HWND window = FindWindowW(nullptr, wide_title.c_str());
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
        POINT position{};
        if (GetCursorPos(&position) == 0) {
            throw Win32CallFailed("GetCursorPos failed");
        }
        if (ScreenToClient(window, &position) == 0) {
            throw Win32CallFailed("ScreenToClient failed");
        }
        if (position.x >= 0 && position.x < w && position.y >= 0 && position.y < h) {
            cursor = ClientPoint{static_cast<int>(position.x), static_cast<int>(position.y)};
        }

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
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    if (GetCursorInfo(&info) == 0) {
        throw Win32CallFailed("GetCursorInfo failed");
    }
    area.width = w;
    area.height = h;
    area.cursor = cursor;
    area.cursor_flags = static_cast<long>(info.flags);
    return ReadResult::captured;
}

}  // namespace vantor::win32

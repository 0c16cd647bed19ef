#include "vantor_igt/capture/win32/window_lookup.h"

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
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            valid = (s[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        static constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= SMALLEST[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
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

}  // namespace

HWND find_window_by_title(const std::string& title) {
    const std::basic_string<WCHAR> wide_title = utf16_title(title);
    return FindWindowW(nullptr, wide_title.c_str());
}

std::optional<ClientPoint> cursor_in_client(HWND window, int width, int height) {
    POINT position{};
    if (GetCursorPos(&position) == 0) {
        throw Win32CallFailed("GetCursorPos failed");
    }
    if (ScreenToClient(window, &position) == 0) {
        throw Win32CallFailed("ScreenToClient failed");
    }
    if (position.x >= 0 && position.x < width && position.y >= 0 && position.y < height) {
        return ClientPoint{static_cast<int>(position.x), static_cast<int>(position.y)};
    }
    return std::nullopt;
}

long cursor_flags() {
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    if (GetCursorInfo(&info) == 0) {
        throw Win32CallFailed("GetCursorInfo failed");
    }
    return static_cast<long>(info.flags);
}

}  // namespace vantor::win32

#include "fake_desktop.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

namespace vantor::fake_win32 {

namespace {

struct Window {
    std::u16string title;
    RECT client{};
    POINT client_origin{};
    int width = 0;  // of the painted pixels
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

struct Dc {
    bool window_dc = false;  // from GetWindowDC, else from CreateCompatibleDC
    HWND window = nullptr;
    std::uintptr_t selected = 0;  // memory DCs: the bitmap selected into it
};

struct Bitmap {
    int width = 0;
    int height = 0;
    int bytes_per_pixel = 4;
    std::size_t stride = 0;  // rows are padded to whole 16-bit words, as GetBitmapBits gives them
    std::vector<std::uint8_t> bits;
    std::uintptr_t selected_into = 0;  // the DC it is selected into, 0 when none
};

// The 1 x 1 monochrome bitmap that a new memory DC holds; it cannot be deleted.
constexpr std::uintptr_t STOCK_BITMAP = 1;

struct State {
    std::map<std::uintptr_t, Window> windows;  // ids grow, so map order is opening order
    std::map<std::uintptr_t, Dc> dcs;
    std::map<std::uintptr_t, Bitmap> bitmaps;
    std::uintptr_t next_handle = 0x100;
    POINT cursor{};
    DWORD cursor_flags = CURSOR_SHOWING;
    BOOL print_window_result = 1;
    int bytes_per_pixel = 4;
    std::set<Call> failing;
    std::vector<Call> calls;
    std::vector<std::string> misuses;
    UINT last_print_flags = 0;
};

State& state() {
    static State s;
    return s;
}

// Records the call; true when it was scripted to fail this once.
bool enter(Call call) {
    State& s = state();
    s.calls.push_back(call);
    return s.failing.erase(call) != 0;
}

void misuse(const std::string& what) { state().misuses.push_back(what); }

std::uintptr_t id(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

template <typename Handle>
Handle handle(std::uintptr_t value) {
    return reinterpret_cast<Handle>(value);
}

Window* find_window(HWND window) {
    auto it = state().windows.find(id(window));
    return it == state().windows.end() ? nullptr : &it->second;
}

Window& existing_window(HWND window) {
    Window* w = find_window(window);
    if (w == nullptr) {
        throw std::invalid_argument("fake desktop: no such window");
    }
    return *w;
}

}  // namespace

const char* call_name(Call call) {
    switch (call) {
    case Call::FindWindowW:
        return "FindWindowW";
    case Call::GetClientRect:
        return "GetClientRect";
    case Call::GetWindowDC:
        return "GetWindowDC";
    case Call::CreateCompatibleDC:
        return "CreateCompatibleDC";
    case Call::CreateCompatibleBitmap:
        return "CreateCompatibleBitmap";
    case Call::SelectObject:
        return "SelectObject";
    case Call::GetCursorPos:
        return "GetCursorPos";
    case Call::ScreenToClient:
        return "ScreenToClient";
    case Call::PrintWindow:
        return "PrintWindow";
    case Call::GetBitmapBits:
        return "GetBitmapBits";
    case Call::DeleteObject:
        return "DeleteObject";
    case Call::DeleteDC:
        return "DeleteDC";
    case Call::ReleaseDC:
        return "ReleaseDC";
    case Call::GetCursorInfo:
        return "GetCursorInfo";
    }
    return "?";
}

HWND Desktop::open_window(const std::u16string& title, RECT client, POINT client_origin) {
    State& s = state();
    const std::uintptr_t handle_value = s.next_handle++;
    s.windows[handle_value] = Window{title, client, client_origin, 0, 0, {}};
    return handle<HWND>(handle_value);
}

void Desktop::close_window(HWND window) {
    existing_window(window);
    state().windows.erase(id(window));
}

void Desktop::set_client_rect(HWND window, RECT client) { existing_window(window).client = client; }

void Desktop::paint(HWND window, int width, int height, std::vector<std::uint8_t> bgra) {
    if (width < 0 || height < 0 || bgra.size() != static_cast<std::size_t>(width) * height * 4) {
        throw std::invalid_argument("fake desktop: paint needs width x height x 4 bytes");
    }
    Window& w = existing_window(window);
    w.width = width;
    w.height = height;
    w.bgra = std::move(bgra);
}

void Desktop::set_cursor(POINT screen, DWORD flags) {
    state().cursor = screen;
    state().cursor_flags = flags;
}

void Desktop::set_print_window_result(BOOL result) { state().print_window_result = result; }

void Desktop::set_bitmap_bytes_per_pixel(int bytes) {
    if (bytes < 1 || bytes > 4) {
        throw std::invalid_argument("fake desktop: 1 to 4 bytes a pixel");
    }
    state().bytes_per_pixel = bytes;
}

void Desktop::fail_next(Call call) { state().failing.insert(call); }

int Desktop::live_dcs() const { return static_cast<int>(state().dcs.size()); }

int Desktop::live_bitmaps() const { return static_cast<int>(state().bitmaps.size()); }

const std::vector<Call>& Desktop::calls() const { return state().calls; }

void Desktop::clear_calls() { state().calls.clear(); }

const std::vector<std::string>& Desktop::misuses() const { return state().misuses; }

UINT Desktop::last_print_flags() const { return state().last_print_flags; }


void Desktop::reset() { state() = State{}; }

Desktop& desktop() {
    static Desktop d;
    return d;
}

}  // namespace vantor::fake_win32

using namespace vantor::fake_win32;

extern "C" {

HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
    if (enter(Call::FindWindowW) || lpClassName != nullptr || lpWindowName == nullptr) {
        return nullptr;  // no window classes here
    }
    const std::u16string title(lpWindowName);
    for (const auto& [handle_value, window] : state().windows) {
        if (window.title == title) {
            return handle<HWND>(handle_value);
        }
    }
    return nullptr;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    const Window* window = find_window(hWnd);
    if (enter(Call::GetClientRect) || window == nullptr || lpRect == nullptr) {
        return 0;
    }
    *lpRect = window->client;
    return 1;
}

HDC WINAPI GetWindowDC(HWND hWnd) {
    if (enter(Call::GetWindowDC) || find_window(hWnd) == nullptr) {
        return nullptr;
    }
    State& s = state();
    const std::uintptr_t dc = s.next_handle++;
    s.dcs[dc] = Dc{true, hWnd, 0};
    return handle<HDC>(dc);
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
    enter(Call::ReleaseDC);
    State& s = state();
    auto it = s.dcs.find(id(hDC));
    if (it == s.dcs.end()) {
        misuse("ReleaseDC of a DC that does not exist");
        return 0;
    }
    if (!it->second.window_dc) {
        misuse("ReleaseDC of a memory DC (memory DCs are deleted)");
        return 0;
    }
    if (it->second.window != hWnd) {
        misuse("ReleaseDC with another window than the DC's own");
        return 0;
    }
    s.dcs.erase(it);
    return 1;
}

HDC WINAPI CreateCompatibleDC(HDC hdc) {
    State& s = state();
    if (enter(Call::CreateCompatibleDC) || (hdc != nullptr && s.dcs.count(id(hdc)) == 0)) {
        return nullptr;
    }
    const std::uintptr_t dc = s.next_handle++;
    s.dcs[dc] = Dc{false, nullptr, STOCK_BITMAP};
    return handle<HDC>(dc);
}

BOOL WINAPI DeleteDC(HDC hdc) {
    enter(Call::DeleteDC);
    State& s = state();
    auto it = s.dcs.find(id(hdc));
    if (it == s.dcs.end()) {
        misuse("DeleteDC of a DC that does not exist");
        return 0;
    }
    if (it->second.window_dc) {
        misuse("DeleteDC of a window DC (window DCs are released)");
        return 0;
    }
    // The DC lets go of its bitmap, which can then be deleted.
    auto bitmap = s.bitmaps.find(it->second.selected);
    if (bitmap != s.bitmaps.end()) {
        bitmap->second.selected_into = 0;
    }
    s.dcs.erase(it);
    return 1;
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    State& s = state();
    if (enter(Call::CreateCompatibleBitmap) || s.dcs.count(id(hdc)) == 0 || cx <= 0 || cy <= 0) {
        return nullptr;
    }
    Bitmap bitmap;
    bitmap.width = cx;
    bitmap.height = cy;
    bitmap.bytes_per_pixel = s.bytes_per_pixel;
    bitmap.stride = (static_cast<std::size_t>(cx) * s.bytes_per_pixel + 1) / 2 * 2;
    bitmap.bits.assign(bitmap.stride * cy, 0);
    const std::uintptr_t handle_value = s.next_handle++;
    s.bitmaps[handle_value] = std::move(bitmap);
    return handle<HBITMAP>(handle_value);
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    State& s = state();
    auto dc = s.dcs.find(id(hdc));
    if (enter(Call::SelectObject) || h == nullptr || dc == s.dcs.end() || dc->second.window_dc) {
        return nullptr;  // a bitmap goes only into a memory DC
    }
    const std::uintptr_t object = id(h);
    if (object != STOCK_BITMAP) {
        auto bitmap = s.bitmaps.find(object);
        if (bitmap == s.bitmaps.end()) {
            return nullptr;
        }
        if (bitmap->second.selected_into != 0 && bitmap->second.selected_into != dc->first) {
            return nullptr;  // a bitmap is selected into one DC at a time
        }
        bitmap->second.selected_into = dc->first;
    }
    const std::uintptr_t previous = dc->second.selected;
    auto old = s.bitmaps.find(previous);
    if (old != s.bitmaps.end() && previous != object) {
        old->second.selected_into = 0;
    }
    dc->second.selected = object;
    return handle<HGDIOBJ>(previous);
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    enter(Call::DeleteObject);
    State& s = state();
    if (id(ho) == STOCK_BITMAP) {
        return 1;  // stock objects ignore deletion
    }
    auto it = s.bitmaps.find(id(ho));
    if (it == s.bitmaps.end()) {
        misuse("DeleteObject of an object that does not exist");
        return 0;
    }
    if (it->second.selected_into != 0) {
        misuse("DeleteObject of a bitmap still selected into a DC (it stays alive)");
        return 0;
    }
    s.bitmaps.erase(it);
    return 1;
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
    if (enter(Call::GetCursorPos) || lpPoint == nullptr) {
        return 0;
    }
    *lpPoint = state().cursor;
    return 1;
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    const Window* window = find_window(hWnd);
    if (enter(Call::ScreenToClient) || window == nullptr || lpPoint == nullptr) {
        return 0;
    }
    lpPoint->x -= window->client_origin.x;
    lpPoint->y -= window->client_origin.y;
    return 1;
}

BOOL WINAPI PrintWindow(HWND hwnd, HDC hdcBlt, UINT nFlags) {
    enter(Call::PrintWindow);
    State& s = state();
    s.last_print_flags = nFlags;
    const Window* window = find_window(hwnd);
    auto dc = s.dcs.find(id(hdcBlt));
    if (window == nullptr || dc == s.dcs.end()) {
        return 0;
    }
    if (s.print_window_result != 1) {
        return s.print_window_result;
    }
    auto bitmap = s.bitmaps.find(dc->second.selected);
    if (bitmap != s.bitmaps.end()) {
        Bitmap& b = bitmap->second;
        const int rows = std::min(b.height, window->height);
        const int cols = std::min(b.width, window->width);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                std::memcpy(&b.bits[y * b.stride + static_cast<std::size_t>(x) * b.bytes_per_pixel],
                            &window->bgra[(static_cast<std::size_t>(y) * window->width + x) * 4],
                            static_cast<std::size_t>(b.bytes_per_pixel));
            }
        }
    }
    return 1;
}

LONG WINAPI GetBitmapBits(HBITMAP hbit, LONG cb, LPVOID lpvBits) {
    State& s = state();
    auto it = s.bitmaps.find(id(hbit));
    if (enter(Call::GetBitmapBits) || it == s.bitmaps.end() || cb <= 0 || lpvBits == nullptr) {
        return 0;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(cb), it->second.bits.size());
    std::memcpy(lpvBits, it->second.bits.data(), n);
    return static_cast<LONG>(n);
}

BOOL WINAPI GetCursorInfo(PCURSORINFO pci) {
    if (enter(Call::GetCursorInfo)) {
        return 0;
    }
    if (pci == nullptr || pci->cbSize != sizeof(CURSORINFO)) {
        misuse("GetCursorInfo without cbSize set to sizeof(CURSORINFO)");
        return 0;
    }
    const State& s = state();
    pci->flags = s.cursor_flags;
    pci->hCursor = s.cursor_flags != 0 ? handle<HCURSOR>(STOCK_BITMAP + 1) : nullptr;
    pci->ptScreenPos = s.cursor;
    return 1;
}

}  // extern "C"

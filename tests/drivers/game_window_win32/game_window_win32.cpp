// vantor-test-game-window.exe: a stand-in for the game's window on Windows (and under Wine),
// for end-to-end tests of vantor.exe.
//
// It opens a top-level window titled "Diablo II: Resurrected" whose client area is 640 x 480
// and black, and writes "ready". Then it reads one command a line on standard input and answers
// each with one line on standard output: "ok" once the command has taken effect (the window has
// repainted), or "error " and a reason. End of input ends the program.
//
//   show PATH      show the picture in PATH, a 24-bit BMP file (rows from the bottom, as BMP
//                  files have them); the client area takes its size
//   minimize       minimise the window
//   restore        restore it
//   pointer X Y    move the mouse pointer to (X, Y) of the client area
//   key CODE       press and release the key with that virtual-key code (0x78 is F9) as a
//                  user would, through SendInput: global hooks see it
//   close          destroy the window (the picture is kept)
//   open           create it again
//   quit           answer "ok" and end
//
// The window answers WM_PRINTCLIENT as well as WM_PAINT, so that PrintWindow reads the
// picture even while the window is covered.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

const wchar_t* const TITLE = L"Diablo II: Resurrected";
const wchar_t* const CLASS_NAME = L"VantorTestGameWindow";
constexpr UINT WM_COMMAND_LINE = WM_APP + 1;

struct Picture {
    int width = 640;
    int height = 480;
    std::vector<std::uint8_t> bgr = std::vector<std::uint8_t>(640 * 480 * 3, 0);  // rows from the top
};

Picture picture;
HWND window = nullptr;
DWORD main_thread = 0;

int row_stride(int width) { return (width * 3 + 3) & ~3; }

void paint(HDC dc) {
    const int stride = row_stride(picture.width);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        std::copy_n(&picture.bgr[static_cast<std::size_t>(y) * picture.width * 3], picture.width * 3,
                    &rows[static_cast<std::size_t>(y) * stride]);
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, picture.width, picture.height, 0, 0, 0, picture.height, rows.data(), &info,
                      DIB_RGB_COLORS);
}

// Reads an uncompressed 24-bit BMP file.
std::string load_bmp(const std::string& path, Picture& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open " + path;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return "not a BMP file: " + path;
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
    };
    const std::uint32_t offset = u32(10);
    const int width = static_cast<int>(u32(18));
    const int raw_height = static_cast<std::int32_t>(u32(22));
    const int bits = bytes[28] | bytes[29] << 8;
    if (bits != 24 || u32(30) != 0) return "not an uncompressed 24-bit BMP: " + path;
    const bool bottom_up = raw_height > 0;
    const int height = bottom_up ? raw_height : -raw_height;
    const int stride = row_stride(width);
    if (width <= 0 || height <= 0 || offset + static_cast<std::size_t>(stride) * height > bytes.size()) {
        return "truncated BMP: " + path;
    }
    Picture loaded;
    loaded.width = width;
    loaded.height = height;
    loaded.bgr.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const int source_row = bottom_up ? height - 1 - y : y;
        std::copy_n(&bytes[offset + static_cast<std::size_t>(source_row) * stride], width * 3,
                    &loaded.bgr[static_cast<std::size_t>(y) * width * 3]);
    }
    out = std::move(loaded);
    return {};
}

void fit_client_area() {
    RECT rect{0, 0, picture.width, picture.height};
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool create_window() {
    RECT rect{0, 0, picture.width, picture.height};
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    window = CreateWindowExW(0, CLASS_NAME, TITLE, WS_OVERLAPPEDWINDOW, 40, 40, rect.right - rect.left,
                             rect.bottom - rect.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return false;
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    return true;
}

// Runs one command on the window's thread; the answer line.
std::string run(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "show") {
        std::string path;
        std::getline(words >> std::ws, path);
        if (std::string problem = load_bmp(path, picture); !problem.empty()) return "error " + problem;
        if (window != nullptr) {
            fit_client_area();
            InvalidateRect(window, nullptr, FALSE);
            UpdateWindow(window);
        }
        return "ok";
    }
    if (command == "minimize" || command == "restore") {
        if (window == nullptr) return "error no window";
        ShowWindow(window, command == "minimize" ? SW_MINIMIZE : SW_RESTORE);
        UpdateWindow(window);
        return "ok";
    }
    if (command == "pointer") {
        POINT point{};
        if (!(words >> point.x >> point.y)) return "error usage: pointer X Y";
        if (window == nullptr) return "error no window";
        ClientToScreen(window, &point);
        SetCursorPos(point.x, point.y);
        return "ok";
    }
    if (command == "key") {
        std::string text;
        words >> text;
        const unsigned long code = std::strtoul(text.c_str(), nullptr, 0);
        if (code == 0 || code > 0xFE) return "error usage: key CODE";
        INPUT inputs[2]{};
        for (INPUT& input : inputs) {
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = static_cast<WORD>(code);
        }
        inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
        return SendInput(2, inputs, sizeof(INPUT)) == 2 ? "ok" : "error SendInput failed";
    }
    if (command == "close") {
        if (window != nullptr) DestroyWindow(window);
        window = nullptr;
        return "ok";
    }
    if (command == "open") {
        if (window != nullptr) return "error already open";
        return create_window() ? "ok" : "error CreateWindow failed";
    }
    if (command == "quit") return "ok";
    return "error unknown command: " + command;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        paint(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        paint(reinterpret_cast<HDC>(wparam));
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_CLOSE:
        // Only the "close" command closes it: a test decides when the game goes away.
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Standard input is read on a thread of its own; each line goes to the window's thread, which
// runs it and answers.
DWORD WINAPI read_commands(void*) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto* copy = new std::string(line);
        PostThreadMessageW(main_thread, WM_COMMAND_LINE, 0, reinterpret_cast<LPARAM>(copy));
        if (line == "quit") break;
    }
    PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
    return 0;
}

}  // namespace

int main() {
    // Answers end in "\n" alone, as the test's reader expects on every platform.
    _setmode(_fileno(stdout), _O_BINARY);
    SetProcessDPIAware();
    main_thread = GetCurrentThreadId();
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = CLASS_NAME;
    window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    RegisterClassW(&window_class);
    if (!create_window()) {
        std::puts("error CreateWindow failed");
        return 1;
    }
    // The thread's message queue exists once it has taken a message; make it before the reader
    // can post to it.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    std::puts("ready");
    std::fflush(stdout);
    CreateThread(nullptr, 0, read_commands, nullptr, 0, nullptr);
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == WM_COMMAND_LINE) {
            auto* line = reinterpret_cast<std::string*>(message.lParam);
            std::printf("%s\n", run(*line).c_str());
            std::fflush(stdout);
            const bool quit = *line == "quit";
            delete line;
            if (quit) break;
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (window != nullptr) DestroyWindow(window);
    return 0;
}

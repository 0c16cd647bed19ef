// The Win32 capture's cost under Wine: a 1920 x 1080 window titled like the game, read through
// PrintWindow by the program's own reader, again and again. Wine is not Windows, so the figures
// are a report, not a target. Prints the percentiles of one read, in milliseconds.
//
// Cross-compiled and run by bench/wine/run_capture_bench.sh (Xvfb, a Wine prefix of its own).
#include "vantor_igt/capture/win32/client_area_reader.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
constexpr int WARM_UP = 20;
constexpr int READS = 300;
const std::string TITLE = "Diablo II: Resurrected";

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    static std::vector<std::uint32_t> pixels(static_cast<std::size_t>(WIDTH) * HEIGHT, 0x00406080);
    const auto paint = [](HDC dc) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = WIDTH;
        info.bmiHeader.biHeight = -HEIGHT;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, WIDTH, HEIGHT, 0, 0, 0, HEIGHT, pixels.data(), &info, DIB_RGB_COLORS);
    };
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        paint(BeginPaint(window, &ps));
        EndPaint(window, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        paint(reinterpret_cast<HDC>(wparam));
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

}  // namespace

int main() {
    vantor::win32::set_process_dpi_aware();
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VantorCaptureBench";
    RegisterClassW(&window_class);
    RECT rect{0, 0, WIDTH, HEIGHT};
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowW(L"VantorCaptureBench", L"Diablo II: Resurrected", WS_OVERLAPPEDWINDOW, 0, 0,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                window_class.hInstance, nullptr);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    pump();

    vantor::win32::ClientAreaReader reader;
    vantor::win32::ClientArea area;
    std::vector<double> ms;
    for (int i = 0; i < WARM_UP + READS; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = reader.read(TITLE, area);
        const auto end = std::chrono::steady_clock::now();
        if (result != vantor::win32::ReadResult::captured) {
            std::printf("capture failed (result %d)\n", static_cast<int>(result));
            return 1;
        }
        if (i >= WARM_UP) ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        pump();
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
    std::printf(
        "PrintWindow capture of %dx%d under Wine, %d reads: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        area.width, area.height, READS, at(0.5), at(0.9), at(0.99), ms.back());
    return 0;
}

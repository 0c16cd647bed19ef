// Cost of one capture of the game's window on X11, through MIT-SHM and through plain transfer,
// and of one lookup while the game is not running. Needs an X server with Composite:
//
//   xvfb-run -s "-screen 0 1920x1080x24" build/<dir>/bench/x11_capture_bench
//
// The benchmark opens its own window titled like the game's; real time is what counts, as
// most of the work happens in the X server.
#include <benchmark/benchmark.h>

#ifdef VANTOR_X11_CAPTURE

#include "vantor_igt/capture/x11/x11_capture.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vantor::X11Capture;
using vantor::X11CaptureOptions;

// One connection for the whole run: an X server without -noreset (xvfb-run's) resets, and
// refuses connections meanwhile, whenever its last client leaves.
xcb_connection_t* shared_connection() {
    static xcb_connection_t* const connection = xcb_connect(nullptr, nullptr);
    return connection;
}

// Top-level windows of the benchmark's own, mapped and titled; destroyed with this object.
class Windows {
public:
    Windows() : connection_(shared_connection()) {}
    ~Windows() {
        for (const xcb_window_t window : windows_) {
            xcb_destroy_window(connection_, window);
        }
        sync();
    }
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    bool connected() const { return xcb_connection_has_error(connection_) == 0; }

    void open(const std::string& title, int width, int height) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        const std::uint32_t background = 0x336699;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
        xcb_map_window(connection_, window);
        windows_.push_back(window);
        sync();  // mapped before the benchmark starts
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    std::vector<xcb_window_t> windows_;
};

bool has_display(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        state.SkipWithError("no X display: run under xvfb-run -s \"-screen 0 1920x1080x24\"");
        return false;
    }
    return true;
}

void capture(benchmark::State& state, bool shared_memory) {
    if (!has_display(state)) {
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    Windows windows;
    if (!windows.connected()) {
        state.SkipWithError("cannot connect to the X display");
        return;
    }
    windows.open(vantor::GAME_WINDOW_TITLE, width, height);
    X11CaptureOptions options;
    options.shared_memory = shared_memory;
    X11Capture capture(options);
    try {
        const vantor::Snapshot first = capture.get_snapshot(vantor::CaptureRequest::whole_area());
        if (first.bgr.cols != width || first.bgr.rows != height) {
            state.SkipWithError("the window was not captured at its size");
            return;
        }
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("no capture: ") + e.what()).c_str());
        return;
    }
    if (capture.uses_shared_memory() != shared_memory) {
        state.SkipWithError("the server refused shared memory");
        return;
    }
    for (auto _ : state) {
        vantor::Snapshot snapshot = capture.get_snapshot(vantor::CaptureRequest::whole_area());
        benchmark::DoNotOptimize(snapshot.bgr.data);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height * 4);
    state.SetLabel(shared_memory ? "MIT-SHM" : "plain transfer");
}

// The game is not running: every capture looks among this many other top-level windows.
void lookup_without_game(benchmark::State& state) {
    if (!has_display(state)) {
        return;
    }
    Windows windows;
    if (!windows.connected()) {
        state.SkipWithError("cannot connect to the X display");
        return;
    }
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        windows.open("some other window " + std::to_string(i), 64, 64);
    }
    X11Capture capture;
    for (auto _ : state) {
        try {
            capture.get_snapshot(vantor::CaptureRequest::whole_area());
        } catch (const vantor::WindowNotFound&) {
            continue;
        }
        state.SkipWithError("a window with the game's title exists already");
        break;
    }
}

}  // namespace

BENCHMARK_CAPTURE(capture, shm, true)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(capture, plain, false)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(lookup_without_game)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

#endif

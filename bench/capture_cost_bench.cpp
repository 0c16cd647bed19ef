// What load removal costs the machine: the real vantor program reading the test game window on
// a private X server (Xvfb with Composite and MIT-SHM), the timer link off, measured from
// /proc as CPU time of the program (all its threads) and of the X server over 15 s, as a share
// of one core, with the captures a second that the status window shows.
//
//   build/<dir>/bench/capture_cost_bench
//
// Cases, each on an X server of its own whose screen the window fills:
// - whole_WxH: every capture reads the whole client area (VANTOR_CAPTURE_PARTS=0);
// - parts_WxH: captures read the parts the analysis reads (the default);
// - floor_WxH: no program, but a minimal xcb client of this benchmark's own that asks for the
//   two probe columns and the two probe rows through MIT-SHM a hundred times a second, all
//   four requests sent before the first reply is read: the price of reading four lines here;
// - floor_redirected_WxH: the same client with the window redirected by Composite, as the
//   program redirects it (so that covered windows read right): what that redirection adds;
// - no_window: the program waiting for a game that is not there;
// - parts_1920x1080_preview_open: parts, with the status window's preview open ("What Vantor
//   sees": a whole frame five times a second, scaled and drawn);
// - items_closed_1920x1080, items_open_1920x1080: item tracking on (an API key and a calibration
//   for the window's size), the inventory closed (play) or open (the equipment panel).
// Counters: program_pct, x_server_pct, together_pct, captures_per_s; the floor's own client
// counts as the program.
#include <benchmark/benchmark.h>

#ifdef VANTOR_X11_CAPTURE

#include "vantor_core/inventory_calibration.h"
#include "vantor_core/loading_detection.h"
#include "vantor_igt/calibration_store.h"

#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"
#include "support/program.h"

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace testing = vantor::testing;

constexpr auto MEASURED = 15s;
constexpr auto SETTLE = 3s;

// CPU time the kernel has counted for every thread of `pid` so far, in nanoseconds.
std::int64_t process_cpu_ns(pid_t pid) {
    std::int64_t total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        std::int64_t ns = 0;
        if (in >> ns) total += ns;
    }
    return total;
}

// The last frame rate the status window showed.
int shown_rate(const testing::Program& vantor) {
    const std::string err = vantor.err();
    const std::string prefix = "D2R window: playing - ";
    const auto at = err.rfind(prefix);
    return at == std::string::npos ? 0 : std::atoi(err.c_str() + at + prefix.size());
}

// A minimal client that reads the four probe lines of a window through MIT-SHM, 100 times a
// second, on a thread of its own. Redirected, it reads the window's Composite pixmap, as the
// program does; otherwise the window itself, which must then lie wholly on the screen. Every
// reply is checked: a floor made of error replies would cost next to nothing.
class LineReader {
public:
    LineReader(const std::string& display, int width, int height, bool redirect) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_) != 0) throw std::runtime_error("cannot connect to " + display);
        window_ = find_game_window();
        drawable_ = window_;
        int border = 0;
        if (redirect) {
            std::free(xcb_composite_query_version_reply(connection_, xcb_composite_query_version(connection_, 0, 4),
                                                        nullptr));
            xcb_composite_redirect_window(connection_, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            drawable_ = xcb_generate_id(connection_);
            xcb_composite_name_window_pixmap(connection_, window_, drawable_);
            auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
            if (geometry == nullptr) throw std::runtime_error("the game window went away");
            border = geometry->border_width;  // the pixmap holds the border too
            std::free(geometry);
        }
        areas_ = vantor::probe_line_areas(cv::Size(width, height));
        std::size_t bytes = 0;
        for (cv::Rect& area : areas_) {
            bytes += static_cast<std::size_t>(area.area()) * 4;
            area += cv::Point(border, border);
        }
        shm_id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        address_ = shmat(shm_id_, nullptr, 0);
        segment_ = xcb_generate_id(connection_);
        xcb_shm_attach(connection_, segment_, static_cast<std::uint32_t>(shm_id_), 0);
        xcb_flush(connection_);
        thread_ = std::thread([this] { run(); });
    }
    ~LineReader() {
        stop_ = true;
        thread_.join();
        xcb_shm_detach(connection_, segment_);
        xcb_disconnect(connection_);
        shmdt(address_);
        shmctl(shm_id_, IPC_RMID, nullptr);
    }
    int reads() const { return reads_.load(); }
    int failures() const { return failures_.load(); }

private:
    xcb_window_t find_game_window() {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), nullptr);
        const xcb_window_t* children = xcb_query_tree_children(tree);
        xcb_window_t found = XCB_WINDOW_NONE;
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
            auto* name = xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 64), nullptr);
            if (name != nullptr && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                               xcb_get_property_value_length(name)) == "Diablo II: Resurrected") {
                found = children[i];
            }
            std::free(name);
        }
        std::free(tree);
        if (found == XCB_WINDOW_NONE) throw std::runtime_error("no game window");
        return found;
    }

    void run() {
        while (!stop_) {
            std::this_thread::sleep_for(10ms);
            std::vector<xcb_shm_get_image_cookie_t> cookies;
            std::uint32_t offset = 0;
            for (const cv::Rect& area : areas_) {
                cookies.push_back(xcb_shm_get_image(connection_, drawable_, static_cast<std::int16_t>(area.x),
                                                    static_cast<std::int16_t>(area.y),
                                                    static_cast<std::uint16_t>(area.width),
                                                    static_cast<std::uint16_t>(area.height), ~0u,
                                                    XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, offset));
                offset += static_cast<std::uint32_t>(area.area()) * 4;
            }
            for (const auto& cookie : cookies) {
                xcb_generic_error_t* error = nullptr;
                std::free(xcb_shm_get_image_reply(connection_, cookie, &error));
                if (error != nullptr) failures_.fetch_add(1);
                std::free(error);
            }
            reads_.fetch_add(1);
        }
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_drawable_t drawable_ = XCB_NONE;  // the window, or its Composite pixmap
    std::vector<cv::Rect> areas_;
    int shm_id_ = -1;
    void* address_ = nullptr;
    xcb_shm_seg_t segment_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> reads_{0};
    std::atomic<int> failures_{0};
    std::thread thread_;
};

enum class Mode { whole, parts, floor, floor_redirected, no_window, items_closed, items_open, preview_open };

void cost(benchmark::State& state, Mode mode, int width, int height) {
    try {
        testing::TempDir dir;
        testing::Xvfb x(-1, std::to_string(width) + "x" + std::to_string(height) + "x24");
        std::unique_ptr<testing::GameWindow> game;
        if (mode != Mode::no_window) {
            game = std::make_unique<testing::GameWindow>(x.display());
            // The window's inside fills the screen exactly (its border lies off it), so that the
            // plain floor may read the window itself.
            game->send("move " + std::to_string(-testing::GameWindow::BORDER) + " " +
                       std::to_string(-testing::GameWindow::BORDER));
            const bool open = mode == Mode::items_open;
            testing::write_picture(open ? testing::open_empty_panel(height, width) : testing::gameplay(height, width),
                                   dir.file("shown.png"));
            game->send("show " + dir.file("shown.png"));
        }
        std::string ini = "[livesplit]\nenabled = 0\n";
        if (mode == Mode::items_closed || mode == Mode::items_open) {
            // A calibration for this size, as Calibrate would have stored it; the service is
            // never reached while the slots stay as they are (a first report at most).
            ini += "[vantor]\napi_url = https://127.0.0.1:9\napi_key = bench-key\n";
            vantor::save_calibration(vantor::measure_calibration(testing::open_empty_panel(height, width)),
                                     dir.file("vantor.json"));
        }
        std::ofstream(dir.file("vantor.ini")) << ini;
        if (mode == Mode::preview_open) std::ofstream(dir.file("vantor-window.ini")) << "[preview]\nopen=true\n";

        std::unique_ptr<testing::Program> vantor;
        std::unique_ptr<LineReader> floor;
        pid_t measured = 0;
        if (mode == Mode::floor || mode == Mode::floor_redirected) {
            floor = std::make_unique<LineReader>(x.display(), width, height, mode == Mode::floor_redirected);
            measured = getpid();
        } else {
            std::map<std::string, std::string> environment = testing::desktop_environment(x.display());
            environment.insert({{"VANTOR_FRAME_SOURCE", ""},
                                {"VANTOR_TRACE_STATUS", "1"},
                                {"VANTOR_CAPTURE_PARTS", mode == Mode::whole ? "0" : "1"}});
            vantor = std::make_unique<testing::Program>(testing::vantor_program(), dir.path().string(), environment);
            measured = vantor->pid();
            if (mode != Mode::no_window && !testing::wait_until([&] { return shown_rate(*vantor) > 0; }, 30s)) {
                throw std::runtime_error("vantor measured no frame rate: " + vantor->err());
            }
        }
        std::this_thread::sleep_for(SETTLE);
        for (auto _ : state) {
            const std::int64_t program_before = process_cpu_ns(measured);
            const std::int64_t x_before = process_cpu_ns(x.pid());
            const int reads_before = floor ? floor->reads() : 0;
            const auto start = Clock::now();
            std::this_thread::sleep_for(MEASURED);
            const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            const double program = 100.0 * static_cast<double>(process_cpu_ns(measured) - program_before) / wall_ns;
            const double server = 100.0 * static_cast<double>(process_cpu_ns(x.pid()) - x_before) / wall_ns;
            state.SetIterationTime(wall_ns / 1e9);
            state.counters["program_pct"] = program;
            state.counters["x_server_pct"] = server;
            state.counters["together_pct"] = program + server;
            state.counters["captures_per_s"] =
                floor ? (floor->reads() - reads_before) / (wall_ns / 1e9) : (vantor ? shown_rate(*vantor) : 0);
        }
        if (floor && floor->failures() > 0) {
            const std::string error = "the floor's client had " + std::to_string(floor->failures()) + " failed reads";
            state.SkipWithError(error.c_str());
        }
        if (vantor) {
            testing::close_window(x.display(), "Vantor IGT");
            vantor->wait(20s);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace

BENCHMARK_CAPTURE(cost, whole_1920x1080, Mode::whole, 1920, 1080)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, parts_1920x1080, Mode::parts, 1920, 1080)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, floor_1920x1080, Mode::floor, 1920, 1080)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, floor_redirected_1920x1080, Mode::floor_redirected, 1920, 1080)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, whole_3840x2160, Mode::whole, 3840, 2160)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, parts_3840x2160, Mode::parts, 3840, 2160)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, floor_3840x2160, Mode::floor, 3840, 2160)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, floor_redirected_3840x2160, Mode::floor_redirected, 3840, 2160)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, parts_1920x1080_preview_open, Mode::preview_open, 1920, 1080)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, no_window, Mode::no_window, 1920, 1080)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, items_closed_1920x1080, Mode::items_closed, 1920, 1080)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, items_open_1920x1080, Mode::items_open, 1920, 1080)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

#endif

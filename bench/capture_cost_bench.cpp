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
// - paired_parts_and_floor_WxH: parts and floor_redirected in turns of 5 s (three each, the
//   other stopped meanwhile), so that their ratio (parts_per_floor) does not hang on the
//   machine's load changing between two cases;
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
#include "vantor_igt/items/calibration_store.h"

#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"
#include "support/program.h"

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <csignal>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace testing = vantor::testing;
using testing::process_cpu_ns;

constexpr auto MEASURED = 15s;
constexpr auto SETTLE = 3s;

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
        set_paused(false);
        thread_.join();
        xcb_shm_detach(connection_, segment_);
        xcb_disconnect(connection_);
        shmdt(address_);
        shmctl(shm_id_, IPC_RMID, nullptr);
    }
    int reads() const { return reads_.load(); }
    int failures() const { return failures_.load(); }
    // While paused the thread waits without waking, so that it costs another measurement nothing.
    void set_paused(bool paused) {
        {
            const std::lock_guard lock(mutex_);
            paused_ = paused;
        }
        resumed_.notify_all();
    }

private:
    xcb_window_t find_game_window() {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), nullptr);
        const xcb_window_t* children = xcb_query_tree_children(tree);
        xcb_window_t found = XCB_WINDOW_NONE;
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
            auto* name = xcb_get_property_reply(connection_,
                                                xcb_get_property(connection_, 0, children[i], XCB_ATOM_WM_NAME,
                                                                 XCB_ATOM_ANY, 0, 64),
                                                nullptr);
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
            {
                std::unique_lock lock(mutex_);
                resumed_.wait(lock, [this] { return !paused_ || stop_; });
            }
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
    std::mutex mutex_;
    std::condition_variable resumed_;
    bool paused_ = false;
    std::thread thread_;
};

enum class Mode { whole, parts, floor, floor_redirected, no_window, items_closed, items_open, preview_open };

// The test game window on `x`, showing `picture`; its inside fills the screen exactly (its
// border lies off it), so that the plain floor may read the window itself.
std::unique_ptr<testing::GameWindow> show_game(const testing::Xvfb& x, const vantor::Frame& picture,
                                               const testing::TempDir& dir) {
    auto game = std::make_unique<testing::GameWindow>(x.display());
    game->send("move " + std::to_string(-testing::GameWindow::BORDER) + " " +
               std::to_string(-testing::GameWindow::BORDER));
    const std::string shown = dir.file("shown-" + x.display().substr(1) + ".png");
    testing::write_picture(picture, shown);
    game->send("show " + shown);
    return game;
}

std::unique_ptr<testing::Program> start_vantor(const testing::Xvfb& x, const testing::TempDir& dir, Mode mode) {
    std::map<std::string, std::string> environment = testing::desktop_environment(x.display());
    environment.insert({{"VANTOR_FRAME_SOURCE", ""},
                        {"VANTOR_TRACE_STATUS", "1"},
                        {"VANTOR_CAPTURE_PARTS", mode == Mode::whole ? "0" : "1"}});
    return std::make_unique<testing::Program>(testing::vantor_program(), dir.path().string(), environment);
}

void cost(benchmark::State& state, Mode mode, int width, int height) {
    try {
        testing::TempDir dir;
        testing::Xvfb x(-1, std::to_string(width) + "x" + std::to_string(height) + "x24");
        std::unique_ptr<testing::GameWindow> game;
        if (mode != Mode::no_window) {
            const bool open = mode == Mode::items_open;
            game =
                show_game(x, open ? testing::open_empty_panel(height, width) : testing::gameplay(height, width), dir);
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
            vantor = start_vantor(x, dir, mode);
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
            state.counters["captures_per_s"] = floor ? (floor->reads() - reads_before) / (wall_ns / 1e9)
                                                     : (vantor ? shown_rate(*vantor) : 0);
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

// Parts and the redirected floor in turns of 5 s, three turns each, each on an X server and game
// window of its own: while one is measured the other is stopped (the program by SIGSTOP, the
// floor's client waiting), so that neither costs the other anything, and a change in the
// machine's load between two separate cases cannot pass for a difference between the two.
void paired(benchmark::State& state, int width, int height) {
    constexpr auto TURN = 5s;
    constexpr auto TURN_SETTLE = 1s;
    constexpr int TURNS = 3;
    try {
        testing::TempDir dir;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const vantor::Frame play = testing::gameplay(height, width);
        testing::Xvfb program_x(-1, screen);
        testing::Xvfb floor_x(-1, screen);
        const auto program_game = show_game(program_x, play, dir);
        const auto floor_game = show_game(floor_x, play, dir);
        std::ofstream(dir.file("vantor.ini")) << "[livesplit]\nenabled = 0\n";
        const auto vantor = start_vantor(program_x, dir, Mode::parts);
        if (!testing::wait_until([&] { return shown_rate(*vantor) > 0; }, 30s)) {
            throw std::runtime_error("vantor measured no frame rate: " + vantor->err());
        }
        LineReader floor(floor_x.display(), width, height, true);
        floor.set_paused(true);
        std::this_thread::sleep_for(SETTLE);
        struct Side {
            std::int64_t process_ns = 0;
            std::int64_t x_ns = 0;
            double wall_ns = 0;
            double rates = 0;  // the captures a second of each turn, added up
        };
        for (auto _ : state) {
            Side program;
            Side lines;
            for (int turn = 0; turn < 2 * TURNS; ++turn) {
                const bool program_turn = turn % 2 == 0;
                Side& side = program_turn ? program : lines;
                const pid_t measured = program_turn ? vantor->pid() : getpid();
                const pid_t server = program_turn ? program_x.pid() : floor_x.pid();
                vantor->signal(program_turn ? SIGCONT : SIGSTOP);
                floor.set_paused(program_turn);
                std::this_thread::sleep_for(TURN_SETTLE);
                const std::int64_t process_before = process_cpu_ns(measured);
                const std::int64_t x_before = process_cpu_ns(server);
                const int reads_before = floor.reads();
                const auto start = Clock::now();
                std::this_thread::sleep_for(TURN);
                const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
                side.process_ns += process_cpu_ns(measured) - process_before;
                side.x_ns += process_cpu_ns(server) - x_before;
                side.wall_ns += wall_ns;
                const double rate = program_turn ? shown_rate(*vantor)
                                                 : (floor.reads() - reads_before) / (wall_ns / 1e9);
                side.rates += rate;
            }
            const auto pct = [](std::int64_t ns, double wall) { return 100.0 * static_cast<double>(ns) / wall; };
            const double parts_together = pct(program.process_ns + program.x_ns, program.wall_ns);
            const double floor_together = pct(lines.process_ns + lines.x_ns, lines.wall_ns);
            state.SetIterationTime((program.wall_ns + lines.wall_ns) / 1e9);
            state.counters["program_pct"] = pct(program.process_ns, program.wall_ns);
            state.counters["x_server_pct"] = pct(program.x_ns, program.wall_ns);
            state.counters["together_pct"] = parts_together;
            state.counters["captures_per_s"] = program.rates / TURNS;
            state.counters["floor_together_pct"] = floor_together;
            state.counters["floor_captures_per_s"] = lines.rates / TURNS;
            state.counters["parts_per_floor"] = parts_together / floor_together;
        }
        vantor->signal(SIGCONT);
        if (floor.failures() > 0) {
            const std::string error = "the floor's client had " + std::to_string(floor.failures()) + " failed reads";
            state.SkipWithError(error.c_str());
        }
        testing::close_window(program_x.display(), "Vantor IGT");
        vantor->wait(20s);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace

BENCHMARK_CAPTURE(paired, parts_and_floor_1920x1080, 1920, 1080)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(paired, parts_and_floor_3840x2160, 3840, 2160)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, whole_1920x1080, Mode::whole, 1920, 1080)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, parts_1920x1080, Mode::parts, 1920, 1080)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, floor_1920x1080, Mode::floor, 1920, 1080)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, floor_redirected_1920x1080, Mode::floor_redirected, 1920, 1080)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, whole_3840x2160, Mode::whole, 3840, 2160)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, parts_3840x2160, Mode::parts, 3840, 2160)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, floor_3840x2160, Mode::floor, 3840, 2160)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, floor_redirected_3840x2160, Mode::floor_redirected, 3840, 2160)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, parts_1920x1080_preview_open, Mode::preview_open, 1920, 1080)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, no_window, Mode::no_window, 1920, 1080)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, items_closed_1920x1080, Mode::items_closed, 1920, 1080)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(cost, items_open_1920x1080, Mode::items_open, 1920, 1080)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

#endif

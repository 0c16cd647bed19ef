// Load removal from end to end, as the timer sees it: the real vantor program reads the test
// game window at 1920 x 1080 on a private X server through the X11 frame source and sends its
// commands to a stand-in LiveSplit server on the real port, 16834.
//
//   build/<dir>/bench/latency_bench
//
// It starts its own Xvfb (with Composite and MIT-SHM), so it needs no display, but port 16834
// must be free: no LiveSplit and no end-to-end test running meanwhile.
//
// - loading_to_pausegametime: from the moment the game window shows a loading screen to the
//   moment "pausegametime" arrives; gameplay_to_unpausegametime likewise for the loading
//   screen's end and "unpausegametime". A transition starts when the window program reports
//   the picture painted (it answers after XSync, so the X server has done the paint); it ends
//   when the stand-in has read the command. Counters: p50, p95, p99 and max in milliseconds;
//   the time column is the mean. Each iteration waits a random 0 to 30 ms before its timed
//   transition, so that transitions fall at every phase of the capture loop and the refresh.
// - loading_to_pause_websocket, gameplay_to_resume_websocket: the same transitions as they reach
//   LiveSplit One over the WebSocket link, which runs beside the TCP one: from the painted
//   picture to the moment a stand-in LiveSplit One (Python's websockets) received
//   {"command": "pauseGameTime"} or {"command": "resumeGameTime"}, stamped on the same
//   monotonic clock.
// - loading_to_pausegametime_3840x2160: loading_to_pausegametime on a 4K screen and window.
// - tracking_thread_cpu: the CPU time of the program's busiest thread (the tracking thread,
//   which captures and classifies every frame) over 10 s of gameplay, as a share of one core,
//   read from /proc/<pid>/task/<tid>/schedstat; also the whole program's and the X server's
//   share, the frame rate shown and the tracking thread's CPU time per frame.
// - loading_to_pausegametime_while_item_request_hangs: loading_to_pausegametime with an API key,
//   a calibration and a stand-in item service that reads every request and never answers. Play
//   shows the open inventory, with and without an item in the head slot in turn, so that each
//   iteration empties a slot and queues one more request behind the one that hangs (each hangs
//   until its 15 s limit, then the next does). Counter item_requests_read: how many the service
//   took in all, none of them answered.
#include <benchmark/benchmark.h>

#ifdef VANTOR_X11_CAPTURE

#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"
#include "support/https_server.h"
#include "support/live_split_one_stand_in.h"
#include "support/live_split_stand_in.h"
#include "support/program.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace testing = vantor::testing;

constexpr int ROWS = 1080;  // the size of every case but those named for another
constexpr int COLS = 1920;
const std::string PAUSE = "pausegametime\r\n";
const std::string UNPAUSE = "unpausegametime\r\n";

// CPU time that the kernel has counted for a task, in nanoseconds (first field of schedstat).
std::int64_t cpu_ns(const std::string& schedstat_path) {
    std::ifstream in(schedstat_path);
    std::int64_t ns = -1;
    in >> ns;
    return ns;
}

// The private desktop shared by all benchmarks of one run: X server, game window, stand-in
// timer and the running program. Made on first use, torn down at exit.
class Desktop {
public:
    // With `hung_item_service`, the program reports items to a service that never answers.
    Desktop(bool hung_item_service, int rows, int cols)
        : x_(-1, std::to_string(cols) + "x" + std::to_string(rows) + "x24"), timer_(16834) {
        if (!timer_.listening()) {
            throw std::runtime_error("port 16834 is taken (a LiveSplit server or an end-to-end test runs)");
        }
        loading_picture_ = dir_.file("loading.png");
        testing::write_picture(testing::loading_screen(rows, cols), loading_picture_);
        std::map<std::string, std::string> environment;
        if (hung_item_service) {
            // The panel first: the calibration measures it, and its empty slots are reported.
            gameplay_pictures_ = {dir_.file("panel.png"), dir_.file("equipped.png")};
            const vantor::Frame panel = testing::open_empty_panel(rows, cols);
            vantor::Frame equipped = panel.clone();
            testing::fill(equipped, 1437, 156, 1563, 282, vantor::Color(30, 140, 220));  // the head slot
            testing::write_picture(panel, gameplay_pictures_[0]);
            testing::write_picture(equipped, gameplay_pictures_[1]);
            const auto certificate = testing::make_certificate(dir_, "service");
            service_ = std::make_unique<testing::HttpsServer>(certificate);
            service_->set_behaviour(testing::HttpsServer::Behaviour::hang_after_request);
            std::ofstream(dir_.file("vantor.ini"))
                << "[vantor]\napi_url = " << service_->url() << "\napi_key = latency-bench-key\n";
            environment["SSL_CERT_FILE"] = certificate.cert_file;
        } else {
            gameplay_pictures_ = {dir_.file("gameplay.png")};
            testing::write_picture(testing::gameplay(rows, cols), gameplay_pictures_[0]);
            // LiveSplit One too, beside LiveSplit: both links get every change.
            lso_port_ = testing::free_port();
            std::ofstream(dir_.file("vantor.ini")) << "[livesplit_one]\nenabled = 1\nport = " << lso_port_ << "\n";
        }
        game_ = std::make_unique<testing::GameWindow>(x_.display());
        if (hung_item_service) game_->send("move 0 150");  // below the status window's Calibrate button
        game_->send("show " + gameplay_pictures_[0]);
        environment.merge(testing::desktop_environment(x_.display()));
        environment.insert({{"VANTOR_FRAME_SOURCE", ""}, {"VANTOR_TRACE_STATUS", "1"}});
        vantor_ = std::make_unique<testing::Program>(testing::vantor_program(), dir_.path().string(), environment);
        if (!vantor_->wait_for_output("Connected to LiveSplit server at localhost:16834\n", 30s)) {
            throw std::runtime_error("vantor did not connect to the stand-in timer: " + vantor_->err());
        }
        if (lso_port_ != 0) {
            lso_ = std::make_unique<testing::LiveSplitOneStandIn>(lso_port_, dir_.file("lso-record"));
            if (!testing::wait_until([this] { return lso_->messages().size() == lso_expected_; }, 30s)) {
                std::string seen;
                for (const std::string& message : lso_->messages()) seen += message + "\n";
                throw std::runtime_error("LiveSplit One's stand-in got no state from vantor (it got:\n" + seen +
                                         "): " + vantor_->out());
            }
        }
        if (!testing::wait_until([this] { return frame_rate() > 0; }, 30s)) {
            throw std::runtime_error("vantor measured no frame rate: " + vantor_->err());
        }
        if (service_) {
            testing::press_calibrate(x_.display());
            if (!vantor_->wait_for_output("saved inventory_calibration.jpg\n", 30s) ||
                !testing::wait_until([this] { return !service_->requests().empty(); }, 30s)) {
                throw std::runtime_error("vantor sent no item request to the stand-in service: " + vantor_->out());
            }
        }
    }

    ~Desktop() {
        testing::close_window(x_.display(), "Vantor IGT");
        vantor_->wait(20s);
    }

    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Shows the loading screen or gameplay and waits for the command that follows; returns
    // the time from the painted picture to the command's arrival.
    Clock::duration transition(bool loading) {
        loading_now_ = loading;
        if (!loading) next_gameplay_ = (next_gameplay_ + 1) % gameplay_pictures_.size();
        // The link writes the state again five times a second: the first command of the new
        // state after the picture is the one timed, as the stand-in stamped its arrival.
        const std::size_t seen = timer_.commands().size();
        const std::string wanted = loading ? PAUSE : UNPAUSE;
        game_->send("show " + (loading ? loading_picture_ : gameplay_pictures_[next_gameplay_]));
        const auto shown = Clock::now();
        std::optional<Clock::time_point> arrived;
        testing::wait_until(
            [&] {
                const auto commands = timer_.commands();
                for (std::size_t i = seen; i < commands.size(); ++i) {
                    if (commands[i].text + "\r\n" == wanted) arrived = commands[i].at;
                    if (arrived) return true;
                }
                return false;
            },
            10s);
        if (!arrived) {
            throw std::runtime_error(std::string("the timer did not receive \"") + (loading ? "pause" : "unpause") +
                                     "gametime\" within 10 s of the picture");
        }
        if (lso_) {
            ++lso_expected_;
            std::vector<std::pair<double, std::string>> got;
            const bool arrived_too =
                testing::wait_until([&] { return (got = lso_->timed_messages()).size() >= lso_expected_; }, 10s);
            const std::string command = loading ? testing::LSO_PAUSE : testing::LSO_RESUME;
            if (!arrived_too || got.size() != lso_expected_ || got.back().second != command) {
                throw std::runtime_error("LiveSplit One did not receive " + command + " alone within 10 s");
            }
            // The stand-in stamps each message with the same monotonic clock as Clock.
            const double shown_s = std::chrono::duration<double>(shown.time_since_epoch()).count();
            websocket_ =
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(got.back().first - shown_s));
        }
        return *arrived - shown;
    }

    // How long the last command took to reach LiveSplit One's stand-in.
    Clock::duration websocket_latency() const { return websocket_; }

    // Back to gameplay, unless it shows already.
    void show_gameplay() {
        if (loading_now_) transition(false);
    }

    pid_t vantor_pid() const { return vantor_->pid(); }
    // How many requests the item service has read (and left unanswered); 0 without one.
    std::size_t item_requests_read() const { return service_ ? service_->requests().size() : 0; }
    pid_t x_server_pid() const { return x_.pid(); }

    // The last frame rate that the status window showed, 0 when none.
    int frame_rate() const {
        const std::string err = vantor_->err();
        const std::string prefix = "D2R window: playing - ";
        const auto at = err.rfind(prefix);
        return at == std::string::npos ? 0 : std::atoi(err.c_str() + at + prefix.size());
    }

private:
    testing::TempDir dir_;
    testing::Xvfb x_;
    testing::LiveSplitStandIn timer_;
    std::unique_ptr<testing::HttpsServer> service_;
    std::unique_ptr<testing::GameWindow> game_;
    std::unique_ptr<testing::Program> vantor_;
    int lso_port_ = 0;
    std::unique_ptr<testing::LiveSplitOneStandIn> lso_;
    std::size_t lso_expected_ = 3;  // "open", then initializeGameTime and the state sent on connecting
    Clock::duration websocket_{};
    std::vector<std::string> gameplay_pictures_;  // shown in turn
    std::size_t next_gameplay_ = 0;
    std::string loading_picture_;
    // Everything the timer should have received so far: the connection begins with the state.
    bool loading_now_ = false;
};

// One desktop at a time, since each holds the timer's port: the one asked for, made anew when
// the other kind was in use, torn down at exit.
Desktop& desktop(bool hung_item_service = false, int rows = ROWS, int cols = COLS) {
    static std::unique_ptr<Desktop> shared;
    static std::tuple<bool, int, int> shared_kind;
    const std::tuple<bool, int, int> kind{hung_item_service, rows, cols};
    if (!shared || shared_kind != kind) {
        shared.reset();
        shared = std::make_unique<Desktop>(hung_item_service, rows, cols);
        shared_kind = kind;
    }
    return *shared;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank: the smallest value with at least p % of all values at or below it.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

// With `websocket`, the time to LiveSplit One's stand-in over the WebSocket link, from the same
// pictures as the TCP figures.
void latency(benchmark::State& state, bool pause, bool hung_item_service = false, bool websocket = false,
             int rows = ROWS, int cols = COLS) {
    try {
        Desktop& d = desktop(hung_item_service, rows, cols);
        d.show_gameplay();
        std::mt19937 random(20261217);
        std::uniform_int_distribution<int> phase_us(0, 30000);
        std::vector<double> samples;
        for (auto _ : state) {
            if (!pause) d.transition(true);  // the loading screen whose end is timed
            std::this_thread::sleep_for(std::chrono::microseconds(phase_us(random)));
            const Clock::duration tcp = d.transition(pause);
            const Clock::duration took = websocket ? d.websocket_latency() : tcp;
            if (pause) d.transition(false);
            samples.push_back(milliseconds(took));
            state.SetIterationTime(std::chrono::duration<double>(took).count());
        }
        state.counters["p50_ms"] = percentile(samples, 50);
        state.counters["p95_ms"] = percentile(samples, 95);
        state.counters["p99_ms"] = percentile(samples, 99);
        state.counters["max_ms"] = percentile(samples, 100);
        if (hung_item_service) state.counters["item_requests_read"] = static_cast<double>(d.item_requests_read());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void loading_to_pausegametime(benchmark::State& state) { latency(state, true); }
void gameplay_to_unpausegametime(benchmark::State& state) { latency(state, false); }
void loading_to_pause_websocket(benchmark::State& state) { latency(state, true, false, true); }
void gameplay_to_resume_websocket(benchmark::State& state) { latency(state, false, false, true); }
void loading_to_pausegametime_while_item_request_hangs(benchmark::State& state) { latency(state, true, true); }
void loading_to_pausegametime_3840x2160(benchmark::State& state) { latency(state, true, false, false, 2160, 3840); }

void tracking_thread_cpu(benchmark::State& state) {
    try {
        Desktop& d = desktop();
        d.show_gameplay();
        std::this_thread::sleep_for(1s);  // the loop settles on gameplay
        const std::string tasks = "/proc/" + std::to_string(d.vantor_pid()) + "/task";
        const std::string x_server = "/proc/" + std::to_string(d.x_server_pid()) + "/schedstat";
        for (auto _ : state) {
            std::map<std::string, std::int64_t> before;
            for (const auto& task : std::filesystem::directory_iterator(tasks)) {
                before[task.path().filename().string()] = cpu_ns(task.path().string() + "/schedstat");
            }
            const std::int64_t x_before = cpu_ns(x_server);
            const auto start = Clock::now();
            std::this_thread::sleep_for(10s);
            std::int64_t busiest = 0;
            std::int64_t all = 0;
            for (const auto& [tid, ns] : before) {
                const std::int64_t used = cpu_ns(tasks + "/" + tid + "/schedstat") - ns;
                busiest = std::max(busiest, used);
                all += std::max<std::int64_t>(used, 0);
            }
            const std::int64_t x_used = cpu_ns(x_server) - x_before;
            const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            state.SetIterationTime(wall_ns / 1e9);
            const int fps = d.frame_rate();
            state.counters["tracking_thread_cpu_pct"] = 100.0 * static_cast<double>(busiest) / wall_ns;
            state.counters["program_cpu_pct"] = 100.0 * static_cast<double>(all) / wall_ns;
            state.counters["x_server_cpu_pct"] = 100.0 * static_cast<double>(x_used) / wall_ns;
            state.counters["fps"] = fps;
            if (fps > 0) {
                state.counters["tracking_cpu_ms_per_frame"] =
                    static_cast<double>(busiest) / 1e6 / (wall_ns / 1e9 * fps);
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace

BENCHMARK(loading_to_pausegametime)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(gameplay_to_unpausegametime)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(loading_to_pause_websocket)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(gameplay_to_resume_websocket)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(tracking_thread_cpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(loading_to_pausegametime_3840x2160)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
// Last: its desktop replaces the plain one.
BENCHMARK(loading_to_pausegametime_while_item_request_hangs)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#endif

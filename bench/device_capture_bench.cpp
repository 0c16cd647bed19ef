// What the device source costs against FFmpeg's own program on the same input: the tracking loop
// reading a capture device through the device source (FFmpeg's x11grab grabbing a private X
// server's 1920 x 1080 screen at 60 frames a second, the test game window showing play on it;
// each frame decoded, its probe lines converted and judged) against
//   ffmpeg -f x11grab -video_size 1920x1080 -framerate 60 -i :N+0,0 -f null -
// reading the same screen.
//
//   build/<dir>/bench/device_capture_bench
//
// The two take turns of 5 s, three each, every turn a fresh source or process measured after a
// second to settle (x11grab paces its grabs on its own clock, so neither is stopped while the
// other runs: a stopped grabber catches up in a burst), so that a change in the machine's load
// cannot pass for a difference between them. CPU time is the kernel's count for every thread
// (/proc/<pid>/task/*/schedstat) of this process during the source's turns and of ffmpeg's
// during its own. Counters: source_cpu_s and ffmpeg_cpu_s (CPU seconds over their turns),
// wall_s (each side's measured wall time), cpu_ratio (the source's over ffmpeg's), source_fps
// and ffmpeg_fps (pictures a second each read), load_1min (the machine's load at the start).
#include <benchmark/benchmark.h>

#ifdef VANTOR_X11_CAPTURE

#include "vantor_igt/capture/device/device_capture.h"
#include "vantor_igt/tracking/tracking_loop.h"

#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"
#include "support/program.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace testing = vantor::testing;
using testing::process_cpu_ns;

constexpr auto TURN = 5s;
constexpr auto SETTLE = 1s;
constexpr int TURNS = 3;
const std::string OPTIONS = "video_size=1920x1080:framerate=60";

double load_1min() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// The frames ffmpeg has read, from the last "frame=" of its -progress file.
long ffmpeg_frames(const std::string& progress) {
    std::ifstream in(progress);
    long frames = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("frame=", 0) == 0) frames = std::atol(line.c_str() + 6);
    }
    return frames;
}

struct Side {
    std::int64_t cpu_ns = 0;
    double wall_s = 0;
    double frames = 0;
};

// One turn of the device source in the tracking loop, on a thread of its own.
void source_turn(const std::string& device, Side& side) {
    std::atomic<long> frames{0};
    vantor::TrackingLoopOptions options;
    options.make_capture = [device] {
        return vantor::make_device_capture(vantor::DeviceSettings{"x11grab", device, OPTIONS, std::nullopt});
    };
    options.on_status_change = [] {};
    vantor::TrackingLoop loop(options);
    std::thread tracking([&] { loop.run(); });
    std::this_thread::sleep_for(SETTLE);
    const std::int64_t before = process_cpu_ns(getpid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(TURN);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    side.cpu_ns += process_cpu_ns(getpid()) - before;
    side.wall_s += wall;
    side.frames += loop.fps() * wall;
    loop.stop();
    tracking.join();
}

// One turn of FFmpeg's program reading the same input.
void ffmpeg_turn(const std::string& device, const testing::TempDir& dir, Side& side) {
    const std::string progress = dir.file("progress.txt");
    std::filesystem::remove(progress);
    testing::Program ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-video_size", "1920x1080",
                             "-framerate", "60", "-i", device, "-progress", progress, "-stats_period", "0.5", "-f",
                             "null", "-"},
                            dir.path().string(), {});
    std::this_thread::sleep_for(SETTLE);
    const long frames_before = ffmpeg_frames(progress);
    const std::int64_t before = process_cpu_ns(ffmpeg.pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(TURN);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    side.cpu_ns += process_cpu_ns(ffmpeg.pid()) - before;
    side.wall_s += wall;
    // Its progress is written every half second: the frames it counted over the turn.
    std::this_thread::sleep_for(600ms);
    side.frames += static_cast<double>(ffmpeg_frames(progress) - frames_before) * wall / (wall + 0.6);
    if (ffmpeg.wait(0ms)) throw std::runtime_error("ffmpeg ended: " + ffmpeg.err());
}

void device_against_ffmpeg(benchmark::State& state) {
    try {
        testing::TempDir dir;
        const double load = load_1min();
        testing::Xvfb screen(-1, "1920x1080x24");
        testing::GameWindow game(screen.display());
        testing::write_picture(testing::gameplay(1080, 1920), dir.file("play.png"));
        game.send("show " + dir.file("play.png"));
        game.send("move 0 0");
        const std::string device = screen.display() + "+0,0";
        for (auto _ : state) {
            Side source;
            Side ffmpeg;
            for (int turn = 0; turn < TURNS; ++turn) {
                source_turn(device, source);
                ffmpeg_turn(device, dir, ffmpeg);
            }
            state.SetIterationTime(source.wall_s + ffmpeg.wall_s);
            state.counters["source_cpu_s"] = static_cast<double>(source.cpu_ns) / 1e9;
            state.counters["ffmpeg_cpu_s"] = static_cast<double>(ffmpeg.cpu_ns) / 1e9;
            state.counters["wall_s"] = source.wall_s;
            state.counters["cpu_ratio"] = static_cast<double>(source.cpu_ns) / static_cast<double>(ffmpeg.cpu_ns);
            state.counters["source_fps"] = source.frames / source.wall_s;
            state.counters["ffmpeg_fps"] = ffmpeg.frames / ffmpeg.wall_s;
            state.counters["load_1min"] = load;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace

BENCHMARK(device_against_ffmpeg)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

#endif  // VANTOR_X11_CAPTURE

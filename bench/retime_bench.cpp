// `vantor-inspect retime VIDEO` with its defaults against FFmpeg decoding every frame of the same
// video (`ffmpeg -i VIDEO -f null -`, its default threads), run in turn within each iteration so
// that a change in the machine's load hits both: the medians of the iterations' ratios of time
// (retime_per_ffmpeg, at most 1.05 is the aim) and of processor time. Both are programs as a
// moderator runs them, start-up included.
//
// The videos are made here with FFmpeg (ffmpeg on PATH; tools/install-deps test) as streaming
// software writes them: FFmpeg's moving test pattern with five loads of 7 to 180 frames in the
// three loading layouts, 60 frames a second, a keyframe every 2 s; 1080p H.264 with B-frames and
// 1440p VP9. Before timing, each video is checked: retime finds every load frame-exact, and the
// lines it converts alone equal a whole-frame conversion on every frame (retime-lines-check).
//
// Optional programs to time on the same videos, in the same iterations:
//   VANTOR_BENCH_BASELINE=/path/to/older/vantor-inspect     (e.g. a build of main)
//   VANTOR_BENCH_WINE_INSPECT=/path/to/vantor-inspect.exe   (run under wine)
#include "vantor_core/frame.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vantor::Frame;

constexpr int FPS = 60;
constexpr int SECONDS = 30;
constexpr int FRAMES = FPS * SECONDS;
const std::string INSPECT = std::string(VANTOR_BINARY_DIR) + "/vantor-inspect";
const std::string LINES_CHECK = std::string(VANTOR_BINARY_DIR) + "/retime-lines-check";

enum class Layout { wide, square, logo };

struct Load {
    Layout layout;
    int first_frame;
    int frames;
};

// Five loads of 7 to 180 frames, in every layout.
const std::vector<Load> LOADS = {
    {Layout::wide, 240, 7},    {Layout::square, 600, 45},  {Layout::logo, 900, 120},
    {Layout::wide, 1260, 180}, {Layout::square, 1620, 60},
};

Frame loading_picture(Layout layout, int width, int height) {
    Frame frame(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
    const cv::Scalar grey(110, 130, 150);
    auto box = [&](double margin, double inner) {
        const int top = static_cast<int>(std::lround(margin * height));
        const int w = static_cast<int>(std::lround(inner * height));
        cv::rectangle(frame, cv::Rect((width - w) / 2, top, w, height - 2 * top), grey, cv::FILLED);
    };
    switch (layout) {
    case Layout::wide:
        box(0.25, 0.738);
        break;
    case Layout::square:
        box(0.286, 0.427);
        break;
    case Layout::logo: {
        const int left = static_cast<int>(std::lround(0.9125 * width));
        const int top = static_cast<int>(std::lround(0.82 * height));
        cv::rectangle(frame,
                      cv::Rect(left, top, width - static_cast<int>(std::lround(0.045 * width)) - left,
                               height - static_cast<int>(std::lround(0.1 * height)) - top),
                      grey, cv::FILLED);
        break;
    }
    }
    return frame;
}

std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int result = pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return out;
}

// What running a command cost: the time it took, and the processor time it and its children
// used (user and system), which a busy machine stretches less.
struct Cost {
    double wall_s = 0.0;
    double cpu_s = 0.0;
};

double children_cpu_s() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// `status` gets the command's exit status.
Cost cost_of(const std::string& command, int& status) {
    const double cpu_before_s = children_cpu_s();
    const auto start = std::chrono::steady_clock::now();
    run(command + " >/dev/null 2>&1", &status);
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Cost{wall_s, children_cpu_s() - cpu_before_s};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

class Video {
public:
    Video(const std::string& name, int width, int height, const std::string& codec_args)
        : dir_(fs::temp_directory_path() / ("vantor_retime_bench_" + std::to_string(getpid()))),
          path_((dir_ / name).string()) {
        fs::create_directories(dir_);
        std::string inputs;
        std::string graph;
        std::string last = "0:v";
        const char* names[] = {"wide", "square", "logo"};
        for (int layout = 0; layout < 3; ++layout) {
            const std::string picture = (dir_ / (std::string(names[layout]) + ".png")).string();
            cv::imwrite(picture, loading_picture(Layout(layout), width, height));
            inputs += " -i " + picture;
            std::string when;
            for (const Load& load : LOADS) {
                if (int(load.layout) != layout) continue;
                if (!when.empty()) when += "+";
                when += "between(n," + std::to_string(load.first_frame) + "," +
                        std::to_string(load.first_frame + load.frames - 1) + ")";
            }
            const std::string out = "v" + std::to_string(layout);
            graph += (graph.empty() ? "" : ";") + std::string("[") + last + "][" + std::to_string(layout + 1) +
                     ":v]overlay=enable='" + when + "'[" + out + "]";
            last = out;
        }
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
            std::to_string(height) + ":rate=" + std::to_string(FPS) + ":duration=" + std::to_string(SECONDS) + inputs +
            " -filter_complex \"" + graph + "\" -map '[" + last + "]' -g " + std::to_string(2 * FPS) + " " +
            codec_args + " -pix_fmt yuv420p " + path_;
        int status = -1;
        const std::string said = run(command + " 2>&1", &status);
        if (status != 0) throw std::runtime_error("ffmpeg could not make " + path_ + ": " + said);
        check();
    }
    ~Video() {
        std::error_code error;
        fs::remove_all(dir_, error);
    }
    const std::string& path() const { return path_; }
    const std::string& problem() const { return problem_; }

private:
    // Every load frame-exact, and the converted lines as whole frames give them.
    void check() {
        int status = -1;
        const std::string loads = run(INSPECT + " retime " + path_, &status);
        std::size_t at = 0;
        for (const Load& load : LOADS) {
            const std::string frames = "\"first_frame\": " + std::to_string(load.first_frame) +
                                       ", \"end_frame\": " + std::to_string(load.first_frame + load.frames) + "}";
            at = loads.find(frames, at);
            if (at == std::string::npos) {
                problem_ = "retime did not find the load at frame " + std::to_string(load.first_frame) + ": " + loads;
                return;
            }
        }
        if (status != 0 || loads.find("\"loads\": 5,") == std::string::npos) {
            problem_ = "retime found other loads: " + loads;
            return;
        }
        const std::string lines = run(LINES_CHECK + " " + path_ + " 2>&1", &status);
        if (status != 0 || lines.find("lines alone: yes, identical") == std::string::npos) {
            problem_ = "the lines retime converts differ from a whole-frame conversion: " + lines;
        }
    }

    fs::path dir_;
    std::string path_;
    std::string problem_;
};

const Video& video(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Video>> made;
    auto& slot = made[name];
    if (!slot) {
        if (name == "1080p60_h264") {
            slot = std::make_unique<Video>("h264.mp4", 1920, 1080, "-c:v libx264 -preset veryfast -bf 3");
        } else {
            slot = std::make_unique<Video>("vp9.webm", 2560, 1440,
                                           "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -b:v 12M");
        }
    }
    return *slot;
}

// One iteration: FFmpeg and retime on the same video, in turn (which goes first alternates),
// then each optional program. The ratios are the medians of the iterations' own.
void BM_RetimeAgainstFfmpeg(benchmark::State& state, const std::string& name) {
    const Video& made = video(name);
    if (!made.problem().empty()) {
        state.SkipWithError(made.problem().c_str());
        return;
    }
    const char* baseline = std::getenv("VANTOR_BENCH_BASELINE");
    const char* wine = std::getenv("VANTOR_BENCH_WINE_INSPECT");
    const std::string ffmpeg = "ffmpeg -hide_banner -loglevel error -nostdin -i " + made.path() + " -f null -";
    const std::string retime = INSPECT + " retime " + made.path();
    const std::string wine_retime =
        wine != nullptr ? "WINEDEBUG=-all wine " + std::string(wine) + " retime Z:" + made.path() : "";
    int status = -1;
    if (wine != nullptr) cost_of(wine_retime, status);  // untimed: the first run may set up Wine's prefix
    std::map<std::string, std::vector<double>> seen;
    int baseline_status = 0;
    for (auto _ : state) {
        const bool ffmpeg_first = seen["retime_s"].size() % 2 == 0;
        Cost ffmpeg_cost;
        if (ffmpeg_first) ffmpeg_cost = cost_of(ffmpeg, status);
        const Cost retime_cost = cost_of(retime, status);
        if (status != 0) state.SkipWithError("retime failed");
        if (!ffmpeg_first) ffmpeg_cost = cost_of(ffmpeg, status);
        seen["ffmpeg_s"].push_back(ffmpeg_cost.wall_s);
        seen["retime_s"].push_back(retime_cost.wall_s);
        seen["retime_per_ffmpeg"].push_back(retime_cost.wall_s / ffmpeg_cost.wall_s);
        seen["retime_cpu_per_ffmpeg_cpu"].push_back(retime_cost.cpu_s / ffmpeg_cost.cpu_s);
        seen["retime_frames_per_s"].push_back(FRAMES / retime_cost.wall_s);
        if (baseline != nullptr) {
            // An older build may end with status 1 where it misread a timestamp; it has still
            // read the video.
            const Cost cost = cost_of(std::string(baseline) + " retime " + made.path(), baseline_status);
            seen["baseline_s"].push_back(cost.wall_s);
            seen["baseline_per_ffmpeg"].push_back(cost.wall_s / ffmpeg_cost.wall_s);
        }
        if (wine != nullptr) {
            const Cost cost = cost_of(wine_retime, status);
            if (status != 0) state.SkipWithError("retime under Wine failed");
            seen["wine_frames_per_s"].push_back(FRAMES / cost.wall_s);
        }
        state.SetIterationTime(retime_cost.wall_s);
    }
    for (const auto& [counter, values] : seen) state.counters[counter] = median(values);
    if (baseline != nullptr) state.counters["baseline_status"] = baseline_status;
}

BENCHMARK_CAPTURE(BM_RetimeAgainstFfmpeg, 1080p60_h264, std::string("1080p60_h264"))
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(6);
BENCHMARK_CAPTURE(BM_RetimeAgainstFfmpeg, 1440p60_vp9, std::string("1440p60_vp9"))
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(4);

}  // namespace

// `vantor-inspect retime VIDEO` against FFmpeg decoding every frame of the same video
// (`ffmpeg -i VIDEO -f null -`, its default threads), both run as programs (start-up included),
// in turn within each iteration so that a change in the machine's load hits both (which goes
// first alternates): the medians of the iterations' ratios of time (retime_per_ffmpeg) and of
// processor time, the children's user + system (retime_cpu_per_ffmpeg_cpu); the same for
// `retime --every-frame` (every_frame_per_ffmpeg, every_frame_cpu_per_ffmpeg_cpu). The aim on
// the 1080p60 H.264 video: at most 0.5 of FFmpeg's time and 0.6 of its processor time. Run it
// on two cores with `taskset -c 0,1 bench/retime_bench`: the programs inherit the affinity.
// Also reported: exact_from_frames (what the default states), the frames its passes decoded,
// and the machine's 1-minute load average before and after.
//
// The videos are made here with FFmpeg (ffmpeg on PATH; tools/install-deps test) as streaming
// software writes them: FFmpeg's moving test pattern at 60 frames a second with 20 loads of 3
// frames to 3 s in the three loading layouts, at places that fall anywhere in the groups of
// pictures; a keyframe every 2 s exactly (no extra keyframe at a scene change), B-frames. 1080p
// H.264 (2 minutes), 1440p VP9, 1080p HEVC from x265 with its open GOPs and 2160p H.264 (1
// minute each, the loads that fit). Before timing, each video is checked: retime finds every
// load frame-exact, by default and with --every-frame, and the lines it converts alone equal a
// whole-frame conversion on every frame (retime-lines-check). VANTOR_BENCH_VIDEOS=DIR keeps the
// videos there and reuses them.
//
// Optional programs to time on the same videos, in the same iterations:
//   VANTOR_BENCH_BASELINE=/path/to/older/vantor-inspect     (e.g. a build of main)
//   VANTOR_BENCH_WINE_INSPECT=/path/to/vantor-inspect.exe   (run under wine)
#include "inspect/video/video_retime.h"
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
const std::string INSPECT = std::string(VANTOR_BINARY_DIR) + "/vantor-inspect";
const std::string LINES_CHECK = std::string(VANTOR_BINARY_DIR) + "/retime-lines-check";

enum class Layout { wide, square, logo };

struct Load {
    Layout layout;
    int first_frame;
    int frames;
};

// 20 loads of 3 frames to 3 s, every 6 s or so, at places that fall anywhere in a group of
// 120 pictures (37 frames on from one load to the next, modulo 113).
std::vector<Load> loads_of(int frames) {
    const int lengths[] = {3, 4, 5, 7, 9, 12, 15, 19, 25, 32, 41, 53, 68, 87, 100, 112, 130, 150, 165, 180};
    std::vector<Load> loads;
    for (int k = 0; k < 20; ++k) {
        const Load load{Layout(k % 3), 150 + 350 * k + (37 * k) % 113, lengths[k]};
        if (load.first_frame + load.frames + 30 < frames) loads.push_back(load);
    }
    return loads;
}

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

double load_average() {
    double one_minute = 0.0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &one_minute) != 1) one_minute = 0.0;
        std::fclose(file);
    }
    return one_minute;
}

class Video {
public:
    Video(const std::string& name, int width, int height, int seconds, const std::string& codec_args)
        : keep_(std::getenv("VANTOR_BENCH_VIDEOS") != nullptr),
          dir_(keep_ ? fs::path(std::getenv("VANTOR_BENCH_VIDEOS"))
                     : fs::temp_directory_path() / ("vantor_retime_bench_" + std::to_string(getpid()))),
          path_((dir_ / name).string()),
          frames_(FPS * seconds),
          loads_(loads_of(frames_)) {
        fs::create_directories(dir_);
        if (!keep_ || !fs::exists(path_)) make(width, height, seconds, codec_args);
        check();
    }
    ~Video() {
        std::error_code error;
        if (!keep_) fs::remove_all(dir_, error);
    }
    const std::string& path() const { return path_; }
    const std::string& problem() const { return problem_; }
    int frames() const { return frames_; }
    std::int64_t exact_from() const { return exact_from_; }
    const std::pair<std::int64_t, std::int64_t>& decoded() const { return decoded_; }

private:
    void make(int width, int height, int seconds, const std::string& codec_args) {
        std::string inputs;
        std::string graph;
        std::string last = "0:v";
        const char* names[] = {"wide", "square", "logo"};
        for (int layout = 0; layout < 3; ++layout) {
            const std::string picture =
                (dir_ / (std::string(names[layout]) + std::to_string(height) + ".png")).string();
            cv::imwrite(picture, loading_picture(Layout(layout), width, height));
            inputs += " -i " + picture;
            std::string when;
            for (const Load& load : loads_) {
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
            std::to_string(height) + ":rate=" + std::to_string(FPS) + ":duration=" + std::to_string(seconds) + inputs +
            " -filter_complex \"" + graph + "\" -map '[" + last + "]' -g " + std::to_string(2 * FPS) + " " +
            codec_args + " -pix_fmt yuv420p " + path_;
        int status = -1;
        const std::string said = run(command + " 2>&1", &status);
        if (status != 0) throw std::runtime_error("ffmpeg could not make " + path_ + ": " + said);
    }

    // Every load frame-exact by both readings, and the converted lines as whole frames give them.
    void check() {
        for (const std::string mode : {"", " --every-frame"}) {
            int status = -1;
            const std::string out = run(INSPECT + " retime " + path_ + mode, &status);
            std::size_t at = 0;
            for (const Load& load : loads_) {
                const std::string frames = "\"first_frame\": " + std::to_string(load.first_frame) +
                                           ", \"end_frame\": " + std::to_string(load.first_frame + load.frames) + "}";
                at = out.find(frames, at);
                if (at == std::string::npos) {
                    problem_ = "retime" + mode + " did not find the load at frame " + std::to_string(load.first_frame) +
                               ": " + out;
                    return;
                }
            }
            if (status != 0 || out.find("\"loads\": " + std::to_string(loads_.size()) + ",") == std::string::npos) {
                problem_ = "retime" + mode + " found other loads: " + out;
                return;
            }
        }
        const std::string lines = run(LINES_CHECK + " " + path_ + " 2>&1");
        if (lines.find("lines alone: yes, identical") == std::string::npos) {
            problem_ = "the lines retime converts differ from a whole-frame conversion: " + lines;
            return;
        }
        // What the default reading decoded, from the library the program is built of.
        vantor::inspect::VideoRetimeRequest request;
        request.video = path_;
        const vantor::inspect::VideoRetimeResult result = vantor::inspect::retime_video(request);
        exact_from_ = result.summary.exact_from_frames;
        decoded_ = {result.decoded_first_pass, result.decoded_second_pass};
    }

    bool keep_;
    fs::path dir_;
    std::string path_;
    int frames_;
    std::vector<Load> loads_;
    std::string problem_;
    std::int64_t exact_from_ = 0;
    std::pair<std::int64_t, std::int64_t> decoded_;
};

const Video& video(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Video>> made;
    auto& slot = made[name];
    if (!slot) {
        // Keyframes exactly 2 s apart, as a streaming service asks for.
        const std::string x264 = "-c:v libx264 -preset veryfast -bf 3 -sc_threshold 0";
        if (name == "1080p60_h264") {
            slot = std::make_unique<Video>("h264-1080p.mp4", 1920, 1080, 120, x264);
        } else if (name == "1440p60_vp9") {
            slot = std::make_unique<Video>("vp9-1440p.webm", 2560, 1440, 60,
                                           "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -b:v 12M");
        } else if (name == "1080p60_hevc_open_gop") {
            slot = std::make_unique<Video>(
                "hevc-1080p.mp4", 1920, 1080, 60,
                "-c:v libx265 -preset fast -tag:v hvc1 -x265-params log-level=error:scenecut=0:open-gop=1");
        } else {
            slot = std::make_unique<Video>("h264-2160p.mp4", 3840, 2160, 60, x264);
        }
    }
    return *slot;
}

// One iteration: FFmpeg, retime and retime --every-frame on the same video, in turn (which of
// FFmpeg and retime goes first alternates), then each optional program. The ratios are the
// medians of the iterations' own.
void BM_RetimeAgainstFfmpeg(benchmark::State& state, const std::string& name) {
    const double load_before = load_average();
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
        const Cost every_cost = cost_of(retime + " --every-frame", status);
        if (status != 0) state.SkipWithError("retime --every-frame failed");
        seen["ffmpeg_s"].push_back(ffmpeg_cost.wall_s);
        seen["ffmpeg_cpu_s"].push_back(ffmpeg_cost.cpu_s);
        seen["retime_s"].push_back(retime_cost.wall_s);
        seen["retime_cpu_s"].push_back(retime_cost.cpu_s);
        seen["retime_per_ffmpeg"].push_back(retime_cost.wall_s / ffmpeg_cost.wall_s);
        seen["retime_cpu_per_ffmpeg_cpu"].push_back(retime_cost.cpu_s / ffmpeg_cost.cpu_s);
        seen["every_frame_per_ffmpeg"].push_back(every_cost.wall_s / ffmpeg_cost.wall_s);
        seen["every_frame_cpu_per_ffmpeg_cpu"].push_back(every_cost.cpu_s / ffmpeg_cost.cpu_s);
        seen["retime_frames_per_s"].push_back(made.frames() / retime_cost.wall_s);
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
            seen["wine_frames_per_s"].push_back(made.frames() / cost.wall_s);
        }
        state.SetIterationTime(retime_cost.wall_s);
    }
    for (const auto& [counter, values] : seen) state.counters[counter] = median(values);
    if (baseline != nullptr) state.counters["baseline_status"] = baseline_status;
    state.counters["exact_from_frames"] = double(made.exact_from());
    state.counters["frames"] = made.frames();
    state.counters["decoded_first_pass"] = double(made.decoded().first);
    state.counters["decoded_second_pass"] = double(made.decoded().second);
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
}

BENCHMARK_CAPTURE(BM_RetimeAgainstFfmpeg, 1080p60_h264, std::string("1080p60_h264"))
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_RetimeAgainstFfmpeg, 1440p60_vp9, std::string("1440p60_vp9"))
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_RetimeAgainstFfmpeg, 1080p60_hevc_open_gop, std::string("1080p60_hevc_open_gop"))
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_RetimeAgainstFfmpeg, 2160p60_h264, std::string("2160p60_h264"))
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

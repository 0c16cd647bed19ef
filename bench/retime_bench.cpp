// vantor-inspect retime against decoding alone, on a 1080p60 H.264 clip made here with
// FFmpeg (ffmpeg on PATH; tools/install-deps test). Retiming should be bound by decoding:
// BM_Retime should take at most 1.10 times BM_DecodeOnly.
#include "inspect/video/video_retime.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

using vantor::Frame;

constexpr int WIDTH_PX = 1920;
constexpr int HEIGHT_PX = 1080;
constexpr int FRAMES = 360;  // 6 s at 60 frames a second

// Gameplay: a moving gradient with a few shapes, so that the encoder sees motion as in a
// recording (white noise would make a clip no recorder ever writes).
Frame gameplay(int index) {
    Frame frame(HEIGHT_PX, WIDTH_PX, CV_8UC3);
    for (int y = 0; y < HEIGHT_PX; ++y) {
        auto* row = frame.ptr<cv::Vec3b>(y);
        for (int x = 0; x < WIDTH_PX; ++x) {
            row[x] = cv::Vec3b(static_cast<uchar>(40 + (x + index * 4) % 160), static_cast<uchar>(60 + (y / 2) % 120),
                               static_cast<uchar>(80 + (x + y) % 100));
        }
    }
    cv::circle(frame, cv::Point(300 + index * 5, 500), 120, cv::Scalar(20, 200, 240), cv::FILLED);
    cv::rectangle(frame, cv::Rect(1200, 200 + index % 300, 300, 200), cv::Scalar(200, 60, 60), cv::FILLED);
    return frame;
}

// The wide box loading screen: a box half the height tall, 0.738 heights wide, on black.
Frame loading_screen() {
    Frame frame(HEIGHT_PX, WIDTH_PX, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::rectangle(frame, cv::Rect(561, 270, 797, 540), cv::Scalar(90, 110, 140), cv::FILLED);
    return frame;
}

class Clip {
public:
    Clip() : path_((std::filesystem::temp_directory_path() / ("vantor_retime_bench_" + std::to_string(getpid()) + ".mp4")).string()) {
        const std::string command = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgr24 -s 1920x1080 "
                                    "-r 60 -i - -c:v libx264 -preset veryfast -pix_fmt yuv420p " + path_;
        FILE* pipe = popen(command.c_str(), "w");
        if (pipe == nullptr) throw std::runtime_error("cannot run ffmpeg");
        const Frame load = loading_screen();
        for (int i = 0; i < FRAMES; ++i) {
            // A load of 0.5 s every 2 s.
            const Frame frame = (i % 120) >= 90 ? load : gameplay(i);
            std::fwrite(frame.data, 1, frame.total() * 3, pipe);
        }
        if (pclose(pipe) != 0) throw std::runtime_error("ffmpeg could not make the clip " + path_);
    }
    ~Clip() {
        std::error_code error;
        std::filesystem::remove(path_, error);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const Clip& clip() {
    static const Clip made;
    return made;
}

void BM_DecodeOnly(benchmark::State& state) {
    std::int64_t frames = 0;
    for (auto _ : state) {
        frames += vantor::inspect::decode_only(clip().path()).frames_read;
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_Retime(benchmark::State& state) {
    vantor::inspect::VideoRetimeRequest request;
    request.video = clip().path();
    request.keep_thumbnails = state.range(0) != 0;
    std::int64_t frames = 0;
    int loads = 0;
    for (auto _ : state) {
        const auto result = vantor::inspect::retime_video(request);
        frames += result.frames_read;
        loads = result.summary.loads;
    }
    if (loads != FRAMES / 120) state.SkipWithError("the clip's loads were not all found");
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// Real time: FFmpeg decodes on several threads of its own.
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_Retime)->Arg(0)->ArgName("sheet")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_Retime)->Arg(1)->ArgName("sheet")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

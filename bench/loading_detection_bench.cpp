// is_loading on whole frames at the common window sizes, for a box layout (two probe lines)
// and the logo layout (all four probe lines).
#include "vantor_core/frame.h"
#include "vantor_core/loading_detection.h"
#include "vantor_igt/capture/frame_builder.h"

#include <benchmark/benchmark.h>

namespace {

using vantor::Frame;

// Frames as the capture makes them: from its buffer pool, in huge pages where the kernel grants
// them.
Frame blank(int height, int width) {
    vantor::FrameBufferPool pool(1);
    Frame frame = pool.take(height, width);
    frame.setTo(cv::Scalar(0, 0, 0));
    return frame;
}

Frame box_frame(int height, int width) {
    Frame frame = blank(height, width);
    const int top = height / 4;
    const int inner = static_cast<int>(height * 0.738);
    frame(cv::Rect((width - inner) / 2, top, inner, height / 2)).setTo(cv::Scalar(90, 120, 150));
    return frame;
}

Frame logo_frame(int height, int width) {
    Frame frame = blank(height, width);
    const int x0 = static_cast<int>(width * 0.9125);
    const int y0 = static_cast<int>(height * 0.82);
    frame(cv::Rect(x0, y0, static_cast<int>(width * 0.0425), static_cast<int>(height * 0.08)))
        .setTo(cv::Scalar(200, 200, 200));
    return frame;
}

template <Frame (*Make)(int, int)>
void BM_is_loading(benchmark::State& state) {
    const Frame frame = Make(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)));
    const bool expected = vantor::is_loading(frame);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantor::is_loading(frame));
    }
    state.SetLabel(expected ? "loading" : "not loading");
}

void sizes(benchmark::internal::Benchmark* b) { b->Args({1920, 1080})->Args({2560, 1440})->Args({3840, 2160}); }

// The floor under the logo path: the same pixels is_loading reads on the logo frame (the whole
// middle row and column, the logo row, the logo column down to the object and up to it), loaded
// with no decision at all. A column costs one cache line and one page a row; where the machine
// translates addresses in 4 KiB pages (a virtual machine whose host does), this floor rather
// than the detection's own work sets the figure at 3840 x 2160.
void BM_logo_pixels_only(benchmark::State& state) {
    const int height = static_cast<int>(state.range(1));
    const int width = static_cast<int>(state.range(0));
    const Frame frame = logo_frame(height, width);
    const int logo_column = static_cast<int>(width * 0.92);
    int first = 0;
    while (frame.at<cv::Vec3b>(first, logo_column)[0] == 0) {
        ++first;
    }
    int last = height - 1;
    while (frame.at<cv::Vec3b>(last, logo_column)[0] == 0) {
        --last;
    }
    auto column = [&frame](int x, int from, int to, unsigned& any) {
        const uchar* p = frame.ptr<uchar>(from) + 3 * x;
        for (int y = from; y <= to; ++y, p += frame.step[0]) {
            any |= unsigned(p[0]) | p[1] | p[2];
        }
    };
    auto row = [&frame](int y, unsigned& any) {
        const auto* p = frame.ptr<uchar>(y);
        for (int i = 0; i < frame.cols * 3; ++i) {
            any |= p[i];
        }
    };
    for (auto _ : state) {
        unsigned any = 0;
        column(width / 2, 0, height - 1, any);
        row(height / 2, any);
        column(logo_column, 0, first, any);
        column(logo_column, last, height - 1, any);
        row(static_cast<int>(height * 0.88), any);
        benchmark::DoNotOptimize(any);
    }
}

BENCHMARK(BM_is_loading<box_frame>)->Name("is_loading/box")->Apply(sizes);
BENCHMARK(BM_is_loading<logo_frame>)->Name("is_loading/logo")->Apply(sizes);
BENCHMARK(BM_logo_pixels_only)->Name("logo_pixels_only")->Apply(sizes);

}  // namespace

// Encoding of the pictures sent to the item service.
#include "vantor_core/frame.h"
#include "vantor_core/image_files.h"

#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

namespace {

void BM_get_jpg_b64_buffer(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int max_height = static_cast<int>(state.range(2));
    vantor::Frame frame(height, width, CV_8UC3);
    cv::randu(frame, 0, 256);
    cv::GaussianBlur(frame, frame, cv::Size(0, 0), 2.0);  // closer to game art than pure noise
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantor::get_jpg_b64_buffer(frame, max_height));
    }
}

// A 100 x 200 item crop (no scaling) and a 1000 x 600 description scaled to 480 rows.
BENCHMARK(BM_get_jpg_b64_buffer)->Args({100, 200, 480})->Args({1000, 600, 480})->Unit(benchmark::kMicrosecond);

}  // namespace

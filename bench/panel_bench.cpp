// The equipment panel's analysis on synthetic game frames: the description locator at the
// common window sizes, the per-frame slot tests, and the calibration.
#include "vantor_core/description_locator.h"
#include "vantor_core/inventory_calibration.h"
#include "vantor_core/slot_state.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

namespace {

using vantor::Frame;

// A game-like picture: smooth light and dark patches with grain, the dark inventory panel in
// the right half and, when asked, a near-black description box left of the cursor.
Frame scene(int height, int width, bool description) {
    cv::RNG rng(20240607);
    Frame coarse(height / 40, width / 40, CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 90);
    Frame bgr;
    cv::resize(coarse, bgr, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    Frame grain(height, width, CV_8UC3);
    rng.fill(grain, cv::RNG::UNIFORM, 0, 12);
    bgr += grain;
    const auto at = [&](double x0, double y0, double x1, double y1) {
        return cv::Rect(cv::Point(static_cast<int>(x0 * width), static_cast<int>(y0 * height)),
                        cv::Point(static_cast<int>(x1 * width), static_cast<int>(y1 * height)));
    };
    bgr(at(0.736, 0.537, 0.992, 0.72)).setTo(cv::Scalar(6, 8, 9));
    if (description) {
        bgr(at(0.55, 0.25, 0.76, 0.52)).setTo(cv::Scalar(3, 3, 4));
    }
    return bgr;
}

void sizes(benchmark::internal::Benchmark* b) { b->Args({1920, 1080})->Args({2560, 1440}); }

void BM_get_item_description_rect(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Frame bgr = scene(height, width, true);
    const vantor::Point cursor{static_cast<int>(0.7 * width), static_cast<int>(0.45 * height)};
    const auto found = vantor::get_item_description_rect(bgr, cursor);
    vantor::DescriptionScratch scratch;  // kept from frame to frame, as the tracking loop keeps it
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantor::get_item_description_rect(bgr, cursor, scratch));
    }
    state.SetLabel(found ? "found" : "none");
}
BENCHMARK(BM_get_item_description_rect)->Apply(sizes)->UseRealTime()->Unit(benchmark::kMillisecond);

// A frame without any dark pixel and one that is dark all over: the two ends of the work.
void BM_get_item_description_rect_extremes(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool dark = state.range(2) != 0;
    const Frame bgr(height, width, CV_8UC3, dark ? cv::Scalar(2, 2, 2) : cv::Scalar(80, 90, 100));
    const vantor::Point cursor{width / 2, height / 2};
    vantor::DescriptionScratch scratch;  // kept from frame to frame, as the tracking loop keeps it
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantor::get_item_description_rect(bgr, cursor, scratch));
    }
    state.SetLabel(dark ? "all dark" : "no dark pixel");
}
BENCHMARK(BM_get_item_description_rect_extremes)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({2560, 1440, 0})
    ->Args({2560, 1440, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A size whose scale is not exact takes the plain resize.
void BM_get_item_description_rect_other_size(benchmark::State& state) {
    const Frame bgr = scene(900, 1600, true);
    const vantor::Point cursor{1120, 405};
    vantor::DescriptionScratch scratch;  // kept from frame to frame, as the tracking loop keeps it
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantor::get_item_description_rect(bgr, cursor, scratch));
    }
}
BENCHMARK(BM_get_item_description_rect_other_size)->UseRealTime()->Unit(benchmark::kMillisecond);

// What the panel tracker asks of every analysed frame: is the inventory open, which slots are
// empty, which slot is under the cursor.
void BM_panel_tests(benchmark::State& state) {
    const Frame panel = scene(1080, 1920, false);
    const vantor::Calibration calibration = vantor::measure_calibration(panel);
    const vantor::Rect gloves = calibration.item_slot_rects.front().second;
    const vantor::Cursor cursor = vantor::Point{(gloves.left + gloves.right) / 2, (gloves.top + gloves.bottom) / 2};
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantor::is_inventory_open(calibration, panel));
        benchmark::DoNotOptimize(vantor::get_empty_item_slots(calibration, panel));
        benchmark::DoNotOptimize(vantor::get_hovered_item_slot(calibration, panel, cursor));
    }
}
BENCHMARK(BM_panel_tests)->Unit(benchmark::kMicrosecond);

void BM_measure_calibration(benchmark::State& state) {
    const Frame panel = scene(1080, 1920, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantor::measure_calibration(panel));
    }
}
BENCHMARK(BM_measure_calibration)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

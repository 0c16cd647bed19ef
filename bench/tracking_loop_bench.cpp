// One pass of the tracking loop at 1920 x 1080 with an in-memory frame source: everything a
// pass does besides the 10 ms sleep, the capture's own frame build and the item hand-off.
#include "vantor_igt/tracking/tracking_loop.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace vantor;

// Hands out the same published frame every time, alternating gameplay and a loading screen
// every 50 captures so that change events are queued too.
class InMemory final : public WindowCapture {
public:
    InMemory(TrackingLoop*& loop, benchmark::State& state) : loop_(loop), state_(state) {
        playing_ = Frame(1080, 1920, CV_8UC3, cv::Scalar(40, 60, 80));
        loading_ = Frame(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
        loading_(cv::Rect(561, 270, 797, 540)).setTo(cv::Scalar(200, 200, 200));
    }
    Snapshot get_snapshot(const CaptureRequest&) override {
        if (!state_.KeepRunning()) {
            loop_->stop();
        }
        const bool loading = (++n_ / 50) % 2 == 1;
        return Snapshot{loading ? loading_ : playing_, Point{n_ % 1920, 500}, 1, CaptureRequest::whole_area()};
    }

private:
    TrackingLoop*& loop_;
    benchmark::State& state_;
    Frame playing_;
    Frame loading_;
    int n_ = 0;
};

void BM_tracking_pass(benchmark::State& state) {
    TrackingLoop* loop = nullptr;
    TrackingLoop::Options options;
    options.make_capture = [&loop, &state] { return std::make_unique<InMemory>(loop, state); };
    options.sleep_until = [](double) {};
    TrackingLoop tracking(options);
    loop = &tracking;
    tracking.run();
    while (tracking.changes().take()) {
    }
}

BENCHMARK(BM_tracking_pass)->Unit(benchmark::kMicrosecond);

}  // namespace

#include "support/stepped_loop.h"

#include <algorithm>

namespace vantor::testing {

SteppedLoop::SteppedLoop(const TempDir& dir) {
    TrackingLoop::Options options;
    items = std::make_unique<ItemTracking>("https://127.0.0.1:9", std::nullopt,
                                           ItemTrackingOptions{dir.file("vantor.json"), dir.path(), {}});
    options.make_capture = [this] {
        struct Shown final : WindowCapture {
            explicit Shown(SteppedLoop& loop) : loop(loop) {}
            Snapshot get_snapshot(const CaptureRequest& request) override {
                loop.requests.push_back(request);
                loop.now_s += loop.capture_took_s;
                loop.cpu_s += loop.capture_took_s;
                if (loop.frame.empty()) throw WindowNotFound();
                Snapshot snapshot{loop.frame.clone(), std::nullopt, 1, CaptureRequest::whole_area()};
                snapshot.source = loop.source;
                return snapshot;
            }
            SteppedLoop& loop;
        };
        return std::make_unique<Shown>(*this);
    };
    options.clock = [this] { return now_s; };
    options.processor_seconds = [this] { return cpu_s; };
    options.sleep_until = [this](double until_s) {
        now_s = std::max(now_s, until_s);
        if (++sleeps % passes == 0) loop->stop();
    };
    loop = std::make_unique<TrackingLoop>(options);
}

void SteppedLoop::capture(const Frame& shown, int count) {
    frame = shown;
    passes = count;
    sleeps = 0;
    loop->run();
}

void SteppedLoop::capture_device(const Frame& picture, const cv::Rect& crop, int count) {
    source = std::make_shared<const SourcePicture>(SourcePicture{picture.clone(), crop});
    capture(picture(crop).clone(), count);
    source.reset();
}

int SteppedLoop::whole_requests() const {
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.whole; }));
}

}  // namespace vantor::testing

// A tracking loop over frames that the test sets, on a clock the test moves: each pass of
// capture() is one capture, 0.01 s of the loop's clock apart, that takes `capture_took_s` of
// that clock and as much processor time.
#pragma once

#include "support/frames.h"
#include "vantor_igt/items/item_tracking.h"
#include "vantor_igt/tracking/tracking_loop.h"

#include <memory>
#include <vector>

namespace vantor::testing {

struct SteppedLoop {
    // Item tracking keeps its files in `dir`.
    explicit SteppedLoop(const TempDir& dir);

    // `count` captures of `shown` (none: no window).
    void capture(const Frame& shown, int count);
    // `count` captures of a device's picture `source`, the game's picture `crop` of it: whole
    // captures give the device's picture beside it, as the device source does.
    void capture_device(const Frame& source, const cv::Rect& crop, int count);
    // How many captures asked for the whole picture.
    int whole_requests() const;

    Frame frame;
    std::shared_ptr<const SourcePicture> source;  // the device's picture, while one shows
    std::vector<CaptureRequest> requests;
    double now_s = 100.0;
    double cpu_s = 0.0;
    double capture_took_s = 0.0;
    int passes = 1;
    int sleeps = 0;
    std::unique_ptr<ItemTracking> items;
    std::unique_ptr<TrackingLoop> loop;
};

}  // namespace vantor::testing

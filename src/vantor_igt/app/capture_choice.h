// The capture as the settings and the environment choose it: what the tracking loop makes its
// frame source from, replaced whole when Settings changes the capture's settings.
#pragma once

#include "vantor_igt/app/environment.h"
#include "vantor_igt/capture/window_capture.h"
#include "vantor_igt/config/setting.h"
#include "vantor_igt/tracking/tracking_loop.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace vantor {

class CaptureChoice {
public:
    CaptureChoice(const Environment& environment, const Settings& settings);

    // The tracking thread: a frame source as chosen now.
    std::unique_ptr<WindowCapture> make_capture() const;
    // The captures a second of a window source, as the settings at start chose them.
    int rate() const { return rate_; }
    // Settings saved: a changed capture is made anew at the loop's next capture; a changed rate
    // holds from the loop's next pause.
    std::vector<std::string> apply(const Settings& before, const Settings& after, TrackingLoop& loop);

private:
    std::shared_ptr<const CaptureSettings> chosen(const Settings& settings) const;

    const Environment environment_;
    const int rate_;
    std::atomic<std::shared_ptr<const CaptureSettings>> current_;
};

}  // namespace vantor

// The tracking loop: it captures the game window about a hundred times a second,
// classifies loading screens, keeps the status and frame rate, queues each change of the
// loading state, and hands suitable frames to the item tracking.
#pragma once

#include "vantor_igt/items/calibration_store.h"
#include "vantor_igt/app/config.h"
#include "vantor_igt/items/item_service_client.h"
#include "vantor_igt/tracking/loading_change.h"
#include "vantor_igt/items/panel_tracker.h"
#include "vantor_igt/timer/timer_link.h"
#include "vantor_igt/capture/window_capture.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

enum class Status { not_found, minimized, playing, loading };

// "not found", "minimized", "playing" or "loading".
const char* status_text(Status status);

// 30 frames over `seconds`, rounded to the nearest integer with halves to even; none when the
// interval is not positive (a clock set back), so that the last rate stays.
std::optional<int> frame_rate(int frames, double seconds);

// What Calibrate did: whether a record was stored, one sentence for the user, and the frame
// with the measured rectangles outlined (none when nothing was measured).
struct CalibrationOutcome {
    bool stored = false;
    std::string message;
    Frame picture;
};

// Seams of the tracking loop for tests and demos; the defaults are the real frame source, a monotonic clock in
// seconds, a real sleep and the calibration file in the working directory.
struct TrackingLoopOptions {
    std::function<std::unique_ptr<WindowCapture>()> make_capture;
    std::function<double()> clock;
    std::function<void(int sleep_ms)> sleep;
    std::filesystem::path calibration_path = CALIBRATION_FILE;
    std::filesystem::path calibration_image_dir;  // empty: the working directory
    RequestOptions request_options;
    // Captures read only the parts the analysis reads (the probe lines, the closed inventory's
    // title strip) when they can; false reads every frame whole.
    bool capture_parts = true;
    // Makes the panel tracker; tests pass one that records what the tracking loop hands it.
    std::function<std::unique_ptr<PanelTracker>(ItemServiceClient&, std::shared_ptr<const Calibration>)>
        make_panel_tracker;
    // Called on the tracking thread after a pass that changed the status or the frame rate
    // (the status window refreshes then); it must not block.
    std::function<void()> on_status_change;
    // The timer links that are told each loading change right after it is queued; they must
    // outlive the client's run.
    std::vector<TimerLink*> timer_links;
};


class TrackingLoop {
public:
    using Options = TrackingLoopOptions;

    // Loads the calibration file (a file that cannot be read gives one line and no
    // calibration; the file is left as it is) and makes the item service client and the panel
    // tracker. Starts nothing.
    explicit TrackingLoop(std::string api_url = DEFAULT_API_URL, std::optional<std::string> api_key = std::nullopt,
                          Options options = {});
    TrackingLoop(const TrackingLoop&) = delete;
    TrackingLoop& operator=(const TrackingLoop&) = delete;

    // Tracking thread: classify one frame.
    void handle_is_loading(const Frame& bgr);

    // The tracking loop; returns after stop(). A stop() that came before run() is kept.
    void run();

    // Any thread; returns at once. The pass under way runs to its end.
    void stop();

    // Main thread: measure a new calibration on a whole frame captured for it (or the last whole
    // frame, when none comes within a second) and store it. Nothing happens before the first
    // capture. A failure gives one line.
    CalibrationOutcome calibrate();

    // Any thread: the next captures read the whole client area until one has. Returns the
    // number of whole frames captured so far, the ticket for whole_frame_after.
    std::uint64_t ask_for_whole_frame();
    // Any thread: the latest whole frame once one captured after `ticket` is published, waiting
    // up to `wait` for it (not at all while the loop does not run); null before the first.
    std::shared_ptr<const Frame> whole_frame_after(std::uint64_t ticket, std::chrono::milliseconds wait) const;
    // Both at once, with the wait Calibrate uses.
    std::shared_ptr<const Frame> fresh_whole_frame();

    // Published values, each replaced whole and readable from any thread.
    std::atomic<bool> running{false};
    LoadingChangeQueue changes;
    std::atomic<bool> is_loading{false};
    std::atomic<Status> status{Status::not_found};
    const std::string api_url;
    const std::optional<std::string> api_key;
    std::atomic<std::shared_ptr<const Frame>> bgr;  // the latest whole frame
    std::atomic<std::shared_ptr<const Point>> cursor;  // null: no cursor
    std::atomic<long> cursor_visible{0};
    std::atomic<int> fps{0};
    // How long the probe lines have shown no black pixel while the window was found, in the
    // loop's seconds; 0 when they showed black at the last look or no window is found.
    std::atomic<double> no_black_for_s{0.0};
    // The item service and the panel tracker that reports to it.
    const std::unique_ptr<ItemServiceClient> item_service;
    const std::unique_ptr<PanelTracker> panel;

private:
    bool tracks_items() const;
    // What the next capture reads (tracking thread).
    CaptureRequest next_request() const;
    void pass(WindowCapture& capture);
    void count_frame();
    void report_status();
    void watch_for_black(const Frame& frame);
    static void report_failure(std::string& last, const std::string& line);

    Options options_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<std::uint64_t> whole_asked_{0};     // whole frames wanted, counted as captured ones
    std::atomic<std::uint64_t> whole_captured_{0};  // whole frames published so far
    // Tracking thread only.
    std::optional<cv::Size> last_size_;  // of the last frame captured
    std::optional<double> frames_counted_from_;
    int frames_ = 0;
    std::string last_capture_failure_;
    std::string last_handoff_failure_;
    std::uint64_t change_seq_ = 0;
    std::optional<Status> reported_status_;
    int captures_since_black_check_ = 0;
    std::optional<double> no_black_since_;
    int reported_fps_ = 0;
};

}  // namespace vantor

// The tracking loop: it captures the game window about a hundred times a second,
// classifies loading screens, keeps the game window's state and frame rate, queues each change
// of the loading state and tells its listeners, and hands suitable frames to its consumer.
#pragma once

#include "vantor_igt/capture/capture_settings.h"
#include "vantor_igt/capture/window_capture.h"
#include "vantor_igt/tracking/capture_cost.h"
#include "vantor_igt/tracking/frame_consumer.h"
#include "vantor_igt/tracking/loading_change.h"
#include "vantor_igt/tracking/loading_listener.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

enum class WindowState { not_found, minimized, playing, loading };

// "not found", "minimized", "playing" or "loading".
const char* window_state_text(WindowState state);

// 30 frames over `seconds`, rounded to the nearest integer with halves to even; none when the
// interval is not positive (a clock set back), so that the last rate stays.
std::optional<int> frame_rate(int frames, double seconds);

// What the loop is handed, and its seams for tests and demos; the defaults are the real frame
// source, a monotonic clock in seconds, a real sleep until a time of that clock, and the
// process's own processor time.
struct TrackingLoopOptions {
    std::function<std::unique_ptr<WindowCapture>()> make_capture;
    std::function<double()> clock;
    std::function<void(double until_s)> sleep_until;
    std::function<double()> processor_seconds;
    // Captures a second of a source that does not pace itself (a window); set_capture_rate
    // changes it.
    int capture_rate = DEFAULT_CAPTURE_RATE;
    // Captures read only the parts the analysis reads (the probe lines, what the consumer
    // needs) when they can; false reads every frame whole.
    bool capture_parts = true;
    // Handed every frame captured while no loading screen shows; none: load removal alone.
    // It must outlive the loop's run.
    FrameConsumer* frame_consumer = nullptr;
    // Called on the tracking thread after a pass that changed the window's state or the frame
    // rate (the status window refreshes then); it must not block.
    std::function<void()> on_status_change;
    // Told each loading change right after it is queued (the timer links); they must outlive
    // the loop's run.
    std::vector<LoadingListener*> loading_listeners;
};

class TrackingLoop {
public:
    using Options = TrackingLoopOptions;

    // Starts nothing.
    explicit TrackingLoop(Options options = {});
    TrackingLoop(const TrackingLoop&) = delete;
    TrackingLoop& operator=(const TrackingLoop&) = delete;

    // The tracking loop; returns after stop(). A stop() that came before run() is kept.
    void run();
    // Any thread; returns at once. The pass under way runs to its end.
    void stop();
    // Any thread: the next capture comes from a frame source made anew by make_capture (the
    // capture settings changed). A source that cannot be made gives one line, and the old one
    // goes on.
    void remake_capture() { remake_capture_ = true; }
    // Any thread: the captures a second from the next pause on.
    void set_capture_rate(int rate) { capture_rate_ = rate; }

    // Any thread: the next captures read the whole client area until one has. Returns the
    // number of whole frames captured so far, the ticket for whole_frame_after.
    std::uint64_t ask_for_whole_frame();
    // Any thread: the latest whole frame once one captured after `ticket` is published, waiting
    // up to `wait` for it (not at all while the loop does not run); null before the first.
    std::shared_ptr<const Frame> whole_frame_after(std::uint64_t ticket, std::chrono::milliseconds wait) const;
    // Both at once, with the wait Calibrate and the screenshot use.
    std::shared_ptr<const Frame> fresh_whole_frame();

    // Published values, each replaced whole and readable from any thread.
    bool running() const { return running_.load(); }
    WindowState window_state() const { return window_state_.load(); }
    int fps() const { return fps_.load(); }
    // The latest whole frame; null before the first.
    std::shared_ptr<const Frame> latest_frame() const { return latest_frame_.load(); }
    // With the latest whole frame, when its source crops it out of a picture of its own (a
    // device): that picture; null otherwise.
    std::shared_ptr<const SourcePicture> latest_source() const { return latest_source_.load(); }
    // Where the cursor was at the latest capture that read it; null: no cursor.
    std::shared_ptr<const Point> cursor() const { return cursor_.load(); }
    // How long the probe lines have shown no black pixel while the window was found, in the
    // loop's seconds; 0 when they showed black at the last look or no window is found.
    double no_black_for_s() const { return no_black_for_s_.load(); }
    // What the capture cost over the last ten seconds, renewed each second; null in the first.
    std::shared_ptr<const CaptureCost> capture_cost() const { return capture_cost_.load(); }
    // The loading changes, in order, for the one reader that settles them (the load recorder).
    LoadingChangeQueue& changes() { return changes_; }

private:
    // Ends run()'s loop and wakes those waiting for a whole frame.
    void stop_running();
    // Tracking thread: classify one frame.
    void handle_is_loading(const Frame& frame);
    // What the next capture reads (tracking thread).
    CaptureRequest next_request() const;
    // The frame consumer while it wants frames; none otherwise.
    FrameConsumer* active_consumer() const;
    void pass(WindowCapture& capture);
    // The pause before a capture of a source that does not pace itself.
    void pause_before_capture(WindowCapture& capture);
    // Once a second: the capture's cost published, and logged when it is due.
    void measure_cost();
    void count_frame();
    void report_status();
    void watch_for_black(const Frame& frame);
    static void report_failure(std::string& last, const std::string& line);

    Options options_;
    std::atomic<bool> running_{false};
    LoadingChangeQueue changes_;
    std::atomic<WindowState> window_state_{WindowState::not_found};
    std::atomic<std::shared_ptr<const Frame>> latest_frame_;
    std::atomic<std::shared_ptr<const SourcePicture>> latest_source_;
    std::atomic<std::shared_ptr<const Point>> cursor_;
    std::atomic<int> fps_{0};
    std::atomic<double> no_black_for_s_{0.0};
    std::atomic<std::shared_ptr<const CaptureCost>> capture_cost_;
    std::atomic<int> capture_rate_;
    // Wakes those who wait for a whole frame; it guards nothing else.
    mutable std::mutex whole_mutex_;
    mutable std::condition_variable whole_published_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> remake_capture_{false};
    std::atomic<std::uint64_t> whole_asked_{0};     // whole frames wanted, counted as captured ones
    std::atomic<std::uint64_t> whole_captured_{0};  // whole frames published so far
    // Tracking thread only.
    bool is_loading_ = false;            // the latest verdict, which the latest change carried
    std::optional<cv::Size> last_size_;  // of the last frame captured
    std::optional<double> frames_counted_from_;
    int frames_ = 0;
    std::string last_capture_failure_;
    std::string last_handoff_failure_;
    std::uint64_t change_seq_ = 0;
    std::optional<WindowState> reported_state_;
    int captures_since_black_check_ = 0;
    std::optional<double> no_black_since_;
    int reported_fps_ = 0;
    std::optional<double> next_capture_s_;  // when the next paced capture is due
    CaptureCostMeter cost_meter_;
    std::optional<CaptureCostReport> cost_report_;
    std::optional<double> cost_measured_at_s_;
    std::string shown_cost_;  // the text of the cost last published
};

}  // namespace vantor

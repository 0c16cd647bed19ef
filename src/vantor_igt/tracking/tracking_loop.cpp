#include "vantor_igt/tracking/tracking_loop.h"

#include "vantor_core/loading_detection.h"
#include "vantor_core/log.h"
#include "vantor_igt/platform/precise_sleep.h"
#include "vantor_igt/platform/process_cpu.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace vantor {

namespace {

// The longest wait for a game window in one pass: a stop is seen within it.
constexpr std::chrono::milliseconds WINDOW_WAIT{100};
constexpr int FRAMES_PER_RATE = 30;
// How long Calibrate and the screenshot wait for a whole frame before they take the last one.
constexpr std::chrono::milliseconds WHOLE_FRAME_WAIT{1000};
constexpr int BLACK_CHECK_EVERY = 10;
// How often the capture's cost is renewed.
constexpr double COST_EVERY_S = 1.0;

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void sleep_until_monotonic(double until_s) {
    sleep_until_precisely(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(until_s))));
}

TrackingLoop::Options with_defaults(TrackingLoop::Options options) {
    if (!options.make_capture) {
        options.make_capture = [] {
            CaptureSettings settings;
            settings.replay_image = DEFAULT_REPLAY_IMAGE;
            return make_window_capture(settings);
        };
    }
    if (!options.clock) options.clock = monotonic_seconds;
    if (!options.sleep_until) options.sleep_until = sleep_until_monotonic;
    if (!options.processor_seconds) options.processor_seconds = process_cpu_seconds;
    return options;
}

}  // namespace

const char* window_state_text(WindowState state) {
    switch (state) {
    case WindowState::minimized:
        return "minimized";
    case WindowState::playing:
        return "playing";
    case WindowState::loading:
        return "loading";
    case WindowState::not_found:
        break;
    }
    return "not found";
}

std::optional<int> frame_rate(int frames, double seconds) {
    if (!(seconds > 0)) {
        return std::nullopt;
    }
    // nearbyint rounds halves to even in the default rounding mode.
    const double rate = std::nearbyint(frames / seconds);
    return rate >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(rate);
}

TrackingLoop::TrackingLoop(Options options)
    : options_(with_defaults(std::move(options))), capture_rate_(options_.capture_rate) {}

void TrackingLoop::handle_is_loading(const Frame& frame) {
    const bool loading = vantor::is_loading(frame);
    if (loading != is_loading_) {
        is_loading_ = loading;
        const std::uint64_t seq = ++change_seq_;
        changes_.put(LoadingChange{seq, loading, options_.clock(), std::chrono::system_clock::now()});
        // Straight from here to the timer: nothing between a loading change and its command
        // waits for the status window or the network.
        for (LoadingListener* listener : options_.loading_listeners) listener->set_loading(loading, seq);
    }
    if (loading) {
        window_state_ = WindowState::loading;
    }
}

void TrackingLoop::run() {
    // A stop() that came before the loop started is kept: the shell may close the window
    // before the tracking thread got going, and must not wait for a loop that never ends.
    if (stop_requested_.exchange(false)) {
        return;
    }
    running_ = true;
    frames_counted_from_ = options_.clock();
    frames_ = 0;
    next_capture_s_.reset();
    cost_meter_ = {};
    cost_report_.emplace(*frames_counted_from_);
    cost_measured_at_s_.reset();
    measure_cost();
    std::unique_ptr<WindowCapture> capture;
    try {
        capture = options_.make_capture();
    } catch (const std::exception& e) {
        log_line(std::string("Cannot open the frame source: ") + e.what());
        stop_running();
        return;
    }
    while (running_ && !stop_requested_) {
        if (remake_capture_.exchange(false)) {
            try {
                capture = options_.make_capture();
            } catch (const std::exception& e) {
                log_line(std::string("Cannot open the new frame source; the old one goes on: ") + e.what());
            }
        }
        pass(*capture);
        measure_cost();
        report_status();
    }
    // The item tracking's requests, for one: closing waits about a second for them at most.
    if (options_.frame_consumer) options_.frame_consumer->finish();
    stop_running();
    stop_requested_ = false;
}

void TrackingLoop::stop() {
    stop_requested_ = true;
    stop_running();
}

void TrackingLoop::stop_running() {
    {
        // Under the waiters' lock, so that none can miss the wake-up between its test and its wait.
        const std::lock_guard lock(whole_mutex_);
        running_ = false;
    }
    whole_published_.notify_all();
}

CaptureRequest TrackingLoop::next_request() const {
    // Whole frames until the size is known (the parts' places follow it), and whenever another
    // thread waits for one.
    if (!options_.capture_parts || !last_size_ || whole_asked_.load() > whole_captured_.load()) {
        return CaptureRequest::whole_area();
    }
    // Loading detection reads the probe rows whole and the probe columns only from their ends
    // inward; the check for black on the probe lines reads all of them, once in a while.
    const bool black_check_due = captures_since_black_check_ + 1 >= BLACK_CHECK_EVERY;
    std::vector<cv::Rect> areas;
    std::vector<cv::Rect> column_ends;
    for (const cv::Rect& line : probe_line_areas(*last_size_)) {
        const bool column = line.width == 1 && line.height == last_size_->height;
        (column && !black_check_due ? column_ends : areas).push_back(line);
    }
    FrameConsumer* const consumer = active_consumer();
    if (consumer) {
        const CaptureNeeds needs = consumer->capture_needs(*last_size_);
        if (needs.whole) return CaptureRequest::whole_area();
        areas.insert(areas.end(), needs.areas.begin(), needs.areas.end());
    }
    return CaptureRequest::parts(*last_size_, areas, consumer != nullptr, column_ends);
}

std::uint64_t TrackingLoop::ask_for_whole_frame() {
    const std::uint64_t ticket = whole_captured_.load();
    std::uint64_t asked = whole_asked_.load();
    while (asked < ticket + 1 && !whole_asked_.compare_exchange_weak(asked, ticket + 1)) {
    }
    return ticket;
}

std::shared_ptr<const Frame> TrackingLoop::whole_frame_after(std::uint64_t ticket,
                                                             std::chrono::milliseconds wait) const {
    std::unique_lock lock(whole_mutex_);
    whole_published_.wait_for(lock, wait, [&] { return whole_captured_.load() > ticket || !running_.load(); });
    return latest_frame_.load();
}

std::shared_ptr<const Frame> TrackingLoop::fresh_whole_frame() {
    if (!running_.load()) return latest_frame_.load();
    return whole_frame_after(ask_for_whole_frame(), WHOLE_FRAME_WAIT);
}

FrameConsumer* TrackingLoop::active_consumer() const {
    FrameConsumer* const consumer = options_.frame_consumer;
    return consumer != nullptr && consumer->active() ? consumer : nullptr;
}

void TrackingLoop::pass(WindowCapture& capture) {
    // A device gives its pictures at its own rate: the capture waits for the next one.
    if (!capture.paces_itself()) pause_before_capture(capture);
    const CaptureRequest request = next_request();
    Snapshot snapshot;
    try {
        const double started_s = options_.clock();
        snapshot = capture.get_snapshot(request);
        const double ended_s = options_.clock();
        cost_meter_.captured(ended_s, snapshot.took_s.value_or(ended_s - started_s));
    } catch (const NoNewFrame&) {
        return;
    } catch (const WindowNotFound&) {
        window_state_ = WindowState::not_found;
        return;
    } catch (const WindowCaptureFailed&) {
        window_state_ = WindowState::minimized;
        return;
    } catch (const std::exception& e) {
        // Anything else (an unreadable replay image, a platform call that failed) must not end
        // load removal mid-run: say it once and keep trying.
        window_state_ = WindowState::not_found;
        report_failure(last_capture_failure_, "Capture failed: " + std::string(e.what()));
        return;
    }
    last_capture_failure_.clear();
    auto frame = std::make_shared<const Frame>(std::move(snapshot.bgr));
    last_size_ = frame->size();
    // The cursor as this capture read it, when it was asked for; before the frame, so that a
    // reader who waits for the frame finds its cursor too.
    if (snapshot.read.whole || request.cursor) {
        cursor_ = snapshot.cursor ? std::make_shared<const Point>(*snapshot.cursor) : nullptr;
    }
    // Only whole frames are published: a frame of parts holds pixels of other captures
    // elsewhere, which no one outside this pass may read.
    if (snapshot.read.whole) {
        {
            const std::lock_guard lock(whole_mutex_);
            latest_source_ = snapshot.source;
            latest_frame_ = frame;
            whole_captured_.fetch_add(1);
        }
        whole_published_.notify_all();
    }
    window_state_ = WindowState::playing;

    handle_is_loading(*frame);
    watch_for_black(*frame);

    if (FrameConsumer* const consumer = active_consumer(); consumer && !is_loading_) {
        try {
            consumer->handle_frame(*frame, snapshot.cursor, snapshot.cursor_visible, snapshot.read.whole);
            last_handoff_failure_.clear();
        } catch (const std::exception& e) {
            report_failure(last_handoff_failure_, "Item tracking failed: " + std::string(e.what()));
        }
    }
    count_frame();
}

void TrackingLoop::pause_before_capture(WindowCapture& capture) {
    const double period_s = 1.0 / std::max(1, capture_rate_.load());
    // Without a game window, a source that can tell when one comes is waited on instead: a
    // runner starts the program long before the game, and a hundred wake-ups a second to find
    // nothing are not free.
    if (window_state_.load() == WindowState::not_found &&
        capture.wait_for_window(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::duration<double>(period_s)),
                                WINDOW_WAIT)) {
        next_capture_s_.reset();
        return;
    }
    // Each capture is due a period after the last was due, so that the time a capture takes
    // does not slow the rate; one that came late starts the count anew instead of a burst.
    const double now_s = options_.clock();
    next_capture_s_ = next_capture_s_ ? *next_capture_s_ + period_s : now_s + period_s;
    if (*next_capture_s_ < now_s) next_capture_s_ = now_s;
    options_.sleep_until(*next_capture_s_);
}

void TrackingLoop::measure_cost() {
    const double now_s = options_.clock();
    if (cost_measured_at_s_ && now_s - *cost_measured_at_s_ < COST_EVERY_S) return;
    cost_measured_at_s_ = now_s;
    cost_meter_.processor_time(now_s, options_.processor_seconds());
    const std::optional<CaptureCost> cost = cost_meter_.figures(now_s);
    if (!cost) return;
    capture_cost_ = std::make_shared<const CaptureCost>(*cost);
    if (cost_report_ && cost_report_->due(now_s, *cost)) log_line(capture_cost_log_line(*cost));
    // The status window refreshes for a new text, not for every new figure behind the same one.
    if (std::string text = capture_cost_text(*cost); text != shown_cost_) {
        shown_cost_ = std::move(text);
        if (options_.on_status_change) options_.on_status_change();
    }
}

void TrackingLoop::watch_for_black(const Frame& frame) {
    // A tenth of the captures is enough to tell ten seconds.
    if (++captures_since_black_check_ < BLACK_CHECK_EVERY) return;
    captures_since_black_check_ = 0;
    const double now = options_.clock();
    if (probe_lines_show_black(frame)) {
        no_black_since_.reset();
    } else if (!no_black_since_) {
        no_black_since_ = now;
    }
    no_black_for_s_ = no_black_since_ ? now - *no_black_since_ : 0.0;
}

void TrackingLoop::report_status() {
    // Without a window there is nothing to have shown black.
    const WindowState now_state = window_state_.load();
    if (now_state == WindowState::not_found || now_state == WindowState::minimized) {
        no_black_since_.reset();
        no_black_for_s_ = 0.0;
    }
    const int now_fps = fps_.load();
    if (now_state == reported_state_ && now_fps == reported_fps_) return;
    reported_state_ = now_state;
    reported_fps_ = now_fps;
    if (options_.on_status_change) options_.on_status_change();
}

void TrackingLoop::count_frame() {
    if (++frames_ < FRAMES_PER_RATE) {
        return;
    }
    const double now = options_.clock();
    if (const auto rate = frame_rate(FRAMES_PER_RATE, now - frames_counted_from_.value_or(now))) {
        fps_ = *rate;
    }
    frames_ = 0;
    frames_counted_from_ = now;
}

void TrackingLoop::report_failure(std::string& last, const std::string& line) {
    // One line for each new failure, not one a pass while it lasts.
    if (line != last) {
        log_line(line);
        last = line;
    }
}

}  // namespace vantor

// The tracking client: the loop that captures the game window about a hundred times a second,
// classifies loading screens, keeps the status and frame rate, queues each change of the
// loading state, and hands suitable frames to the item tracking.
#pragma once

#include "vantor_igt/calibration_store.h"
#include "vantor_igt/config.h"
#include "vantor_igt/inventory_manager.h"
#include "vantor_igt/timer_link.h"
#include "vantor_igt/window_capture.h"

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

inline const std::string IS_LOADING_CHANGE = "is_loading_change";

struct ChangeEvent {
    std::string event = IS_LOADING_CHANGE;
    bool value = false;
    // The change's number (1, 2, 3, ... in queue order; odd begins a load), the tracking
    // client's clock at the change in seconds, and the wall-clock time of the change.
    std::uint64_t seq = 0;
    double time_s = 0;
    std::chrono::system_clock::time_point wall_time{};
    friend bool operator==(const ChangeEvent&, const ChangeEvent&) = default;
};

// Unbounded first-in-first-out queue: putting never blocks, taking never waits. Its mutex is
// the only lock shared between threads.
class ChangeQueue {
public:
    void put(ChangeEvent event);
    std::optional<ChangeEvent> take();

private:
    std::mutex mutex_;
    std::deque<ChangeEvent> events_;
};

enum class Status { not_found, minimized, playing, loading };

// "not found", "minimized", "playing" or "loading".
const char* status_text(Status status);

// 30 frames over `seconds`, rounded to the nearest integer with halves to even; none when the
// interval is not positive (a clock set back), so that the last rate stays.
std::optional<int> frame_rate(int frames, double seconds);

// Seams of the tracking client for tests and demos; the defaults are the real frame source, a monotonic clock in
// seconds, a real sleep and the calibration file in the working directory.
struct VantorClientOptions {
    std::function<std::unique_ptr<WindowCapture>()> make_capture = make_window_capture;
    std::function<double()> clock;
    std::function<void(int sleep_ms)> sleep;
    std::filesystem::path calibration_path = CALIBRATION_FILE;
    std::filesystem::path calibration_image_dir;  // empty: the working directory
    RequestOptions request_options;
    // Makes the manager; tests pass one that records what the tracking loop hands it.
    std::function<std::unique_ptr<InventoryManager>(std::string, std::optional<std::string>,
                                                    std::shared_ptr<const Calibration>, RequestOptions)>
        make_inventory_manager;
    // The timer links that are told each loading change right after it is queued; they must
    // outlive the client's run.
    std::vector<TimerLink*> timer_links;
};


class VantorClient {
public:
    using Options = VantorClientOptions;

    // Loads the calibration file (a file that cannot be read gives one line and no
    // calibration; the file is left as it is) and makes the InventoryManager. Starts nothing.
    explicit VantorClient(std::string api_url = DEFAULT_API_URL, std::optional<std::string> api_key = std::nullopt,
                          Options options = {});
    VantorClient(const VantorClient&) = delete;
    VantorClient& operator=(const VantorClient&) = delete;

    // Tracking thread: classify one frame.
    void handle_is_loading(const Frame& bgr);

    // The tracking loop; returns after stop(). A stop() that came before run() is kept.
    void run();

    // Any thread; returns at once. The pass under way runs to its end.
    void stop();

    // Main thread: measure a new calibration on the latest frame and store it. Nothing happens
    // before the first capture. A failure gives one line; returns whether a record was stored.
    bool calibrate();

    // Published values, each replaced whole and readable from any thread.
    std::atomic<bool> running{false};
    ChangeQueue changes;
    std::atomic<bool> is_loading{false};
    std::atomic<Status> status{Status::not_found};
    const std::string api_url;
    const std::optional<std::string> api_key;
    std::atomic<std::shared_ptr<const Frame>> bgr;
    std::atomic<std::shared_ptr<const Point>> cursor;  // null: no cursor
    std::atomic<long> cursor_visible{0};
    std::atomic<int> fps{0};
    const std::unique_ptr<InventoryManager> inventory_manager;

private:
    void pass(WindowCapture& capture);
    void count_frame();
    static void report_failure(std::string& last, const std::string& line);

    Options options_;
    std::atomic<bool> stop_requested_{false};
    // Tracking thread only.
    std::optional<double> frames_counted_from_;
    int frames_ = 0;
    std::string last_capture_failure_;
    std::string last_handoff_failure_;
    std::uint64_t change_seq_ = 0;
};

}  // namespace vantor

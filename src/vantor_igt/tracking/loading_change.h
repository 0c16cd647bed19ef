// A change of the loading state as the tracking loop saw it, and the queue that carries the
// changes from the tracking thread to their one consumer, the load recorder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace vantor {

struct LoadingChange {
    // 1, 2, 3, ... in queue order: odd when a load began, even when it ended.
    std::uint64_t seq = 0;
    bool loading = false;
    double monotonic_s = 0;  // the tracking loop's monotonic clock
    std::chrono::system_clock::time_point wall{};
    friend bool operator==(const LoadingChange&, const LoadingChange&) = default;
};

// Unbounded first-in-first-out queue: putting never blocks. Its mutex is the only lock shared
// between the tracking thread and the recorder.
class LoadingChangeQueue {
public:
    void put(const LoadingChange& change);
    // The oldest change, at once; none when the queue is empty.
    std::optional<LoadingChange> take();
    // The oldest change, waiting up to `timeout` for one; none after the time, or at once
    // after interrupt().
    std::optional<LoadingChange> wait_take(std::chrono::milliseconds timeout);
    // Ends every wait, now and later: the consumer is finishing.
    void interrupt();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<LoadingChange> changes_;
    bool interrupted_ = false;
};

}  // namespace vantor

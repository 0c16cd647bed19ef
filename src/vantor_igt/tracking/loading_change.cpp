/*
 * Passes loading changes between threads in order: one mutex guards the deque and the interrupt
 * flag, and a condition variable wakes a waiting reader.
 */
#include "vantor_igt/tracking/loading_change.h"

namespace vantor {

void LoadingChangeQueue::put(const LoadingChange& change) {
    {
        const std::lock_guard lock(mutex_);
        changes_.push_back(change);
    }
    changed_.notify_one();
}

std::optional<LoadingChange> LoadingChangeQueue::take() {
    const std::lock_guard lock(mutex_);
    if (changes_.empty()) return std::nullopt;
    const LoadingChange change = changes_.front();
    changes_.pop_front();
    return change;
}

std::optional<LoadingChange> LoadingChangeQueue::wait_take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return !changes_.empty() || interrupted_; });
    // An interrupt wins over queued changes: they stay in the deque, and take(), which ignores the
    // flag, can still drain them.
    if (changes_.empty() || interrupted_) return std::nullopt;
    const LoadingChange change = changes_.front();
    changes_.pop_front();
    return change;
}

void LoadingChangeQueue::interrupt() {
    {
        const std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    changed_.notify_all();
}

}  // namespace vantor

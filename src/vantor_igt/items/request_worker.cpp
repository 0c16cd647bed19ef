#include "vantor_igt/items/request_worker.h"

#include "vantor_core/log.h"

#include <chrono>
#include <vector>

namespace vantor {

RequestWorker::RequestWorker(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

RequestWorker::~RequestWorker() { finish(0); }

void RequestWorker::submit(std::string name, std::function<void()> send) {
    std::string dropped;
    {
        const std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            quit_ = false;
            thread_ = std::thread([this] { serve(); });
        }
        if (waiting_.size() >= capacity_) {
            dropped = std::move(waiting_.front().name);
            waiting_.pop_front();
        }
        waiting_.push_back(Request{std::move(name), std::move(send)});
    }
    changed_.notify_all();
    if (!dropped.empty()) {
        log_line(dropped + " dropped: the item service is slow and " + std::to_string(capacity_) +
                 " newer requests are waiting");
    }
}

void RequestWorker::serve() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return quit_ || !waiting_.empty(); });
        if (waiting_.empty()) break;
        Request request = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            request.send();
        } catch (...) {
            // A request writes its own failure lines; nothing may end the worker.
        }
        request = {};  // its pictures go now, not when the next request comes
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void RequestWorker::finish(int grace_ms) {
    std::vector<Request> dropped;
    {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) return;
        quit_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(lock, std::chrono::milliseconds(grace_ms),
                               [this] { return waiting_.empty() && !busy_; })) {
            abandon_ = true;
            dropped.assign(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
            waiting_.clear();
        }
    }
    for (const Request& request : dropped) log_line(request.name + " dropped: the program is closing");
    thread_.join();
    abandon_ = false;
}

}  // namespace vantor

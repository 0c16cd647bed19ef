// The one queue for item requests, and the thread of its own that sends them, so that the
// tracking loop never waits for the item service.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vantor {

inline constexpr std::size_t REQUEST_QUEUE_CAPACITY = 8;

// A bounded first-in-first-out queue of requests, served in order by its own thread, which
// starts with the first request. When the queue is full, the oldest waiting request is dropped
// with one line. A request never fails to the worker: it writes its own lines.
class RequestWorker {
public:
    explicit RequestWorker(std::size_t capacity = REQUEST_QUEUE_CAPACITY);
    // Abandons at once whatever is left (see finish).
    ~RequestWorker();
    RequestWorker(const RequestWorker&) = delete;
    RequestWorker& operator=(const RequestWorker&) = delete;

    // Queues `send`, named `name` in the line that a drop writes. Returns at once.
    void submit(std::string name, std::function<void()> send);

    // Lets the waiting and running requests go on for up to `grace_ms`, then abandons them: the
    // request under way is told to give up (abandoned() turns true) and each one still waiting
    // is dropped with one line. Returns when the thread has ended; a later submit starts anew.
    void finish(int grace_ms);

    // For the request under way, which checks it while it waits: true once it should give up.
    bool abandoned() const { return abandon_.load(); }

private:
    struct Request {
        std::string name;
        std::function<void()> send;
    };
    void serve();

    const std::size_t capacity_;
    std::atomic<bool> abandon_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request> waiting_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace vantor

// The thread a timer link runs on, the same for every link: one io_context that only this
// thread runs, so each socket, timer and piece of connection state has exactly one user. Other
// threads hand work over with post(), which keeps it in order and wakes the thread at once.
//
// Lifecycle, as each link follows it: made (no thread, no socket) → start() → stop() (also from
// the destructor): the link's own close handler runs on the thread, then the thread ends and is
// joined. A link can start once; a stop before the start is kept.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility>; g++ 12 in C++20 needs it first.
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace vantor {

class LinkThread {
public:
    // `name` prefixes the one line written when a handler throws ("LiveSplit One link").
    explicit LinkThread(std::string name);
    // stop() with nothing of the link's own left to close.
    ~LinkThread();
    LinkThread(const LinkThread&) = delete;
    LinkThread& operator=(const LinkThread&) = delete;

    boost::asio::io_context& io() { return io_; }

    // Starts the thread, which runs `on_error` (on the thread) after a handler threw and goes
    // on. False when stop() came first, or the thread runs already.
    bool start(std::function<void()> on_error);

    // Any thread: runs `work` on the link's thread, after the work posted before it.
    template <typename Work>
    void post(Work&& work) {
        boost::asio::post(io_, std::forward<Work>(work));
    }

    // Any thread but the link's: runs `close` on the thread (it must close the link's sockets or
    // begin their closing, and cancel its timers), lets what it began finish for up to a second,
    // then ends and joins the thread. Later calls do nothing.
    void stop(std::function<void()> close = {});

    // Whether the link's handlers are to give up: set just before `close` runs.
    bool stopping() const { return stopping_.load(); }

private:
    void run(const std::function<void()>& on_error);

    const std::string name_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::atomic<bool> stopping_{false};
    std::promise<void> finished_;  // set when the thread's run ends
    bool started_ = false;         // the thread that calls start and stop
    std::thread thread_;
};

}  // namespace vantor

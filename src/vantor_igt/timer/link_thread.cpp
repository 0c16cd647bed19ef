#include "vantor_igt/timer/link_thread.h"

#include "vantor_core/log.h"

#include <chrono>
#include <exception>

namespace vantor {

namespace {

// The longest a stopping link waits for what its close began.
constexpr auto DRAIN_LIMIT = std::chrono::seconds(1);

}  // namespace

LinkThread::LinkThread(std::string name) : name_(std::move(name)), work_(boost::asio::make_work_guard(io_)) {}

LinkThread::~LinkThread() { stop(); }

bool LinkThread::start(std::function<void()> on_error) {
    if (started_ || stopping_.load()) return false;
    started_ = true;
    thread_ = std::thread([this, on_error = std::move(on_error)] { run(on_error); });
    return true;
}

void LinkThread::run(const std::function<void()>& on_error) {
    for (;;) {
        try {
            io_.run();
            finished_.set_value();
            return;
        } catch (const std::exception& e) {
            // A handler that threw: the connection is in doubt, the link goes on.
            log_line(name_ + ": " + e.what() + "; closing the connection");
            if (on_error) on_error();
        }
    }
}

void LinkThread::stop(std::function<void()> close) {
    if (stopping_.exchange(true)) return;
    if (!thread_.joinable()) {
        // Never started: the sockets, if any were opened, are closed on this thread.
        if (close) close();
        return;
    }
    post([close = std::move(close)] {
        if (close) close();
    });
    // What the close began (a closing handshake with the timer) may finish, for a short while:
    // without the work guard, run() returns once nothing is pending.
    work_.reset();
    if (finished_.get_future().wait_for(DRAIN_LIMIT) != std::future_status::ready) io_.stop();
    thread_.join();
}

}  // namespace vantor

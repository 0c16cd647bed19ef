#include "vantor_igt/link_thread.h"

#include "vantor_core/utils.h"

#include <exception>

namespace vantor {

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
    post([this, close = std::move(close)] {
        if (close) close();
        io_.stop();
    });
    thread_.join();
}

}  // namespace vantor

// The program's log lines, caught for a test: while a LogCapture lives, every line logged by any
// thread is kept here instead of reaching standard output.
#pragma once

#include "vantor_core/log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantor::testing {

class LogCapture {
public:
    // The sink holds the lines, not the capture, so a thread that is still logging when the
    // capture ends writes into lines nobody reads rather than into a destroyed object.
    LogCapture() : lines_(std::make_shared<Lines>()) {
        previous_ = set_log_sink([lines = lines_](const std::string& line) {
            {
                const std::lock_guard lock(lines->mutex);
                lines->kept.push_back(line);
                lines->logged_at.push_back(std::chrono::steady_clock::now());
            }
            lines->added.notify_all();
        });
    }
    ~LogCapture() { set_log_sink(std::move(previous_)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        const std::lock_guard lock(lines_->mutex);
        return lines_->kept;
    }
    // When each line so far was logged, on the steady clock.
    std::vector<std::chrono::steady_clock::time_point> times() const {
        const std::lock_guard lock(lines_->mutex);
        return lines_->logged_at;
    }
    // Every line so far, each followed by a line end, as standard output would have shown them.
    std::string text() const {
        std::string all;
        for (const std::string& line : lines()) all += line + "\n";
        return all;
    }
    // How many of the lines so far are exactly `line`.
    int count(const std::string& line) const {
        const auto all = lines();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
    // Waits until `line` has been logged `n` times, or `timeout` has passed; whether it was.
    bool wait_for_count(const std::string& line, int n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(lines_->mutex);
        return lines_->added.wait_for(lock, timeout,
                                      [&] { return std::count(lines_->kept.begin(), lines_->kept.end(), line) >= n; });
    }
    // Returns the lines so far and forgets them.
    std::vector<std::string> take() {
        const std::lock_guard lock(lines_->mutex);
        lines_->logged_at.clear();
        return std::exchange(lines_->kept, {});
    }

private:
    struct Lines {
        std::mutex mutex;
        std::condition_variable added;
        std::vector<std::string> kept;
        std::vector<std::chrono::steady_clock::time_point> logged_at;
    };
    std::shared_ptr<Lines> lines_;
    LogSink previous_;
};

}  // namespace vantor::testing

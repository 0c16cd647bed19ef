// The program's log lines, caught for a test: while a LogCapture lives, every line logged by any
// thread is kept here instead of reaching standard output.
#pragma once

#include "vantor_core/utils.h"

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
            const std::lock_guard lock(lines->mutex);
            lines->kept.push_back(line);
        });
    }
    ~LogCapture() { set_log_sink(std::move(previous_)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        const std::lock_guard lock(lines_->mutex);
        return lines_->kept;
    }
    // Every line so far, each followed by a line end, as standard output would have shown them.
    std::string text() const {
        std::string all;
        for (const std::string& line : lines()) all += line + "\n";
        return all;
    }
    // Returns the lines so far and forgets them.
    std::vector<std::string> take() {
        const std::lock_guard lock(lines_->mutex);
        return std::exchange(lines_->kept, {});
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> kept;
    };
    std::shared_ptr<Lines> lines_;
    LogSink previous_;
};

}  // namespace vantor::testing

#include "vantor_core/log.h"

#include <atomic>
#include <cstdio>
#include <memory>

namespace vantor {

namespace {

// Replaced whole, so a line being logged keeps the sink it started with.
std::atomic<std::shared_ptr<const LogSink>> log_sink;

}  // namespace

void log_line(const std::string& line) {
    if (const std::shared_ptr<const LogSink> sink = log_sink.load()) {
        (*sink)(line);
        return;
    }
    const std::string whole = line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

LogSink set_log_sink(LogSink sink) {
    std::shared_ptr<const LogSink> next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    const std::shared_ptr<const LogSink> previous = log_sink.exchange(std::move(next));
    return previous ? *previous : LogSink{};
}

}  // namespace vantor

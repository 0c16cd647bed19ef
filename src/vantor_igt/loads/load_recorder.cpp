#include "vantor_igt/loads/load_recorder.h"

#include "vantor_core/json_text.h"
#include "vantor_core/log.h"

#include <chrono>

namespace vantor {

namespace {

// While a load waits for a link to deal with its end, the log looks again this often; with
// nothing waiting, the thread sleeps until a change comes.
constexpr std::chrono::milliseconds SETTLE_INTERVAL{10};
constexpr std::chrono::milliseconds IDLE_WAIT{1000};

}  // namespace

std::string loading_change_line(const LoadingChange& change) {
    Json line;
    line["event"] = "is_loading_change";
    line["value"] = change.loading;
    return to_json_line(line);
}

LoadRecorder::LoadRecorder(LoadingChangeQueue& changes, std::filesystem::path csv_path, const TimerLinkSet& links,
                           std::function<void()> on_summary_change)
    : changes_(changes),
      on_summary_change_(std::move(on_summary_change)),
      log_(std::move(csv_path), links),
      summary_(std::make_shared<const LoadSummary>()),
      thread_([this] { run(); }) {}

LoadRecorder::~LoadRecorder() { finish(); }

void LoadRecorder::run() {
    while (!finishing_.load()) {
        if (const auto change = changes_.wait_take(log_.waiting() ? SETTLE_INTERVAL : IDLE_WAIT)) {
            record(*change);
        }
        log_.settle();
        publish();
    }
}

void LoadRecorder::finish() {
    if (!thread_.joinable()) return;
    finishing_.store(true);
    changes_.interrupt();
    thread_.join();
    while (const auto change = changes_.take()) record(*change);
    log_.settle(true);
    publish();
}

void LoadRecorder::record(const LoadingChange& change) {
    log_line(loading_change_line(change));
    log_.change(change);
}

void LoadRecorder::publish() {
    if (*summary_.load() == log_.summary()) return;
    summary_.store(std::make_shared<const LoadSummary>(log_.summary()));
    if (on_summary_change_) on_summary_change_();
}

}  // namespace vantor

// The one consumer of the tracking loop's loading changes: on a thread of its own it writes each
// change as an event line and feeds the load log, so that neither waits for the status window
// (a modal dialog or a dragged window stalls its event loop, never the log).
#pragma once

#include "vantor_igt/loads/load_log.h"
#include "vantor_igt/timer/timer_link_set.h"
#include "vantor_igt/tracking/loading_change.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vantor {

class LoadRecorder {
public:
    // Starts the thread. `changes` and `links` (read on the recorder's thread, as Settings
    // switches them on and off) must outlive the recorder. `on_summary_change` (none: nothing)
    // is called on the recorder's thread after each new summary; it must not block.
    LoadRecorder(LoadingChangeQueue& changes, std::filesystem::path csv_path, const TimerLinkSet& links,
                 std::function<void()> on_summary_change = {});
    // finish(), if it has not run.
    ~LoadRecorder();
    LoadRecorder(const LoadRecorder&) = delete;
    LoadRecorder& operator=(const LoadRecorder&) = delete;

    // Shutdown, once the tracking loop and the links have stopped: writes every change still
    // queued, settles every load (what a stopped link did not deal with was not delivered) and
    // ends the thread.
    void finish();

    // Any thread: the loads written so far.
    std::shared_ptr<const LoadSummary> summary() const { return summary_.load(); }

private:
    void run();
    void record(const LoadingChange& change);
    void publish();

    LoadingChangeQueue& changes_;
    const std::function<void()> on_summary_change_;
    LoadLog log_;  // the recorder's thread only, until finish() has joined it
    std::atomic<std::shared_ptr<const LoadSummary>> summary_;
    std::atomic<bool> finishing_{false};
    std::thread thread_;  // last: it starts once everything it uses is made
};

// The line written for each change: {"event": "is_loading_change", "value": true}.
std::string loading_change_line(const LoadingChange& change);

}  // namespace vantor

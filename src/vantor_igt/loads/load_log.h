// The live load log: every load (a change to loading and the change back) becomes one line of
// loads.csv, with when it began, how long it lasted and what the timer got, and the status
// window shows the count, the time removed and the longest load since start. The file's name and
// lines (LOAD_LOG_FILE, load_record_line) are vantor_core/load_log_format.h's, whose reader
// vantor-inspect holds a recorded run against.
#pragma once

#include "vantor_core/load_log_format.h"
#include "vantor_igt/timer/timer_link_set.h"
#include "vantor_igt/tracking/loading_change.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

struct LoadSummary {
    int count = 0;
    double removed_s = 0;  // the loads a timer paused
    double longest_s = 0;
    friend bool operator==(const LoadSummary&, const LoadSummary&) = default;
};

// One thread only (the load recorder's). A load is written once every link has dealt with the change that ended it,
// so that what the timer got is known; a link that never does (stopped) is settled at the end. A load counts the
// links that ran both when it began and when it ended, and waits for those that still run.
class LoadLog {
public:
    // `links`: the timer links that run, as Settings changes them (none: the timer is off); it
    // must outlive the log.
    LoadLog(std::filesystem::path csv_path, const TimerLinkSet& links);
    ~LoadLog();  // settles and writes what is still pending
    LoadLog(const LoadLog&) = delete;
    LoadLog& operator=(const LoadLog&) = delete;

    // Each change, in order.
    void change(const LoadingChange& change);
    // Writes the ended loads whose outcome is known (all of them when `finish`).
    void settle(bool finish = false);

    const LoadSummary& summary() const { return summary_; }
    // Whether ended loads wait for a link to deal with their end.
    bool waiting() const { return !ended_.empty(); }

private:
    struct Ended {
        LoadingChange begin;
        LoadingChange end;
        TimerLinks links;  // those that ran throughout
    };
    std::string outcome(const Ended& load) const;
    void write(const LoadRecord& record);

    const std::filesystem::path csv_path_;
    const TimerLinkSet& links_;
    std::optional<LoadingChange> begun_;
    TimerLinks begun_links_;
    std::deque<Ended> ended_;
    LoadSummary summary_;
    std::string last_failure_;
};

// "3 loads, 0:04.2 removed, longest 0:01.7" for the status window.
std::string load_summary_text(const LoadSummary& summary);

}  // namespace vantor

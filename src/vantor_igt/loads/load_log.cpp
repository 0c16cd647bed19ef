#include "vantor_igt/loads/load_log.h"

#include "vantor_core/log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace vantor {

namespace {

// m:ss.s, rounded to tenths.
std::string minutes_text(double seconds) {
    const long long tenths = std::llround(std::max(seconds, 0.0) * 10);
    const long long minutes = tenths / 600;
    const long long rest = tenths % 600;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", minutes, rest / 10, rest % 10);
    return text;
}

}  // namespace

std::string load_summary_text(const LoadSummary& summary) {
    return std::to_string(summary.count) + (summary.count == 1 ? " load, " : " loads, ") +
           minutes_text(summary.removed_s) + " removed, longest " + minutes_text(summary.longest_s);
}

LoadLog::LoadLog(std::filesystem::path csv_path, const TimerLinkSet& links)
    : csv_path_(std::move(csv_path)), links_(links) {}

LoadLog::~LoadLog() { settle(true); }

void LoadLog::change(const LoadingChange& change) {
    if (change.loading) {
        begun_ = change;
        begun_links_ = links_.links();
        return;
    }
    // An end without a beginning cannot happen: the first change is always a load beginning.
    if (!begun_) return;
    TimerLinks throughout;
    for (const auto& link : links_.links()) {
        if (std::find(begun_links_.begin(), begun_links_.end(), link) != begun_links_.end()) throughout.push_back(link);
    }
    ended_.push_back({*begun_, change, std::move(throughout)});
    begun_.reset();
    begun_links_.clear();
}

std::string LoadLog::outcome(const Ended& load) const {
    if (load.links.empty()) return TIMER_OFF;
    for (const auto& link : load.links) {
        if (link->delivered(load.begin.seq) && link->delivered(load.end.seq)) return TIMER_PAUSED;
    }
    // The timer answered, but kept no game time: no attempt ran through the whole load.
    for (const auto& link : load.links) {
        if (link->no_attempt(load.begin.seq) && link->no_attempt(load.end.seq)) return TIMER_NO_ATTEMPT;
    }
    return TIMER_NOT_CONNECTED;
}

void LoadLog::settle(bool finish) {
    while (!ended_.empty()) {
        const Ended& load = ended_.front();
        if (!finish) {
            // A link switched off since has stopped and will deal with nothing more.
            const TimerLinks running = links_.links();
            for (const auto& link : load.links) {
                const bool runs = std::find(running.begin(), running.end(), link) != running.end();
                if (runs && link->handled_through() < load.end.seq) return;
            }
        }
        LoadRecord record{load.begin.wall, load.end.monotonic_s - load.begin.monotonic_s, outcome(load)};
        ++summary_.count;
        if (record.timer == TIMER_PAUSED) summary_.removed_s += record.duration_s;
        summary_.longest_s = std::max(summary_.longest_s, record.duration_s);
        write(record);
        ended_.pop_front();
    }
}

void LoadLog::write(const LoadRecord& record) {
    std::error_code error;
    const bool is_new = !std::filesystem::exists(csv_path_, error) || std::filesystem::file_size(csv_path_, error) == 0;
    // One write of the whole text, flushed at once: a crash loses at most the load under way.
    std::string text = is_new ? std::string(LOAD_LOG_HEADER) + "\n" : std::string();
    text += load_record_line(record) + "\n";
    errno = 0;
    std::ofstream out(csv_path_, std::ios::binary | std::ios::app);
    if (out) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
    }
    if (out) {
        last_failure_.clear();
        return;
    }
    const std::string line = "Cannot write the load log " + csv_path_.string() + ": " +
                             (errno != 0 ? std::strerror(errno) : "write failed") + "; the program goes on without it";
    if (line != last_failure_) log_line(line);
    last_failure_ = line;
}

}  // namespace vantor

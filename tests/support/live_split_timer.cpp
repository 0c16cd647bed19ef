#include "support/live_split_timer.h"

#include <cstdlib>

namespace vantor::testing {

LiveSplitTimer::Time LiveSplitTimer::current(Clock::time_point now) const {
    Time time;
    time.real = running_ ? now - started_ : Duration::zero();
    if (paused_) {
        time.game = pause_time_;
    } else if (loading_times_) {
        time.game = time.real - *loading_times_;
    }
    return time;
}

// LiveSplitState.IsGameTimePaused's setter.
void LiveSplitTimer::set_paused(bool paused, Clock::time_point now) {
    const Time time = current(now);
    if (!paused && paused_) {
        set_loading_times(time.real - time.game.value_or(time.real), now);
    } else if (paused && !paused_) {
        pause_time_ = time.game.value_or(time.real);
    }
    paused_ = paused;
}

// LiveSplitState.LoadingTimes' setter.
void LiveSplitTimer::set_loading_times(Duration loading, Clock::time_point now) {
    loading_times_ = loading;
    if (paused_) pause_time_ = current(now).real - loading;
}

// TimerModel.Start: the pause stays; the loading times go.
void LiveSplitTimer::start(Clock::time_point now) {
    if (running_) return;
    running_ = true;
    started_ = now;
    loading_times_.reset();
    splits_.clear();
    attempts_.emplace_back();
}

// TimerModel.Split: the current time, game time as it is (none when uninitialized).
void LiveSplitTimer::split(Clock::time_point now) {
    if (!running_ || current(now).real <= Duration::zero()) return;
    splits_.push_back(current(now));
    attempts_.back() = splits_;
}

// TimerModel.ResetState: the pause ends and the loading times are zero.
void LiveSplitTimer::reset(Clock::time_point now) {
    if (!running_) return;
    set_paused(false, now);
    set_loading_times(Duration::zero(), now);
    running_ = false;
}

std::optional<std::string> LiveSplitTimer::command(std::string_view line, Clock::time_point now) {
    const std::size_t space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    if (name == "pausegametime") {
        set_paused(true, now);
    } else if (name == "unpausegametime") {
        set_paused(false, now);
    } else if (name == "addloadingtimes" && space != std::string_view::npos) {
        // The stand-in reads plain seconds ("0", "1.5"); LiveSplit reads more forms.
        const double seconds = std::strtod(std::string(line.substr(space + 1)).c_str(), nullptr);
        const auto added = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
        set_loading_times(loading_times_.value_or(Duration::zero()) + added, now);
    } else if (name == "ping") {
        return "pong";
    }
    // Anything else is logged by LiveSplit as an invalid command, and not answered.
    return std::nullopt;
}

std::vector<std::string> LineReader::add(std::string_view bytes) {
    pending_.append(bytes);
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t at = 0; at < pending_.size(); ++at) {
        const char c = pending_[at];
        if (c == '\n') {
            lines.push_back(pending_.substr(begin, at - begin));
            begin = at + 1;
        } else if (c == '\r') {
            if (at + 1 == pending_.size()) break;  // is a "\n" next? wait and see
            lines.push_back(pending_.substr(begin, at - begin));
            if (pending_[at + 1] == '\n') ++at;
            begin = at + 1;
        }
    }
    pending_.erase(0, begin);
    return lines;
}

}  // namespace vantor::testing

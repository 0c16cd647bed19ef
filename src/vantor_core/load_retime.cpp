#include "vantor_core/load_retime.h"

#include <algorithm>
#include <cmath>

namespace vantor {

std::int64_t to_ms(double seconds) { return std::llround(seconds * 1000.0); }

LoadRetimer::LoadRetimer(const RetimeOptions& options)
    : from_ms_(to_ms(options.from_s)),
      min_frames_(std::max(options.min_frames, 1)),
      nominal_frame_s_(options.nominal_frame_s) {
    if (options.to_s) {
        to_ms_ = to_ms(*options.to_s);
    }
}

std::vector<RetimeEvent> LoadRetimer::add_frame(const FrameVerdict& frame) {
    std::vector<RetimeEvent> changes;
    if (done_) {
        return changes;
    }
    Seen current{frame.index, frame.timestamp_s, to_ms(frame.timestamp_s), frame.loading, frame.judged};
    // A decoder that repeats or reorders a timestamp must not make time run backwards.
    if (last_ && current.ms < last_->ms) {
        current.ms = last_->ms;
        current.timestamp_s = last_->timestamp_s;
    }
    if (!started_ && current.ms >= from_ms_) {
        started_ = true;
        // The frame before was still on screen when the range began.
        if (current.ms > from_ms_ && last_) {
            enter(*last_, from_ms_, changes);
        }
    }
    if (started_ && to_ms_ && current.ms >= *to_ms_) {
        end_ms_ = *to_ms_;
        close(current.index, end_ms_, changes);
        done_ = true;
    } else if (started_) {
        enter(current, current.ms, changes);
    }
    if (last_) {
        interval_s_ = current.timestamp_s - last_->timestamp_s;
    }
    last_ = current;
    return changes;
}

std::vector<RetimeEvent> LoadRetimer::finish() {
    std::vector<RetimeEvent> changes;
    if (done_) {
        return changes;
    }
    done_ = true;
    const std::int64_t video_end_ms = read_end_ms();
    if (!started_ && last_ && from_ms_ < video_end_ms) {
        started_ = true;
        enter(*last_, from_ms_, changes);
    }
    end_ms_ = to_ms_ ? std::min(*to_ms_, video_end_ms) : video_end_ms;
    close(last_ ? last_->index + 1 : 0, end_ms_, changes);
    return changes;
}

std::int64_t LoadRetimer::read_end_ms() const {
    if (!last_) {
        return 0;
    }
    const double interval_s = interval_s_ && *interval_s_ > 0.0 ? *interval_s_ : nominal_frame_s_;
    return std::max(to_ms(last_->timestamp_s + interval_s), last_->ms);
}

RetimeSummary LoadRetimer::summary() const {
    RetimeSummary summary;
    summary.to_ms = done_ ? end_ms_ : std::max(read_end_ms(), from_ms_);
    summary.from_ms = std::min(from_ms_, summary.to_ms);
    summary.frames = frames_;
    summary.loads = loads_;
    summary.load_time_ms = load_time_ms_;
    summary.exact_from_frames = longest_unjudged_run_ + 1;
    return summary;
}

void LoadRetimer::enter(const Seen& frame, std::int64_t at_ms, std::vector<RetimeEvent>& changes) {
    ++frames_;
    unjudged_run_ = frame.judged ? 0 : unjudged_run_ + 1;
    longest_unjudged_run_ = std::max(longest_unjudged_run_, unjudged_run_);
    if (frame.loading) {
        if (!open_) {
            open_ = OpenLoad{frame.index, at_ms, 0};
            RetimedLoad began;
            began.first_frame = frame.index;
            began.start_ms = at_ms;
            changes.push_back(RetimeEvent{RetimeEvent::Kind::began, began});
        }
        ++open_->frames;
    } else {
        close(frame.index, at_ms, changes);
    }
}

void LoadRetimer::close(std::int64_t end_frame, std::int64_t end_ms, std::vector<RetimeEvent>& changes) {
    if (!open_) {
        return;
    }
    RetimedLoad load{0, open_->first_frame, end_frame, open_->start_ms, end_ms, open_->frames};
    open_.reset();
    if (load.frames >= min_frames_ && load.duration_ms() > 0) {
        load.load = ++loads_;
        load_time_ms_ += load.duration_ms();
        changes.push_back(RetimeEvent{RetimeEvent::Kind::ended, load});
    } else {
        changes.push_back(RetimeEvent{RetimeEvent::Kind::dropped, load});
    }
}

}  // namespace vantor

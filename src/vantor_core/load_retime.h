// Retiming a recorded run: the loading verdicts of a video's frames, in order, become the
// loads and the totals over a range of the video. Times are whole milliseconds from the
// decoder's frame timestamps, so a variable frame rate needs nothing special.
//
// A frame is on screen from its timestamp until the next frame's. A frame's verdict may be
// judged on its pixels or taken from the judged frames around it; the summary states how far
// that leaves the loads exact. The range [from, to) takes
// every frame on screen in it: the frame on screen at `from` is its first. A load runs from its
// first loading frame to the first frame after it; one on screen where the range begins starts
// at `from`, and one still on screen where the range ends ends at `to`.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vantor {

struct RetimeOptions {
    double from_s = 0.0;
    std::optional<double> to_s;  // none: the video's end
    int min_frames = 1;          // a load on fewer frames of the range does not count
    // One frame's duration when the video's end cannot be measured (a video of one frame).
    double nominal_frame_s = 0.0;
};

// The decoder's view of one frame and the detector's verdict on it.
struct FrameVerdict {
    std::int64_t index = 0;
    double timestamp_s = 0.0;
    bool loading = false;
    bool judged = true;  // false: the verdict of the judged frames around it
};

struct RetimedLoad {
    int load = 0;                  // 1, 2, ... among the loads that count; 0 while not known
    std::int64_t first_frame = 0;  // its first loading frame
    std::int64_t end_frame = 0;    // the first frame after it: one past its last frame at the range's end
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::int64_t frames = 0;  // its frames within the range
    std::int64_t duration_ms() const { return end_ms - start_ms; }
    friend bool operator==(const RetimedLoad&, const RetimedLoad&) = default;
};

struct RetimeSummary {
    std::int64_t frames = 0;  // frames on screen in the range
    std::int64_t from_ms = 0;
    std::int64_t to_ms = 0;
    int loads = 0;
    std::int64_t load_time_ms = 0;
    // Every load and every stretch of play of this many frames or more in the range holds a
    // judged frame: one more than the longest run of frames not judged (1: all were).
    std::int64_t exact_from_frames = 1;
    std::int64_t real_time_ms() const { return to_ms - from_ms; }
    std::int64_t game_time_ms() const { return real_time_ms() - load_time_ms; }
    friend bool operator==(const RetimeSummary&, const RetimeSummary&) = default;
};

// What one frame (or the end of the video) did to the loads.
struct RetimeEvent {
    enum class Kind { began, ended, dropped };
    Kind kind = Kind::began;
    // began: first_frame and start_ms; ended: the whole load with its number; dropped: a load
    // that ended on fewer than min_frames frames.
    RetimedLoad load;
};

// Takes a video's frames one by one, in decoding order.
class LoadRetimer {
public:
    explicit LoadRetimer(const RetimeOptions& options);

    // Adds the next frame. Returns the changes it made, in order (none for most frames). Once
    // a frame at or after `to` has come, the range is over and `done()` is true.
    std::vector<RetimeEvent> add_frame(const FrameVerdict& frame);
    bool done() const { return done_; }

    // The video ended: closes the range at `to` or at the video's end (the last frame's
    // timestamp plus the interval before it), whichever comes first.
    std::vector<RetimeEvent> finish();

    // The range as far as it has been read; after finish() or done(), the final totals.
    RetimeSummary summary() const;
    // The end of the frames read so far: the last frame's timestamp plus one frame.
    std::int64_t read_end_ms() const;

private:
    struct Seen {
        std::int64_t index = 0;
        double timestamp_s = 0.0;
        std::int64_t ms = 0;
        bool loading = false;
        bool judged = true;
    };
    struct OpenLoad {
        std::int64_t first_frame = 0;
        std::int64_t start_ms = 0;
        std::int64_t frames = 0;
    };

    void enter(const Seen& frame, std::int64_t at_ms, std::vector<RetimeEvent>& changes);
    void close(std::int64_t end_frame, std::int64_t end_ms, std::vector<RetimeEvent>& changes);

    std::int64_t from_ms_ = 0;
    std::optional<std::int64_t> to_ms_;
    int min_frames_ = 1;
    double nominal_frame_s_ = 0.0;

    std::optional<Seen> last_;
    std::optional<double> interval_s_;  // between the last two frames
    std::optional<OpenLoad> open_;
    bool started_ = false;
    bool done_ = false;
    std::int64_t end_ms_ = 0;  // the range's end, once known
    std::int64_t frames_ = 0;
    std::int64_t unjudged_run_ = 0;
    std::int64_t longest_unjudged_run_ = 0;
    int loads_ = 0;
    std::int64_t load_time_ms_ = 0;
};

// Whole seconds to milliseconds, rounded to the nearest.
std::int64_t to_ms(double seconds);

}  // namespace vantor

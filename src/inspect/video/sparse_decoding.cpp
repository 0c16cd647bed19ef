#include "inspect/video/sparse_decoding.h"

#include "vantor_core/load_retime.h"
#include "vantor_video/frame_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace vantor::inspect {

namespace {

// A segment holds at least this many packets, so that a video of keyframes alone is not cut
// into segments of a frame each.
constexpr std::size_t MIN_SEGMENT_PACKETS = 30;
// A first segment longer than this (20 s at 60 frames a second) is read frame by frame: a
// decoder a segment would hold too much of the video, and a second pass decode too much again.
constexpr std::size_t FIRST_SEGMENT_MAX_PACKETS = 1200;
// Beyond this a later segment stops the reading, with a line that says to read frame by frame.
constexpr std::size_t SEGMENT_MAX_PACKETS = 12000;
constexpr double DECODERS_MEMORY_BYTES = 2.0 * 1024 * 1024 * 1024;
constexpr std::int64_t NO_PTS = AV_NOPTS_VALUE;
constexpr std::int64_t UNBOUNDED = std::numeric_limits<std::int64_t>::max();

bool contains(const std::vector<std::int64_t>& sorted, std::int64_t value) {
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

void add_sorted(std::vector<std::int64_t>& sorted, const std::vector<std::int64_t>& more) {
    sorted.insert(sorted.end(), more.begin(), more.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

PacketRef clone(const AVPacket& packet) {
    PacketRef copy(av_packet_clone(&packet));
    if (!copy) throw std::bad_alloc();
    return copy;
}

// The packets of one segment, read-only once the reader has handed it on.
struct Segment {
    int index = 0;
    std::vector<PacketRef> packets;  // its own, in decoding order
    std::vector<std::size_t> keys;   // the keyframes among them
    std::vector<PacketRef> lead;     // the next keyframe and its leading pictures, when it has any
    std::int64_t key_pts = NO_PTS;   // its frames: key_pts <= pts < end_pts (the first: pts < end_pts)
    std::int64_t end_pts = UNBOUNDED;
    std::vector<std::int64_t> frames;  // the pts of its frames, ascending
    std::vector<std::int64_t> always;  // frames the first pass judges whatever they are (the range's ends)
    bool every = false;                // packets without timestamps: its frames are known only decoded
    bool before_range = false;         // every frame lies before the range: nothing to decode
    bool last = false;                 // no segment is needed after it
    std::string too_long;              // set when the reading stops in it for want of keyframes

    bool owns(std::int64_t pts) const {
        if (pts == NO_PTS) return every;
        return (index == 0 || pts >= key_pts) && pts < end_pts;
    }
    std::ptrdiff_t frame_index(std::int64_t pts) const {
        const auto at = std::lower_bound(frames.begin(), frames.end(), pts);
        return at != frames.end() && *at == pts ? at - frames.begin() : -1;
    }
};

struct Job {
    std::shared_ptr<const Segment> segment;
    bool second_pass = false;
    bool every = false;                // decode every frame
    std::vector<std::int64_t> wanted;  // ascending: decode these whole (a second pass: only these)
};

struct Outcome {
    std::vector<SeenFrame> judged;  // its own frames, in the order decoded
    std::optional<std::string> damage;
    std::optional<std::string> error;
    int reorder_delay_frames = 0;
    std::int64_t decoded = 0;
    bool interrupted = false;
};

// Takes judged frames into the segment's list, by pts. False when one is not in it, or comes
// twice: the packets do not account for the frames.
bool take_judged(std::vector<SeenFrame>& frames, std::vector<SeenFrame>&& judged, bool first_pass) {
    std::vector<bool> seen(frames.size(), false);
    for (SeenFrame& frame : judged) {
        const auto at = std::lower_bound(frames.begin(), frames.end(), frame.pts,
                                         [](const SeenFrame& f, std::int64_t pts) { return f.pts < pts; });
        if (at == frames.end() || at->pts != frame.pts) {
            if (first_pass) return false;
            continue;
        }
        const auto i = static_cast<std::size_t>(at - frames.begin());
        if (first_pass && seen[i]) return false;
        seen[i] = true;
        if (frame.thumbnail.empty()) frame.thumbnail = at->thumbnail;
        *at = std::move(frame);
    }
    return true;
}

}  // namespace

struct SparseDecoding::State {
    SparseOptions options;
    std::unique_ptr<VideoSource> source;
    DecoderSetup setup;
    double time_base_s = 0.0;
    std::int64_t origin = 0;
    int workers = 1;
    std::size_t capacity = 4;  // segments read ahead of the one being joined
    std::atomic<bool> cancel{false};

    // The reader's own.
    std::unique_ptr<Segment> first;
    PacketRef carried;  // the keyframe that starts the segment after `first`
    struct Boundary {
        std::int64_t at_ms = 0;
        bool found = false;
        bool next_first = false;  // the next segment's first frame is the boundary's
    };
    std::vector<Boundary> boundaries;
    bool beyond_to = false;

    // Shared, under `mutex`: the job queue, the outcomes and the segments being worked on.
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable outcome_ready;
    std::condition_variable room;
    std::deque<Job> jobs;
    std::map<int, Outcome> first_passes;
    std::map<int, Outcome> second_passes;
    std::map<int, std::shared_ptr<const Segment>> segments;
    bool reading_done = false;
    bool stopping = false;
    std::optional<std::string> reading_error;
    Counts counts;
    int reorder_delay_frames = 0;

    // The caller's own: each segment's plan, from its first pass to its joining.
    struct Plan {
        std::shared_ptr<const Segment> segment;
        std::vector<SeenFrame> frames;
        bool second = false;  // waits for a second pass
        bool whole = false;   // that decodes every frame, and gives the frames as decoded
        bool end = false;     // no frames: the reading ends here
        std::optional<std::string> damage;
    };
    std::map<int, Plan> plans;
    int next_plan = 0;
    bool planned_all = false;
    int next_segment = 0;
    std::map<int, std::vector<std::int64_t>> carried_wanted;
    std::optional<std::string> damage;
    bool finished = false;

    std::thread reader;
    std::vector<std::thread> pool;

    bool interrupted() const {
        return cancel.load(std::memory_order_relaxed) ||
               (options.interrupted != nullptr && options.interrupted->load(std::memory_order_relaxed));
    }
    // Seconds from the video's start; the reader sets `origin` before it hands on the first
    // segment, and nothing changes it after.
    double seconds(std::int64_t pts) const { return double(pts - origin) * time_base_s; }
    std::int64_t ms(std::int64_t pts) const { return to_ms(seconds(pts)); }

    // Reads packets into `segment` up to the next keyframe that may start a segment, which it
    // returns (null at the end, when interrupted, when the segment grew too long or when `led`
    // says to stop). `led` runs once the segment's leading pictures are read: at its first
    // packet shown after its keyframe, or at its end.
    PacketRef read_segment(Segment& segment, std::size_t max_packets, const std::function<bool()>& led) {
        bool reading = true;
        bool leading = true;
        auto end_of_leading = [&] {
            if (leading && led) reading = led();
            leading = false;
        };
        for (;;) {
            PacketRef packet = make_packet();
            if (interrupted() || !reading || !source->read(*packet)) {
                end_of_leading();
                return nullptr;
            }
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (key && segment.packets.size() >= MIN_SEGMENT_PACKETS) {
                end_of_leading();
                return reading ? std::move(packet) : nullptr;
            }
            if (packet->pts == NO_PTS) segment.every = true;
            if (key) segment.keys.push_back(segment.packets.size());
            const bool trailing = packet->pts > segment.key_pts;
            segment.packets.push_back(std::move(packet));
            if (trailing) end_of_leading();
            if (segment.packets.size() > max_packets) {
                segment.too_long = std::to_string(max_packets);
                end_of_leading();
                return nullptr;
            }
        }
    }

    // What a segment's decoders need to know once the next segment's first packets are read.
    void complete(Segment& segment, const Segment* next) {
        if (next != nullptr) {
            segment.end_pts = next->key_pts;
            std::size_t leading = 1;
            while (leading < next->packets.size() && next->packets[leading]->pts < next->key_pts) ++leading;
            if (leading > 1) {
                for (std::size_t i = 0; i < leading; ++i) segment.lead.push_back(clone(*next->packets[i]));
            }
        } else {
            segment.last = true;
        }
        for (const PacketRef& packet : segment.packets) {
            if ((packet->flags & AV_PKT_FLAG_DISCARD) == 0 && segment.owns(packet->pts)) {
                segment.frames.push_back(packet->pts);
            }
        }
        for (std::size_t i = 1; i < segment.lead.size(); ++i) {
            if ((segment.lead[i]->flags & AV_PKT_FLAG_DISCARD) == 0) segment.frames.push_back(segment.lead[i]->pts);
        }
        std::sort(segment.frames.begin(), segment.frames.end());
        if (segment.index == 0 && !source->start_pts() && !segment.frames.empty()) origin = segment.frames.front();
        if (segment.frames.empty()) return;

        // Wholly before the frame on screen where the range begins.
        segment.before_range = next != nullptr && options.from_ms > 0 && ms(segment.end_pts) < options.from_ms;
        // The frames at the range's ends (the first at or after each, and the two before it, on
        // screen as it begins), and the video's last.
        const std::vector<std::int64_t>& frames = segment.frames;
        for (Boundary& boundary : boundaries) {
            if (boundary.found) continue;
            if (boundary.next_first) {
                segment.always.push_back(frames.front());
                boundary.found = true;
                continue;
            }
            const auto at =
                std::find_if(frames.begin(), frames.end(), [&](std::int64_t pts) { return ms(pts) >= boundary.at_ms; });
            if (at != frames.end()) {
                segment.always.insert(segment.always.end(), at - std::min<std::ptrdiff_t>(at - frames.begin(), 2),
                                      at + 1);
                boundary.found = true;
            } else if (next != nullptr && ms(next->key_pts) >= boundary.at_ms) {
                const auto last_two = std::min<std::ptrdiff_t>(std::ssize(frames), 2);
                segment.always.insert(segment.always.end(), frames.end() - last_two, frames.end());
                boundary.next_first = true;
            }
        }
        if (next == nullptr) segment.always.push_back(segment.frames.back());
        add_sorted(segment.always, {});
        if (options.to_ms && boundaries.back().found) beyond_to = true;
    }

    // Hands a completed segment to the pool, once fewer than `capacity` are being worked on.
    bool hand_on(std::unique_ptr<Segment> segment) {
        std::shared_ptr<const Segment> shared = std::move(segment);
        std::unique_lock lock(mutex);
        room.wait(lock, [&] { return stopping || segments.size() < capacity; });
        if (stopping) return false;
        segments[shared->index] = shared;
        if (!shared->before_range && shared->too_long.empty()) {
            jobs.push_back(Job{shared, false, shared->every || options.every_frame, shared->always});
            work_ready.notify_one();
        }
        outcome_ready.notify_all();
        return true;
    }

    void read_all() {
        try {
            // A segment is handed on once the next one's leading pictures are read.
            std::unique_ptr<Segment> previous;
            std::unique_ptr<Segment> current = std::move(first);
            PacketRef start = std::move(carried);
            bool stopped = false;
            auto hand_on_previous = [&] {
                complete(*previous, current.get());
                if (beyond_to) previous->last = true;
                stopped = !hand_on(std::move(previous)) || beyond_to;
                return !stopped;
            };
            while (start && !stopped) {
                previous = std::move(current);
                current = std::make_unique<Segment>();
                current->index = previous->index + 1;
                current->key_pts = start->pts;
                current->keys.push_back(0);
                current->packets.push_back(std::move(start));
                start = read_segment(*current, SEGMENT_MAX_PACKETS, hand_on_previous);
                if (!current->too_long.empty()) break;
            }
            if (!stopped) {
                complete(*current, nullptr);
                hand_on(std::move(current));
            }
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            reading_error = e.what();
        }
        std::lock_guard lock(mutex);
        reading_done = true;
        outcome_ready.notify_all();
    }

    Outcome decode(const Job& job, FrameJudge& judge) {
        const Segment& segment = *job.segment;
        Outcome outcome;
        std::vector<const AVPacket*> packets;
        for (const PacketRef& packet : segment.packets) packets.push_back(packet.get());
        for (const PacketRef& packet : segment.lead) packets.push_back(packet.get());
        std::size_t begin = 0;
        std::size_t end = packets.size();
        if (job.second_pass && !job.every) {
            // From the last keyframe that all the wanted frames follow, to the last of them.
            std::optional<std::size_t> first_wanted;
            std::optional<std::size_t> last_wanted;
            for (std::size_t i = 0; i < packets.size(); ++i) {
                if (!contains(job.wanted, packets[i]->pts)) continue;
                if (!first_wanted) first_wanted = i;
                last_wanted = i;
            }
            if (!last_wanted) return outcome;
            end = *last_wanted + 1;
            for (const std::size_t key : segment.keys) {
                if (key <= *first_wanted && packets[key]->pts <= job.wanted.front()) begin = key;
            }
        }
        FrameDecoder decoder(setup, 1);
        FrameRef previous = options.thumbnails ? make_frame() : nullptr;
        std::ptrdiff_t previous_index = -2;
        // Verdicts known as soon as a picture is decoded, by its index in the segment's frames
        // (-1: not judged yet): whether a frame no other refers to can change the answer is
        // known when the frames shown around it were decoded before it, as B-frames' are.
        std::vector<std::int8_t> early(segment.frames.size(), -1);
        // The verdict of a frame given out is always taken on that frame: the early one steers
        // the decoding alone (the picture judged early may be another, or half a frame).
        auto verdict_of = [&](const AVFrame& frame, std::int64_t pts) {
            const bool loading = judge.fits(frame) && judge.loading(frame);
            const std::ptrdiff_t index = segment.frame_index(pts);
            if (index >= 0) early[std::size_t(index)] = loading ? 1 : 0;
            return loading;
        };
        // Whether the judged frames nearest before and after the frame of `pts` differ.
        auto between_change = [&](std::int64_t pts) {
            const std::ptrdiff_t index = segment.frame_index(pts);
            if (index < 0) return false;
            std::ptrdiff_t before = index - 1;
            while (before >= 0 && early[std::size_t(before)] < 0) --before;
            std::ptrdiff_t after = index + 1;
            while (after < std::ptrdiff_t(early.size()) && early[std::size_t(after)] < 0) ++after;
            return before >= 0 && after < std::ptrdiff_t(early.size()) &&
                   early[std::size_t(before)] != early[std::size_t(after)];
        };
        auto take = [&](const AVFrame& frame) {
            ++outcome.decoded;
            const std::int64_t pts = frame.pts != NO_PTS ? frame.pts : frame.best_effort_timestamp;
            if (!segment.owns(pts)) return;
            if (job.second_pass && !job.every && !contains(job.wanted, pts)) return;
            SeenFrame seen;
            seen.pts = pts;
            seen.timestamp_s = pts == NO_PTS ? std::nan("") : seconds(pts);
            seen.judged = true;
            seen.width_px = frame.width;
            seen.height_px = frame.height;
            seen.fits = judge.fits(frame);
            seen.loading = seen.fits && verdict_of(frame, pts);
            if (options.thumbnails && seen.fits) {
                // Both frames of a change, the segment's first and last frames (a change may lie
                // between two segments) and the frames at the range's ends.
                const std::ptrdiff_t index = segment.frame_index(pts);
                const bool adjacent = segment.every || (index >= 0 && index == previous_index + 1);
                const bool change = !outcome.judged.empty() && adjacent &&
                                    outcome.judged.back().loading != seen.loading;
                if (change && outcome.judged.back().thumbnail.empty() && outcome.judged.back().fits) {
                    outcome.judged.back().thumbnail = judge.thumbnail(*previous);
                }
                if (change || contains(segment.always, pts) || index == 0 ||
                    index + 1 == std::ptrdiff_t(segment.frames.size())) {
                    seen.thumbnail = judge.thumbnail(frame);
                }
                av_frame_unref(previous.get());
                if (av_frame_ref(previous.get(), &frame) < 0) throw std::bad_alloc();
                previous_index = index;
            }
            outcome.judged.push_back(std::move(seen));
        };
        for (std::size_t i = begin; i < end; ++i) {
            if (interrupted()) {
                outcome.interrupted = true;
                return outcome;
            }
            const AVPacket& packet = *packets[i];
            const bool every = job.every || contains(job.wanted, packet.pts) || between_change(packet.pts);
            const bool sent = decoder.send(packet, every);
            while (const AVFrame* frame = decoder.receive()) take(*frame);
            if (!sent) break;
            if (const AVFrame* picture = decoder.last_picture(); picture != nullptr && packet.pts != NO_PTS) {
                verdict_of(*picture, packet.pts);
            }
        }
        decoder.finish();
        while (const AVFrame* frame = decoder.receive()) take(*frame);
        outcome.damage = decoder.damage();
        outcome.reorder_delay_frames = decoder.reorder_delay_frames();
        return outcome;
    }

    void work() {
        FrameJudge judge(options.crop, options.thumbnail_width_px);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                work_ready.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (stopping) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            Outcome outcome;
            try {
                outcome = decode(job, judge);
            } catch (const std::exception& e) {
                outcome.error = e.what();
            }
            std::lock_guard lock(mutex);
            (job.second_pass ? counts.second_pass : counts.first_pass) += outcome.decoded;
            reorder_delay_frames = std::max(reorder_delay_frames, outcome.reorder_delay_frames);
            (job.second_pass ? second_passes : first_passes)[job.segment->index] = std::move(outcome);
            outcome_ready.notify_all();
        }
    }

    // The segment's frames as its packets list them, with the first pass's judged ones in.
    // False when the first pass judged frames the packets do not account for.
    bool listed_frames(const Segment& segment, const Outcome* first_pass, std::vector<SeenFrame>& frames) const {
        frames.clear();
        frames.reserve(segment.frames.size());
        for (const std::int64_t pts : segment.frames) {
            SeenFrame frame;
            frame.pts = pts;
            frame.timestamp_s = seconds(pts);
            frames.push_back(std::move(frame));
        }
        if (first_pass == nullptr) return true;
        return take_judged(frames, std::vector<SeenFrame>(first_pass->judged), true);
    }

    void fail_on(const Outcome& outcome) const {
        if (outcome.error) throw VideoError(source->path() + ": " + *outcome.error);
    }

    // Plans the next segment not yet planned, once the first passes it depends on are in:
    // its own and the next segment's (for a change between them). Its second pass goes to
    // the front of the queue at once, so that the second passes of segments far ahead of the
    // one being joined run beside the first passes. False when it must wait.
    bool plan_next() {
        const int index = next_plan;
        if (planned_all) return false;
        if (segments.count(index) == 0) {
            if (!reading_done) return false;
            plans[index].end = true;
            planned_all = true;
            ++next_plan;
            return true;
        }
        const std::shared_ptr<const Segment> segment = segments.at(index);
        Plan& plan = plans[index];
        plan.segment = segment;
        if (!segment->too_long.empty()) {
            plan.end = true;
            plan.damage = "no keyframe for " + segment->too_long + " packets; read it with --every-frame";
            planned_all = true;
            ++next_plan;
            return true;
        }
        std::shared_ptr<const Segment> following;
        if (!segment->last) {
            if (segments.count(index + 1) == 0 && !reading_done) return false;
            if (segments.count(index + 1) > 0) following = segments.at(index + 1);
            if (following && (!following->too_long.empty() || following->before_range)) following = nullptr;
        }
        const Outcome* first = nullptr;
        if (!segment->before_range) {
            if (first_passes.count(index) == 0) return false;
            first = &first_passes.at(index);
        }
        const Outcome* next_first = nullptr;
        if (following) {
            if (first_passes.count(index + 1) == 0) return false;
            next_first = &first_passes.at(index + 1);
        }
        ++next_plan;
        planned_all = segment->last;
        if ((first != nullptr && first->interrupted) || (next_first != nullptr && next_first->interrupted)) {
            plan.end = true;
            planned_all = true;
            return true;
        }
        if (first != nullptr) fail_on(*first);
        if (next_first != nullptr) fail_on(*next_first);

        const bool listed = listed_frames(*segment, first, plan.frames);
        if (first != nullptr && segment->every) {
            // Packets without timestamps: its frames are those decoded.
            plan.frames = first->judged;
            plan.damage = first->damage;
        } else if (first != nullptr && (first->damage || !listed)) {
            // Taken as a single decoder gives it: every frame decoded, as decoded.
            plan.whole = true;
            plan.second = true;
            jobs.push_front(Job{segment, true, true, {}});
            work_ready.notify_one();
        } else if (first != nullptr) {
            // The changes within the segment and between it and the next one's first judged frame.
            std::vector<SeenFrame> around = plan.frames;
            std::vector<SeenFrame> next_frames;
            if (next_first != nullptr && listed_frames(*following, next_first, next_frames)) {
                for (SeenFrame& frame : next_frames) {
                    const bool judged = frame.judged;
                    around.push_back(std::move(frame));
                    if (judged) break;
                }
            }
            std::vector<std::int64_t> wanted = std::move(carried_wanted[index]);
            carried_wanted.erase(index);
            std::vector<std::int64_t> own;
            std::vector<std::int64_t> theirs;
            for (const std::int64_t pts : frames_around_changes(around)) {
                (pts < segment->end_pts ? own : theirs).push_back(pts);
            }
            add_sorted(wanted, own);
            if (!theirs.empty()) add_sorted(carried_wanted[index + 1], theirs);
            const bool all_judged = std::all_of(wanted.begin(), wanted.end(), [&](std::int64_t pts) {
                const auto at = std::lower_bound(plan.frames.begin(), plan.frames.end(), pts,
                                                 [](const SeenFrame& f, std::int64_t p) { return f.pts < p; });
                return at == plan.frames.end() || at->pts != pts || at->judged;
            });
            if (!all_judged) {
                plan.second = true;
                jobs.push_front(Job{segment, true, false, std::move(wanted)});
                work_ready.notify_one();
            }
        }
        first_passes.erase(index);
        return true;
    }

    std::vector<SeenFrame> next() {
        if (finished) return {};
        std::unique_lock lock(mutex);
        const int index = next_segment;
        for (;;) {
            while (plan_next()) {
            }
            if (interrupted() || stopping) {
                finished = true;
                return {};
            }
            if (reading_error) {
                finished = true;
                throw VideoError(source->path() + ": " + *reading_error);
            }
            if (plans.count(index) > 0 && index < next_plan &&
                (!plans.at(index).second || second_passes.count(index) > 0)) {
                break;
            }
            outcome_ready.wait_for(lock, std::chrono::milliseconds(50));
        }
        Plan plan = std::move(plans.at(index));
        plans.erase(index);
        if (plan.end) {
            finished = true;
            damage = plan.damage;
            return {};
        }
        if (plan.second) {
            Outcome more = std::move(second_passes.at(index));
            second_passes.erase(index);
            if (more.interrupted) {
                finished = true;
                return {};
            }
            fail_on(more);
            if (plan.whole) {
                plan.frames = std::move(more.judged);
                plan.damage = more.damage;
            } else {
                take_judged(plan.frames, std::move(more.judged), false);
            }
        }
        take_neighbours_verdicts(plan.frames);
        segments.erase(index);
        room.notify_all();
        ++next_segment;
        damage = plan.damage;
        if (damage || plan.segment->last) finished = true;
        return std::move(plan.frames);
    }
};

SparseDecoding::SparseDecoding(std::unique_ptr<VideoSource> source, const SparseOptions& options)
    : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.options = options;
    s.source = std::move(source);
    s.setup = s.source->decoder_setup();
    s.time_base_s = double(s.setup.time_base_num) / double(s.setup.time_base_den);
    s.origin = s.source->start_pts().value_or(0);
    s.workers = options.workers > 0 ? options.workers : std::max(1, av_cpu_count());
    // A decoder holds its reference pictures and those waiting to be put in order, a dozen
    // frames at most: on many cores a 2160p video keeps the decoders within 2 GiB.
    const AVCodecParameters& stream = *s.setup.parameters;
    const int picture_bytes = av_image_get_buffer_size(AVPixelFormat(stream.format), stream.width, stream.height, 1);
    const double frame_bytes = picture_bytes > 0 ? picture_bytes : 3.0 * stream.width * stream.height;
    const int affordable = std::max(1, static_cast<int>(DECODERS_MEMORY_BYTES / (12.0 * frame_bytes)));
    if (options.workers <= 0) s.workers = std::min(s.workers, affordable);
    s.capacity = 2 * std::size_t(s.workers) + 2;
    s.boundaries.push_back({options.from_ms});
    if (options.to_ms) s.boundaries.push_back({*options.to_ms});

    s.first = std::make_unique<Segment>();
    s.carried = s.read_segment(*s.first, FIRST_SEGMENT_MAX_PACKETS, nullptr);
    if (!s.first->too_long.empty()) throw NotSegmentable("its keyframes lie too far apart");
    if (s.first->every) throw NotSegmentable("its packets have no timestamps");
    if (s.first->packets.empty())
        throw VideoError(s.source->path() + ": not a video that can be read (no frame could be decoded)");
    s.first->key_pts = s.first->packets.front()->pts;

    s.reader = std::thread([state = state_] { state->read_all(); });
    for (int i = 0; i < s.workers; ++i) s.pool.emplace_back([&s] { s.work(); });
}

SparseDecoding::~SparseDecoding() {
    State& s = *state_;
    s.cancel = true;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.work_ready.notify_all();
    s.room.notify_all();
    s.outcome_ready.notify_all();
    for (std::thread& thread : s.pool) thread.join();
    std::unique_lock lock(s.mutex);
    if (s.outcome_ready.wait_for(lock, std::chrono::milliseconds(500), [&] { return s.reading_done; })) {
        lock.unlock();
        s.reader.join();
    } else {
        s.reader.detach();
    }
}

std::vector<SeenFrame> SparseDecoding::next() { return state_->next(); }

const std::optional<std::string>& SparseDecoding::damage() const { return state_->damage; }

int SparseDecoding::reorder_delay_frames() const {
    std::lock_guard lock(state_->mutex);
    return state_->reorder_delay_frames;
}

SparseDecoding::Counts SparseDecoding::decoded() const {
    std::lock_guard lock(state_->mutex);
    return state_->counts;
}

}  // namespace vantor::inspect

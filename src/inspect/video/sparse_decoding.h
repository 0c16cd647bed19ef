// A video decoded in segments on every core, only as far as the loads need (see decode_plan.h).
//
// One thread reads the packets and cuts them into segments at keyframes; each segment is
// decoded from its keyframe by a decoder of its own, on a pool of threads (one per core), and
// the segments' frames are joined in order on the caller's thread, which also plans each
// segment's second pass once its first pass and the next segment's are known.
//
// The segments give the frames and times a single decoder gives:
// - a frame belongs to the segment of the last keyframe shown before it, so it is judged by
//   the decoder that has all it refers to. Leading pictures (decoded after a keyframe but shown
//   before it, and in an open GOP referring to the group before: HEVC's RASL pictures, H.264's
//   open-GOP B-frames) belong to the segment before, whose decoder goes on through the next
//   keyframe and its leading pictures; the next segment's decoder drops them (FFmpeg drops
//   RASL pictures after the keyframe it starts at) or decodes them without using them.
// - a frame's time is its presentation timestamp; the frames a first pass skips are known by
//   their packets' timestamps (one frame a packet, as H.264, HEVC and MPEG-4 store them), and
//   packets an edit list leaves out are no frames.
// - a segment whose first pass gives frames its packets do not account for, or that holds
//   damaged data, is decoded again whole and taken as decoded.
// Memory is bounded: a few segments' packets per core, one decoder per core, and the frames
// the contact sheet may show.
#pragma once

#include "inspect/video/decode_plan.h"
#include "inspect/video/frame_judge.h"
#include "inspect/video/video_names.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor::inspect {

struct SparseOptions {
    bool every_frame = false;  // decode and judge every frame in the first pass
    std::optional<Crop> crop;
    bool thumbnails = false;  // for the contact sheet
    int thumbnail_width_px = 240;
    // The range: frames before it are not decoded, reading ends after it, and the frames at its
    // ends are always judged.
    std::int64_t from_ms = 0;
    std::optional<std::int64_t> to_ms;
    const std::atomic<bool>* interrupted = nullptr;  // stops the reading soon after it turns true
    int workers = 0;                                 // 0: one per core
};

// The video does not suit decoding in segments (its packets have no timestamps, or its
// keyframes lie too far apart): it is to be read frame by frame.
class NotSegmentable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SparseDecoding {
public:
    // Reads the video's first segment. Throws NotSegmentable, or VideoError.
    SparseDecoding(std::unique_ptr<VideoSource> source, const SparseOptions& options);
    // Stops every thread and waits for it; but for the reader, if it is still waiting for input
    // a moment later (a pipe that sends nothing more): it then ends with the process.
    ~SparseDecoding();
    SparseDecoding(const SparseDecoding&) = delete;
    SparseDecoding& operator=(const SparseDecoding&) = delete;

    // The next segment's frames in the order they are shown, every one judged or given the
    // verdict of the judged ones around it; empty after the last (or after damage, or once
    // interrupted).
    std::vector<SeenFrame> next();

    // Set when data could not be decoded: FFmpeg's words for the error. Reading ends with the
    // segment that holds it.
    const std::optional<std::string>& damage() const;
    int reorder_delay_frames() const;

    // The frames decoded, for the benchmark's and the tests' reports.
    struct Counts {
        std::int64_t first_pass = 0;
        std::int64_t second_pass = 0;
    };
    Counts decoded() const;

private:
    struct State;
    std::shared_ptr<State> state_;  // the reader's too
};

}  // namespace vantor::inspect

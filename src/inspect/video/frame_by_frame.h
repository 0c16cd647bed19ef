// A video read frame by frame with one decoder on every core (FFmpeg's frame threads): every
// frame decoded and judged, in the order shown. For the videos that cannot be decoded in
// segments (sparse_decoding.h). Where data cannot be decoded, frame threads report it a few
// packets late, so how many frames come before the end may vary with the number of cores.
#pragma once

#include "inspect/video/decode_plan.h"
#include "inspect/video/frame_judge.h"
#include "inspect/video/video_reader.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace vantor::inspect {

class FrameByFrame {
public:
    // `boundaries_ms`: the range's ends, whose frames (the first at or after each, and the two
    // before it) get their pictures.
    FrameByFrame(std::unique_ptr<VideoReader> reader, std::optional<Crop> crop, bool thumbnails, int thumbnail_width_px,
                 std::vector<std::int64_t> boundaries_ms);

    // The next frame, or none at the end (or where the data can no longer be decoded).
    std::optional<SeenFrame> next();

    const std::optional<std::string>& damage() const { return reader_->decoder().damage(); }
    int reorder_delay_frames() const { return reader_->decoder().reorder_delay_frames(); }
    std::int64_t decoded() const { return decoded_; }

private:
    // Frames judged but not yet given out: whether one gets its picture for the contact sheet
    // is known only once the frames after it are judged.
    struct Pending {
        SeenFrame seen;
        FrameRef frame;
        bool picture = false;
    };
    void read_one();

    std::unique_ptr<VideoReader> reader_;
    FrameJudge judge_;
    bool thumbnails_ = false;
    std::vector<std::int64_t> boundaries_ms_;
    std::vector<bool> crossed_;
    std::deque<Pending> pending_;
    bool ended_ = false;
    std::int64_t decoded_ = 0;
};

}  // namespace vantor::inspect

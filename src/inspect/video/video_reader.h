// A recorded video's frames, every one decoded on every core, in the order they are shown.
//
// Times: a frame's best_effort_timestamp (its presentation timestamp, or FFmpeg's guess from the
// decoding timestamps when the container has none), counted from the video's start (see
// video_source.h). Frames keep their own timestamps, so a variable frame rate needs nothing
// special. A frame without any timestamp follows the one before it by one nominal frame.
#pragma once

#include "inspect/video/video_names.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantor::inspect {

class VideoReader {
public:
    // Throws VideoError (see VideoSource).
    explicit VideoReader(const std::string& path);
    explicit VideoReader(std::unique_ptr<VideoSource> source);

    VideoSource& source() { return *source_; }
    const FrameDecoder& decoder() const { return decoder_; }

    // The next frame, or null at the video's end (or where its data can no longer be decoded:
    // see decoder().damage()). Stays valid until the next call.
    const AVFrame* next();
    // The frame's timestamp, in the time base; call once per frame, in order.
    std::int64_t timestamp(const AVFrame& frame);
    // The timestamp that is 0 s: the stream's start, else the first frame's.
    std::int64_t origin() const { return origin_.value_or(0); }
    double timestamp_s(const AVFrame& frame) { return source_->seconds(timestamp(frame), origin()); }

private:
    std::unique_ptr<VideoSource> source_;
    FrameDecoder decoder_;
    PacketRef packet_ = make_packet();
    std::optional<std::int64_t> origin_;
    std::optional<std::int64_t> last_pts_;
    bool ended_ = false;
};

}  // namespace vantor::inspect

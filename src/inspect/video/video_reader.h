// A recorded video's frames, decoded by FFmpeg's libraries on every core, in the order they are
// shown, each with its time in seconds.
//
// Times: a frame's best_effort_timestamp (its presentation timestamp, or FFmpeg's guess from the
// decoding timestamps when the container has none) in the stream's time base, counted from the
// video stream's start time. The start time is the first presentation timestamp after the
// container's edit list, so a recording whose clock does not start at zero (MPEG-TS, a file cut
// from a longer one) starts at 0 s, and frames an edit list leaves out are never returned (the
// decoder drops them). Frames keep their own timestamps, so a variable frame rate needs nothing
// special. A frame without any timestamp follows the one before it by one nominal frame.
#pragma once

#include "inspect/video/video_retime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

extern "C" {
struct AVFrame;
}

namespace vantor::inspect {

class VideoReader {
public:
    // Throws VideoError with one line naming the video when it cannot be opened, holds no
    // video stream or has none that this build decodes.
    explicit VideoReader(const std::string& path);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // fps and the announced length; width and height are those of the first frame returned.
    double fps() const;
    std::optional<double> expected_end_s() const;
    // Frames the container announces (its length times fps), 0 when it announces no length.
    std::int64_t announced_frames() const;
    // Frames the decoder holds back to put them in order (B-frames): some containers count
    // their delay into the length they announce.
    int reorder_delay_frames() const;

    // The next frame, or null at the video's end (or where its data can no longer be decoded:
    // see damaged_at()). Stays valid until the next call.
    const AVFrame* next();
    // The frame's time in seconds; call once per frame, in order.
    double timestamp_s(const AVFrame& frame);

    // Set when reading ended on data that could not be decoded rather than at the end of the
    // file: FFmpeg's words for the error.
    const std::optional<std::string>& damage() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vantor::inspect

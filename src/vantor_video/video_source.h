// A recorded video's file, opened by FFmpeg's libraries: its video stream, what the container
// announces of it, and its packets in decoding order.
//
// Times: a timestamp in the stream's time base, counted from the video stream's start time. The
// start time is the first presentation timestamp after the container's edit list, so a
// recording whose clock does not start at zero (MPEG-TS, a file cut from a longer one) starts at
// 0 s; the packets an edit list leaves out come flagged AV_PKT_FLAG_DISCARD and their frames are
// never shown (the decoder drops them).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

extern "C" {
struct AVCodec;
struct AVCodecParameters;
struct AVPacket;
struct AVFrame;
}

namespace vantor::video {

// The video cannot be opened or has no frame: one line naming it.
class VideoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PacketFreer {
    void operator()(AVPacket* packet) const;
};
using PacketRef = std::unique_ptr<AVPacket, PacketFreer>;
PacketRef make_packet();  // throws std::bad_alloc

struct FrameFreer {
    void operator()(AVFrame* frame) const;
};
using FrameRef = std::unique_ptr<AVFrame, FrameFreer>;
FrameRef make_frame();  // throws std::bad_alloc

// What a decoder of the video stream is made from: a copy of the stream's parameters, so that
// decoders on other threads never read what the demuxer may update.
struct DecoderSetup {
    std::string path;
    const AVCodec* codec = nullptr;
    std::shared_ptr<const AVCodecParameters> parameters;
    int time_base_num = 0;
    int time_base_den = 1;
};

class VideoSource {
public:
    // Throws VideoError with one line naming the video when it cannot be opened, holds no
    // video stream or has none that this build decodes.
    explicit VideoSource(const std::string& path);
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    const std::string& path() const;
    const DecoderSetup& decoder_setup() const;

    // fps and the announced length.
    double fps() const;
    std::optional<double> expected_end_s() const;
    // Frames the container announces (its length times fps), 0 when it announces no length.
    std::int64_t announced_frames() const;
    // The timestamp that is 0 s, when the container states it.
    std::optional<std::int64_t> start_pts() const;
    // One nominal frame in the time base: what a frame without a timestamp follows the one
    // before it by.
    std::int64_t frame_ticks() const;
    // Seconds from the start of a timestamp, given the timestamp that is 0 s.
    double seconds(std::int64_t pts, std::int64_t origin) const;

    // The next packet of the video stream, in decoding order; false at the end of the file or
    // where it can no longer be read (a file that breaks off ends early, without an error).
    bool read(AVPacket& packet);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// FFmpeg's words for an error code.
std::string ffmpeg_error_text(int error);

// FFmpeg writes its complaints on standard error, which would bury the program's own lines;
// VANTOR_FFMPEG_LOGLEVEL (FFmpeg's level number, 48 for debug) lets support see them.
void quiet_ffmpeg_logs();

}  // namespace vantor::video

// One decoder of a video's stream: packets in, in decoding order; frames out, in the order they
// are shown. Each packet may be decoded whole or, where nothing else refers to its frame,
// skipped (FFmpeg's skip_frame = AVDISCARD_NONREF: H.264's and HEVC's non-reference pictures,
// MPEG-4's B-frames; codecs that cannot tell decode everything).
#pragma once

#include "vantor_video/video_source.h"

#include <memory>
#include <optional>
#include <string>

extern "C" {
struct AVCodecContext;
}

namespace vantor::video {

class FrameDecoder {
public:
    // `threads`: 0 for every core (frame threads, and slice threads where a codec has no frame
    // threads: FFmpeg's own count, as its command-line program uses), 1 for this thread alone.
    // Throws VideoError when the stream cannot be decoded.
    FrameDecoder(const DecoderSetup& setup, int threads);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Takes every frame out with receive() before the next call. `every`: decode this packet's
    // frame even when no other frame refers to it. False once data could not be decoded
    // (damage() says why): the decoder then gives out what it still holds and takes no more.
    bool send(const AVPacket& packet, bool every);
    // No packet follows: receive() gives what the decoder still holds.
    void finish();
    // The next frame, valid until the next call; null when the decoder needs a packet, or has
    // given everything after finish() or damage.
    const AVFrame* receive();

    // On a decoder of one thread, once receive() has given every frame it can after a packet:
    // the picture that packet decoded, as it will come out in its turn (cropped), so that it can
    // be judged before the frames shown before it are sent; null when it decoded none (skipped,
    // or already given out). Valid until the next call. The decoder may take buffers for other
    // pictures on the way (HEVC's stand-ins for missing references, H.264's for missing frames),
    // and the last one it took is given: a guess, to be checked against the frame given out.
    const AVFrame* last_picture();

    // Frames the decoder holds back to put them in order (B-frames): some containers count
    // their delay into the length they announce.
    int reorder_delay_frames() const;
    // Set when data could not be decoded: FFmpeg's words for the error.
    const std::optional<std::string>& damage() const { return damage_; }

private:
    void stop(int error);
    static int allocate(AVCodecContext* codec, AVFrame* frame, int flags);

    struct CodecFreer {
        void operator()(AVCodecContext* codec) const;
    };
    std::unique_ptr<AVCodecContext, CodecFreer> codec_;
    FrameRef frame_ = make_frame();
    FrameRef picture_ = make_frame();
    AVFrame* allocated_ = nullptr;  // the decoder's own picture, the last one it took a buffer for
    bool draining_ = false;
    bool skipping_ = false;
    int video_delay_ = 0;
    std::optional<std::string> damage_;
};

}  // namespace vantor::video

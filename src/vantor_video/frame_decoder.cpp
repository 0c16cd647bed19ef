#include "vantor_video/frame_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>

namespace vantor::video {

void FrameDecoder::CodecFreer::operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }

FrameDecoder::FrameDecoder(const DecoderSetup& setup, int threads)
    : codec_(avcodec_alloc_context3(setup.codec)), video_delay_(setup.parameters->video_delay) {
    AVCodecContext* codec = codec_.get();
    if (codec == nullptr) throw std::bad_alloc();
    const std::string unreadable = setup.path + ": not a video that can be read";
    if (avcodec_parameters_to_context(codec, setup.parameters.get()) < 0) {
        throw VideoError(unreadable);
    }
    codec->pkt_timebase = AVRational{setup.time_base_num, setup.time_base_den};
    codec->thread_count = threads;
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (threads == 1) {
        // Alone on this thread, the decoder takes each picture's buffer while it decodes that
        // picture's packet, and has finished it when the packet is done.
        codec->opaque = this;
        codec->get_buffer2 = &FrameDecoder::allocate;
    }
    if (avcodec_open2(codec, setup.codec, nullptr) < 0) {
        throw VideoError(unreadable + " (its " + avcodec_get_name(setup.parameters->codec_id) +
                         " video cannot be decoded)");
    }
}

FrameDecoder::~FrameDecoder() = default;

void FrameDecoder::stop(int error) {
    if (!damage_) damage_ = ffmpeg_error_text(error);
    finish();
}

bool FrameDecoder::send(const AVPacket& packet, bool every) {
    if (draining_) return false;
    // Frame threads take the setting with each packet they are given, so it may change between
    // packets.
    if (skipping_ == every) {
        skipping_ = !every;
        codec_->skip_frame = every ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
    }
    const int sent = avcodec_send_packet(codec_.get(), &packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        stop(sent);
        return false;
    }
    return true;
}

void FrameDecoder::finish() {
    if (draining_) return;
    draining_ = true;
    avcodec_send_packet(codec_.get(), nullptr);
}

const AVFrame* FrameDecoder::receive() {
    for (;;) {
        const int received = avcodec_receive_frame(codec_.get(), frame_.get());
        if (received == 0) return frame_.get();
        if (received == AVERROR_EOF || received == AVERROR(EAGAIN) || draining_) return nullptr;
        // Data that cannot be decoded ends the reading: what the decoder still holds comes out.
        stop(received);
    }
}

int FrameDecoder::allocate(AVCodecContext* codec, AVFrame* frame, int flags) {
    const int result = avcodec_default_get_buffer2(codec, frame, flags);
    if (result >= 0) static_cast<FrameDecoder*>(codec->opaque)->allocated_ = frame;
    return result;
}

const AVFrame* FrameDecoder::last_picture() {
    AVFrame* decoded = allocated_;
    allocated_ = nullptr;
    av_frame_unref(picture_.get());
    if (decoded == nullptr || decoded->buf[0] == nullptr || av_frame_ref(picture_.get(), decoded) < 0) return nullptr;
    // As the frame will be given out: decode.c crops it so.
    const int flags = (codec_->flags & AV_CODEC_FLAG_UNALIGNED) != 0 ? AV_FRAME_CROP_UNALIGNED : 0;
    if (av_frame_apply_cropping(picture_.get(), flags) < 0) return nullptr;
    return picture_.get();
}

int FrameDecoder::reorder_delay_frames() const { return std::max(video_delay_, codec_->has_b_frames); }

}  // namespace vantor::video

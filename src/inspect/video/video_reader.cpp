#include "inspect/video/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace vantor::inspect {

VideoReader::VideoReader(const std::string& path) : VideoReader(std::make_unique<VideoSource>(path)) {}

VideoReader::VideoReader(std::unique_ptr<VideoSource> source)
    : source_(std::move(source)), decoder_(source_->decoder_setup(), 0), origin_(source_->start_pts()) {}

const AVFrame* VideoReader::next() {
    for (;;) {
        if (const AVFrame* frame = decoder_.receive()) return frame;
        if (decoder_.damage() || ended_) return nullptr;
        if (!source_->read(*packet_)) {
            // The end of the file, or of what of it can be read: a file that breaks off is
            // told by its length (see retime_video).
            ended_ = true;
            decoder_.finish();
            continue;
        }
        decoder_.send(*packet_, true);
        av_packet_unref(packet_.get());
    }
}

std::int64_t VideoReader::timestamp(const AVFrame& frame) {
    std::int64_t pts = frame.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) {
        pts = last_pts_ ? *last_pts_ + source_->frame_ticks() : origin_.value_or(0);
    }
    if (!origin_) origin_ = pts;
    last_pts_ = pts;
    return pts;
}

}  // namespace vantor::inspect

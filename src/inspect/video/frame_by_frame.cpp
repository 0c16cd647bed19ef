/*
 * Judges decoded frames one at a time into a short queue and gives them out from its front, in
 * order. next() fills the queue to three frames before it gives one out, so the two frames after
 * it have had their chance to mark it for a picture. The thumbnail is made as the frame leaves,
 * for marked frames alone. When the reader has no more frames the queue drains, and then next()
 * returns none.
 */
#include "inspect/video/frame_by_frame.h"

#include "vantor_core/load_retime.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vantor::inspect {

namespace {

// Frames held back: a frame's picture may be wanted as the second before a range's start.
constexpr std::size_t HELD_FRAMES = 2;

}  // namespace

FrameByFrame::FrameByFrame(std::unique_ptr<VideoReader> reader, std::optional<Crop> crop, bool thumbnails,
                           int thumbnail_width_px, std::vector<std::int64_t> boundaries_ms)
    : reader_(std::move(reader)),
      judge_(crop, thumbnail_width_px),
      thumbnails_(thumbnails),
      boundaries_ms_(std::move(boundaries_ms)),
      crossed_(boundaries_ms_.size(), false) {}

void FrameByFrame::read_one() {
    const AVFrame* frame = reader_->next();
    if (frame == nullptr) {
        ended_ = true;
        return;
    }
    ++decoded_;
    Pending current;
    current.seen.pts = reader_->timestamp(*frame);
    current.seen.timestamp_s = reader_->source().seconds(current.seen.pts, reader_->origin());
    current.seen.judged = true;
    current.seen.width_px = frame->width;
    current.seen.height_px = frame->height;
    current.seen.fits = judge_.fits(*frame);
    // The short circuit matters: loading() must not see a frame the crop reaches outside of. Such
    // a frame counts as not loading.
    current.seen.loading = current.seen.fits && judge_.loading(*frame);
    if (thumbnails_ && current.seen.fits) {
        current.frame = make_frame();
        // Takes a reference to the pixels, so they outlive the reader's step to its next frame.
        if (av_frame_ref(current.frame.get(), frame) < 0) throw std::bad_alloc();
        // The video's first frame, both frames of a change, and the frames at the range's ends.
        current.picture = decoded_ == 1;
        if (!pending_.empty() && pending_.back().seen.loading != current.seen.loading) {
            current.picture = pending_.back().picture = true;
        }
        const std::int64_t at_ms = to_ms(current.seen.timestamp_s);
        for (std::size_t b = 0; b < boundaries_ms_.size(); ++b) {
            // A boundary fires once. For 5000 ms and frames at 4983 and 5017 ms, the second fires
            // it and marks the queued frames too.
            if (crossed_[b] || at_ms < boundaries_ms_[b]) continue;
            crossed_[b] = true;
            current.picture = true;
            for (Pending& before : pending_) before.picture = true;
        }
    }
    pending_.push_back(std::move(current));
}

std::optional<SeenFrame> FrameByFrame::next() {
    while (!ended_ && pending_.size() <= HELD_FRAMES) read_one();
    if (pending_.empty()) return std::nullopt;
    Pending front = std::move(pending_.front());
    pending_.pop_front();
    if (front.picture && front.frame) front.seen.thumbnail = judge_.thumbnail(*front.frame);
    return std::move(front.seen);
}

}  // namespace vantor::inspect

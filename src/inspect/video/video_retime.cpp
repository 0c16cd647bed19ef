#include "inspect/video/video_retime.h"

#include "inspect/video/frame_by_frame.h"
#include "inspect/video/sparse_decoding.h"
#include "inspect/video/video_reader.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

namespace vantor::inspect {

namespace {

std::string crop_text(const Crop& crop) {
    return std::to_string(crop.x) + "," + std::to_string(crop.y) + "," + std::to_string(crop.width) + "," +
           std::to_string(crop.height);
}

bool is_interrupted(const VideoRetimeRequest& request) {
    return request.interrupted != nullptr && request.interrupted->load();
}

// The frames of a video in the order shown, from whichever reading suits it.
class Frames {
public:
    Frames(const VideoRetimeRequest& request, std::unique_ptr<VideoSource> source) {
        std::vector<std::int64_t> boundaries_ms = {to_ms(request.range.from_s)};
        if (request.range.to_s) boundaries_ms.push_back(to_ms(*request.range.to_s));
        {
            SparseOptions options;
            options.every_frame = request.every_frame;
            options.crop = request.crop;
            options.thumbnails = request.keep_thumbnails;
            options.thumbnail_width_px = request.thumbnail_width_px;
            options.from_ms = boundaries_ms.front();
            if (request.range.to_s) options.to_ms = boundaries_ms.back();
            options.interrupted = request.interrupted;
            try {
                sparse_ = std::make_unique<SparseDecoding>(std::move(source), options);
                return;
            } catch (const NotSegmentable&) {
                // Read frame by frame below, from the start.
                source = std::make_unique<VideoSource>(request.video);
            }
        }
        every_ = std::make_unique<FrameByFrame>(std::make_unique<VideoReader>(std::move(source)), request.crop,
                                                request.keep_thumbnails, request.thumbnail_width_px,
                                                std::move(boundaries_ms));
    }

    // The next frame, or none at the end.
    SeenFrame* next() {
        if (every_) {
            current_ = every_->next();
            return current_ ? &*current_ : nullptr;
        }
        while (at_ >= batch_.size()) {
            batch_ = sparse_->next();
            at_ = 0;
            if (batch_.empty()) return nullptr;
        }
        return &batch_[at_++];
    }

    const std::optional<std::string>& damage() const { return every_ ? every_->damage() : sparse_->damage(); }
    int reorder_delay_frames() const {
        return every_ ? every_->reorder_delay_frames() : sparse_->reorder_delay_frames();
    }
    std::pair<std::int64_t, std::int64_t> decoded() const {
        if (every_) return {every_->decoded(), 0};
        const SparseDecoding::Counts counts = sparse_->decoded();
        return {counts.first_pass, counts.second_pass};
    }

private:
    std::unique_ptr<SparseDecoding> sparse_;
    std::unique_ptr<FrameByFrame> every_;
    std::vector<SeenFrame> batch_;
    std::size_t at_ = 0;
    std::optional<SeenFrame> current_;
};

}  // namespace

std::string seconds_text(double seconds) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3f", seconds);
    return text.data();
}

VideoRetimeResult retime_video(const VideoRetimeRequest& request, const VideoRetimeCallbacks& callbacks) {
    VideoRetimeResult result;
    auto source = std::make_unique<VideoSource>(request.video);
    result.info.fps = source->fps();
    result.info.expected_end_s = source->expected_end_s();
    result.announced_frames = source->announced_frames();
    RetimeOptions range = request.range;
    if (result.info.fps > 0.0) {
        range.nominal_frame_s = 1.0 / result.info.fps;
    }
    LoadRetimer retimer(range);
    if (callbacks.opened) callbacks.opened(result.info);
    Frames frames(request, std::move(source));

    // The pictures of the last three frames, for the contact sheet: a load's row needs the
    // frame before its first one, which may be two frames back when the range began inside it.
    std::array<Frame, 3> ring;
    LoadThumbnails pending;
    auto take_changes = [&](const std::vector<RetimeEvent>& changes, std::int64_t current) {
        for (const auto& change : changes) {
            switch (change.kind) {
            case RetimeEvent::Kind::began:
                if (request.keep_thumbnails) {
                    const std::int64_t first = change.load.first_frame;
                    pending = LoadThumbnails{};
                    if (first >= 1 && first - 1 >= current - 2) {
                        pending.before_bgr = ring[std::size_t((first - 1) % 3)];
                    }
                    pending.first_bgr = ring[std::size_t(first % 3)];
                }
                break;
            case RetimeEvent::Kind::ended:
                if (request.keep_thumbnails) {
                    if (change.load.end_frame == current) {
                        pending.after_bgr = ring[std::size_t(current % 3)];
                    }
                    result.thumbnails.push_back(std::move(pending));
                    pending = LoadThumbnails{};
                }
                result.loads.push_back(change.load);
                if (callbacks.load) callbacks.load(change.load);
                break;
            case RetimeEvent::Kind::dropped:
                pending = LoadThumbnails{};
                break;
            }
        }
    };

    bool sized = false;
    double last_timestamp_s = 0.0;
    for (std::int64_t index = 0;; ++index) {
        if (is_interrupted(request)) {
            result.interrupted = true;
            break;
        }
        SeenFrame* frame = frames.next();
        if (frame == nullptr) {
            result.interrupted = is_interrupted(request);
            break;
        }
        double timestamp_s = frame->timestamp_s;
        if (!std::isfinite(timestamp_s)) {
            timestamp_s = index == 0 ? 0.0 : last_timestamp_s + range.nominal_frame_s;
        }
        if (frame->judged && !sized) {
            sized = true;
            result.info.width_px = frame->width_px;
            result.info.height_px = frame->height_px;
            if (!frame->fits) {
                throw CropError("--crop " + crop_text(*request.crop) + " does not fit the video's " +
                                std::to_string(frame->width_px) + " x " + std::to_string(frame->height_px) + " frames");
            }
        } else if (frame->judged &&
                   (frame->width_px != result.info.width_px || frame->height_px != result.info.height_px)) {
            result.stopped = request.video + ": frame " + std::to_string(index) + " at " + seconds_text(timestamp_s) +
                             " s is " + std::to_string(frame->width_px) + " x " + std::to_string(frame->height_px) +
                             ", not " + std::to_string(result.info.width_px) + " x " +
                             std::to_string(result.info.height_px) + "; reading stopped there";
            break;
        }
        if (index > 0 && !(timestamp_s > last_timestamp_s)) {
            // Without rising timestamps every time below would be wrong; say so rather than guess.
            result.stopped = request.video + ": frame " + std::to_string(index) + " has the timestamp " +
                             seconds_text(timestamp_s) + " s, not after the frame before it (" +
                             seconds_text(last_timestamp_s) + " s); reading stopped there";
            break;
        }
        last_timestamp_s = timestamp_s;
        result.frames_read = index + 1;
        if (request.keep_thumbnails) ring[std::size_t(index % 3)] = std::move(frame->thumbnail);

        const FrameVerdict verdict{index, timestamp_s, frame->loading, frame->judged};
        if (callbacks.frame) callbacks.frame(verdict);
        take_changes(retimer.add_frame(verdict), index);
        if (callbacks.progress) callbacks.progress(RetimeProgress{result.frames_read, timestamp_s});
        if (retimer.done()) {
            break;
        }
    }
    if (result.frames_read == 0 && !result.interrupted) {
        throw VideoError(request.video + ": not a video that can be read (no frame could be decoded)");
    }
    const double read_end_s = double(retimer.read_end_ms()) / 1000.0;
    const std::string after_frame = " (after frame " + std::to_string(result.frames_read - 1) + ")";
    if (result.interrupted && !retimer.done() && !result.stopped) {
        result.stopped = request.video + ": interrupted at " + seconds_text(read_end_s) + " s" +
                         (result.frames_read > 0 ? after_frame : std::string()) +
                         "; the loads and the summary above are of the video up to there";
    }
    if (!retimer.done() && !result.stopped && frames.damage()) {
        result.stopped = request.video + ": reading stopped at " + seconds_text(read_end_s) + " s" + after_frame +
                         ": the data after it cannot be decoded (" + *frames.damage() + ")";
    }
    if (!retimer.done() && !result.stopped && result.info.expected_end_s) {
        // The demuxer gives no error for a file that breaks off: it just ends early. Compare
        // with the length the container announced, allowing two frames for its rounding and
        // the decoder's reorder delay, which some containers (FLV) count in.
        const int allowed_frames = 2 + frames.reorder_delay_frames();
        if (result.frames_read < result.announced_frames &&
            read_end_s < *result.info.expected_end_s - allowed_frames / result.info.fps) {
            result.stopped = request.video + ": reading stopped at " + seconds_text(read_end_s) + " s" + after_frame +
                             ", before the announced end at " + seconds_text(*result.info.expected_end_s) +
                             " s; the video is damaged or incomplete";
        }
    }
    // No frame comes after the video's last: a load open at its end has no "after" picture.
    take_changes(retimer.finish(), result.frames_read - 1);
    result.summary = retimer.summary();
    std::tie(result.decoded_first_pass, result.decoded_second_pass) = frames.decoded();
    return result;
}

}  // namespace vantor::inspect

#include "inspect/video/video_retime.h"

#include "inspect/video/bgr_converter.h"
#include "inspect/video/video_reader.h"
#include "vantor_core/loading_detection.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

namespace vantor::inspect {

namespace {

struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FrameRef = std::unique_ptr<AVFrame, FrameFreer>;

std::string crop_text(const Crop& crop) {
    return std::to_string(crop.x) + "," + std::to_string(crop.y) + "," + std::to_string(crop.width) + "," +
           std::to_string(crop.height);
}

bool crop_fits(const Crop& crop, int width_px, int height_px) {
    return crop.x >= 0 && crop.y >= 0 && crop.width >= 1 && crop.height >= 1 && crop.x <= width_px - crop.width &&
           crop.y <= height_px - crop.height;
}

Frame game_picture(const Frame& bgr, const std::optional<Crop>& crop) {
    if (!crop) {
        return bgr;
    }
    return bgr(cv::Rect(crop->x, crop->y, crop->width, crop->height));
}

Frame thumbnail(const Frame& picture_bgr, int width_px) {
    const int height_px =
        std::max(1, static_cast<int>(std::lround(double(picture_bgr.rows) * width_px / picture_bgr.cols)));
    Frame small;
    cv::resize(picture_bgr, small, cv::Size(width_px, height_px), 0, 0, cv::INTER_AREA);
    return small;
}

}  // namespace

std::string seconds_text(double seconds) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3f", seconds);
    return text.data();
}

VideoRetimeResult retime_video(const VideoRetimeRequest& request, const VideoRetimeCallbacks& callbacks) {
    VideoReader reader(request.video);
    VideoRetimeResult result;
    result.info.fps = reader.fps();
    result.info.expected_end_s = reader.expected_end_s();

    RetimeOptions range = request.range;
    if (result.info.fps > 0.0) {
        range.nominal_frame_s = 1.0 / result.info.fps;
    }
    LoadRetimer retimer(range);
    BgrConverter converter;
    BgrConverter sheet_converter;

    // The last three decoded frames, for the contact sheet: a load's row needs the frame before
    // its first one, which may be two frames back when the range began inside it. They are
    // references to the decoder's own buffers; only the frames a row shows are converted.
    std::array<FrameRef, 3> ring;
    if (request.keep_thumbnails) {
        for (auto& slot : ring) {
            slot.reset(av_frame_alloc());
            if (!slot) throw std::bad_alloc();
        }
    }
    auto ring_thumbnail = [&](std::int64_t index) {
        const Frame& bgr = sheet_converter.whole(*ring[std::size_t(index % 3)]);
        return thumbnail(game_picture(bgr, request.crop), request.thumbnail_width_px);
    };
    LoadThumbnails pending;
    auto take_changes = [&](const std::vector<RetimeEvent>& changes, std::int64_t current) {
        for (const auto& change : changes) {
            switch (change.kind) {
            case RetimeEvent::Kind::began:
                if (request.keep_thumbnails) {
                    const std::int64_t first = change.load.first_frame;
                    pending = LoadThumbnails{};
                    if (first >= 1 && first - 1 >= current - 2) {
                        pending.before_bgr = ring_thumbnail(first - 1);
                    }
                    pending.first_bgr = ring_thumbnail(first);
                }
                break;
            case RetimeEvent::Kind::ended:
                if (request.keep_thumbnails) {
                    if (change.load.end_frame == current) {
                        pending.after_bgr = ring_thumbnail(current);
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

    cv::Rect picture;  // the game picture, known once the first frame gives the size
    std::int64_t index = 0;
    double last_timestamp_s = 0.0;
    for (;; ++index) {
        const AVFrame* frame = reader.next();
        if (frame == nullptr) {
            break;
        }
        const double timestamp_s = reader.timestamp_s(*frame);
        if (index == 0) {
            result.info.width_px = frame->width;
            result.info.height_px = frame->height;
            if (request.crop && !crop_fits(*request.crop, frame->width, frame->height)) {
                throw CropError("--crop " + crop_text(*request.crop) + " does not fit the video's " +
                                std::to_string(frame->width) + " x " + std::to_string(frame->height) + " frames");
            }
            const Crop crop = request.crop.value_or(Crop{0, 0, frame->width, frame->height});
            picture = cv::Rect(crop.x, crop.y, crop.width, crop.height);
            if (callbacks.opened) callbacks.opened(result.info);
        } else if (frame->width != result.info.width_px || frame->height != result.info.height_px) {
            result.stopped = request.video + ": frame " + std::to_string(index) + " at " + seconds_text(timestamp_s) +
                             " s is " + std::to_string(frame->width) + " x " + std::to_string(frame->height) +
                             ", not " + std::to_string(result.info.width_px) + " x " +
                             std::to_string(result.info.height_px) + "; reading stopped there";
            break;
        } else if (!(timestamp_s > last_timestamp_s)) {
            // Without rising timestamps every time below would be wrong; say so rather than guess.
            result.stopped = request.video + ": frame " + std::to_string(index) + " has the timestamp " +
                             seconds_text(timestamp_s) + " s, not after the frame before it (" +
                             seconds_text(last_timestamp_s) + " s); reading stopped there";
            break;
        }
        last_timestamp_s = timestamp_s;
        result.frames_read = index + 1;
        if (request.keep_thumbnails) {
            FrameRef& slot = ring[std::size_t(index % 3)];
            av_frame_unref(slot.get());
            if (av_frame_ref(slot.get(), frame) < 0) throw std::bad_alloc();
        }

        const Frame& bgr = converter.probe_pixels(*frame, picture);
        const bool loading = is_loading(bgr(picture));
        take_changes(retimer.add_frame(FrameVerdict{index, timestamp_s, loading}), index);
        if (callbacks.progress) callbacks.progress(RetimeProgress{result.frames_read, timestamp_s});
        if (retimer.done()) {
            break;
        }
    }
    if (result.frames_read == 0) {
        throw VideoError(request.video + ": not a video that can be read (no frame could be decoded)");
    }
    if (!retimer.done() && !result.stopped && reader.damage()) {
        const double read_end_s = double(retimer.read_end_ms()) / 1000.0;
        result.stopped = request.video + ": reading stopped at " + seconds_text(read_end_s) + " s (after frame " +
                         std::to_string(result.frames_read - 1) + "): the data after it cannot be decoded (" +
                         *reader.damage() + ")";
    }
    if (!retimer.done() && !result.stopped && result.info.expected_end_s) {
        // The demuxer gives no error for a file that breaks off: it just ends early. Compare
        // with the length the container announced, allowing two frames for its rounding and
        // the decoder's reorder delay, which some containers (FLV) count in.
        const double read_end_s = double(retimer.read_end_ms()) / 1000.0;
        const int allowed_frames = 2 + reader.reorder_delay_frames();
        if (result.frames_read < reader.announced_frames() &&
            read_end_s < *result.info.expected_end_s - allowed_frames / result.info.fps) {
            result.stopped = request.video + ": reading stopped at " + seconds_text(read_end_s) + " s (after frame " +
                             std::to_string(result.frames_read - 1) + "), before the announced end at " +
                             seconds_text(*result.info.expected_end_s) + " s; the video is damaged or incomplete";
        }
    }
    // No frame comes after the video's last: a load open at its end has no "after" picture.
    take_changes(retimer.finish(), result.frames_read - 1);
    result.summary = retimer.summary();
    return result;
}

}  // namespace vantor::inspect

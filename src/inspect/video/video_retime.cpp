#include "inspect/video/video_retime.h"

#include "inspect/platform/console.h"
#include "vantor_core/loading_detection.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstdio>

namespace vantor::inspect {

namespace {

// FFmpeg and OpenCV write their own complaints on standard error; a damaged video would bury
// the one line this command promises. OPENCV_FFMPEG_LOGLEVEL / OPENCV_LOG_LEVEL set by the
// user still win, for support.
void quiet_decoder_logs() {
    set_environment_default("OPENCV_FFMPEG_LOGLEVEL", "-8");  // AV_LOG_QUIET
    if (std::getenv("OPENCV_LOG_LEVEL") == nullptr) {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    }
}

cv::VideoCapture open_video(const std::string& video) {
    quiet_decoder_logs();
    std::error_code error;
    if (!std::filesystem::exists(video, error)) {
        throw VideoError(video + ": no such file");
    }
    if (!std::filesystem::is_regular_file(video, error)) {
        throw VideoError(video + ": not a file");
    }
    cv::VideoCapture capture;
    try {
        capture.open(video, cv::CAP_FFMPEG);
    } catch (const cv::Exception&) {
        capture.release();
    }
    if (!capture.isOpened()) {
        throw VideoError(video + ": not a video that can be read");
    }
    return capture;
}

bool read_frame(cv::VideoCapture& capture, Frame& bgr) {
    try {
        return capture.read(bgr) && !bgr.empty();
    } catch (const cv::Exception&) {
        return false;
    }
}

std::string crop_text(const Crop& crop) {
    return std::to_string(crop.x) + "," + std::to_string(crop.y) + "," + std::to_string(crop.width) + "," +
           std::to_string(crop.height);
}

bool crop_fits(const Crop& crop, const Frame& bgr) {
    return crop.x >= 0 && crop.y >= 0 && crop.width >= 1 && crop.height >= 1 && crop.x <= bgr.cols - crop.width &&
           crop.y <= bgr.rows - crop.height;
}

Frame game_picture(const Frame& bgr, const std::optional<Crop>& crop) {
    if (!crop) {
        return bgr;
    }
    return bgr(cv::Rect(crop->x, crop->y, crop->width, crop->height));
}

Frame thumbnail(const Frame& picture_bgr, int width_px) {
    const int height_px = std::max(1, static_cast<int>(std::lround(double(picture_bgr.rows) * width_px / picture_bgr.cols)));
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
    cv::VideoCapture capture = open_video(request.video);
    VideoRetimeResult result;
    result.info.fps = capture.get(cv::CAP_PROP_FPS);
    const double announced_frames = capture.get(cv::CAP_PROP_FRAME_COUNT);
    if (result.info.fps > 0.0 && announced_frames > 0.0) {
        result.info.expected_end_s = announced_frames / result.info.fps;
    }

    RetimeOptions range = request.range;
    if (result.info.fps > 0.0) {
        range.nominal_frame_s = 1.0 / result.info.fps;
    }
    LoadRetimer retimer(range);

    // The last three frames: a load's contact-sheet row needs the frame before its first one,
    // which may be two frames back when the range began inside it. Reading into the ring
    // reuses its buffers, so keeping them costs no copy.
    std::array<Frame, 3> ring;
    auto ring_picture = [&](std::int64_t index) { return game_picture(ring[std::size_t(index % 3)], request.crop); };
    LoadThumbnails pending;
    auto take_changes = [&](const std::vector<RetimeEvent>& changes, std::int64_t current) {
        for (const auto& change : changes) {
            switch (change.kind) {
            case RetimeEvent::Kind::began:
                if (request.keep_thumbnails) {
                    const std::int64_t first = change.load.first_frame;
                    pending = LoadThumbnails{};
                    if (first >= 1 && first - 1 >= current - 2) {
                        pending.before_bgr = thumbnail(ring_picture(first - 1), request.thumbnail_width_px);
                    }
                    pending.first_bgr = thumbnail(ring_picture(first), request.thumbnail_width_px);
                }
                break;
            case RetimeEvent::Kind::ended:
                if (request.keep_thumbnails) {
                    if (change.load.end_frame == current) {
                        pending.after_bgr = thumbnail(ring_picture(current), request.thumbnail_width_px);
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

    std::int64_t index = 0;
    double last_timestamp_s = 0.0;
    for (;; ++index) {
        Frame& bgr = ring[std::size_t(index % 3)];
        if (!read_frame(capture, bgr)) {
            break;
        }
        const double timestamp_s = capture.get(cv::CAP_PROP_POS_MSEC) / 1000.0;
        if (index == 0) {
            result.info.width_px = bgr.cols;
            result.info.height_px = bgr.rows;
            if (request.crop && !crop_fits(*request.crop, bgr)) {
                throw CropError("--crop " + crop_text(*request.crop) + " does not fit the video's " +
                                std::to_string(bgr.cols) + " x " + std::to_string(bgr.rows) + " frames");
            }
            if (callbacks.opened) callbacks.opened(result.info);
        } else if (bgr.cols != result.info.width_px || bgr.rows != result.info.height_px) {
            result.stopped = request.video + ": frame " + std::to_string(index) + " at " + seconds_text(timestamp_s) +
                             " s is " + std::to_string(bgr.cols) + " x " + std::to_string(bgr.rows) + ", not " +
                             std::to_string(result.info.width_px) + " x " + std::to_string(result.info.height_px) +
                             "; reading stopped there";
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

        const bool loading = is_loading(game_picture(bgr, request.crop));
        take_changes(retimer.add_frame(FrameVerdict{index, timestamp_s, loading}), index);
        if (callbacks.progress) callbacks.progress(RetimeProgress{result.frames_read, timestamp_s});
        if (retimer.done()) {
            break;
        }
    }
    if (result.frames_read == 0) {
        throw VideoError(request.video + ": not a video that can be read (no frame could be decoded)");
    }
    if (!retimer.done() && !result.stopped && result.info.expected_end_s) {
        // The decoder gives no error for a file that breaks off: it just ends early. Compare
        // with the length the container announced, allowing two frames for its rounding.
        const double read_end_s = double(retimer.read_end_ms()) / 1000.0;
        if (result.frames_read < std::llround(announced_frames) &&
            read_end_s < *result.info.expected_end_s - 2.0 / result.info.fps) {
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

RetimeProgress decode_only(const std::string& video) {
    cv::VideoCapture capture = open_video(video);
    RetimeProgress progress;
    Frame bgr;
    while (read_frame(capture, bgr)) {
        progress.timestamp_s = capture.get(cv::CAP_PROP_POS_MSEC) / 1000.0;
        ++progress.frames_read;
    }
    return progress;
}

}  // namespace vantor::inspect

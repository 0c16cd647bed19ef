/*
 * Cuts the game picture out of a decoded frame, then has it judged for loading or shrunk to a
 * thumbnail. Without a crop the whole frame is the picture and always fits. Callers ask fits()
 * first, since picture() does not check the crop against the frame.
 */
#include "inspect/video/frame_judge.h"

#include "vantor_core/loading_detection.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace vantor::inspect {

bool crop_fits(const Crop& crop, int width_px, int height_px) {
    // Subtracting instead of adding x and width keeps huge values from overflowing. In a 1920
    // pixel wide frame, a 1280 wide crop allows x up to 640.
    return crop.x >= 0 && crop.y >= 0 && crop.width >= 1 && crop.height >= 1 && crop.x <= width_px - crop.width &&
           crop.y <= height_px - crop.height;
}

FrameJudge::FrameJudge(std::optional<Crop> crop, int thumbnail_width_px)
    : crop_(crop), thumbnail_width_px_(thumbnail_width_px) {}

cv::Rect FrameJudge::picture(const AVFrame& frame) const {
    const Crop crop = crop_.value_or(Crop{0, 0, frame.width, frame.height});
    return {crop.x, crop.y, crop.width, crop.height};
}

bool FrameJudge::fits(const AVFrame& frame) const { return !crop_ || crop_fits(*crop_, frame.width, frame.height); }

bool FrameJudge::loading(const AVFrame& frame) {
    const cv::Rect game = picture(frame);
    return is_loading(lines_.probe_pixels(frame, game)(game));
}

Frame FrameJudge::thumbnail(const AVFrame& frame) {
    const Frame game = whole_.whole(frame)(picture(frame));
    // Keeps the shape: 1920x1080 at width 320 gives height 180. A very flat crop could round to 0,
    // a size resize rejects, hence at least 1.
    const int height_px =
        std::max(1, static_cast<int>(std::lround(double(game.rows) * thumbnail_width_px_ / game.cols)));
    Frame small;
    cv::resize(game, small, cv::Size(thumbnail_width_px_, height_px), 0, 0, cv::INTER_AREA);
    return small;
}

}  // namespace vantor::inspect

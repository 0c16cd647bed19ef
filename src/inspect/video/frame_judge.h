// What retime needs of one decoded frame: the loading detector's verdict on the game picture
// (only the lines it reads are converted, see bgr_converter.h) and, for the contact sheet, a
// small picture of it. One per thread: it keeps the conversion's state.
#pragma once

#include "inspect/video/video_names.h"
#include "vantor_core/frame.h"

#include <optional>

extern "C" {
struct AVFrame;
}

namespace vantor::inspect {

// The game picture inside the recorded frame, in pixels.
struct Crop {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

bool crop_fits(const Crop& crop, int width_px, int height_px);

class FrameJudge {
public:
    FrameJudge(std::optional<Crop> crop, int thumbnail_width_px);

    // Whether the game picture fits frames of this one's size.
    bool fits(const AVFrame& frame) const;
    // Whether the game picture shows a loading screen; the picture must fit.
    bool loading(const AVFrame& frame);
    // The game picture, thumbnail_width_px wide.
    Frame thumbnail(const AVFrame& frame);

private:
    cv::Rect picture(const AVFrame& frame) const;

    std::optional<Crop> crop_;
    int thumbnail_width_px_ = 0;
    BgrConverter lines_;
    BgrConverter whole_;
};

}  // namespace vantor::inspect

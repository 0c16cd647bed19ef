// Retiming a recorded video: every frame decoded (VideoReader), the lines is_loading reads of the
// game picture converted to B,G,R (BgrConverter), judged, and handed to the LoadRetimer. Shared
// by `vantor-inspect retime` and its benchmark.
#pragma once

#include "vantor_core/frame.h"
#include "vantor_core/load_retime.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor::inspect {

// The game picture inside the recorded frame, in pixels.
struct Crop {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct VideoRetimeRequest {
    std::string video;
    std::optional<Crop> crop;
    RetimeOptions range;
    bool keep_thumbnails = false;  // for the contact sheet
    int thumbnail_width_px = 240;
};

// Three small pictures around one load: the last frame before it, its first frame and the
// first frame after it (empty when the video or the range ends with the load).
struct LoadThumbnails {
    Frame before_bgr;
    Frame first_bgr;
    Frame after_bgr;
};

struct VideoInfo {
    int width_px = 0;
    int height_px = 0;
    double fps = 0.0;                      // the video stream's average frame rate
    std::optional<double> expected_end_s;  // the length the container announces, when it does
};

// How far reading has come, for a progress display.
struct RetimeProgress {
    std::int64_t frames_read = 0;
    double timestamp_s = 0.0;
};

struct VideoRetimeResult {
    VideoInfo info;
    std::vector<RetimedLoad> loads;
    std::vector<LoadThumbnails> thumbnails;  // one per load, when asked for
    RetimeSummary summary;
    std::int64_t frames_read = 0;
    // Set when the video broke off before its announced end, or a frame could not be used: the
    // one line that says where.
    std::optional<std::string> stopped;
};

// The video cannot be opened or has no frame: one line naming it.
class VideoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The crop does not fit the video's frames: a usage error.
class CropError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct VideoRetimeCallbacks {
    std::function<void(const VideoInfo&)> opened;         // before the first frame is judged
    std::function<void(const RetimedLoad&)> load;         // each load that counts, as it ends
    std::function<void(const RetimeProgress&)> progress;  // after every frame
};

// Throws VideoError or CropError before any load is reported.
VideoRetimeResult retime_video(const VideoRetimeRequest& request, const VideoRetimeCallbacks& callbacks = {});

// Seconds with milliseconds ("12.345"), as every time retime shows.
std::string seconds_text(double seconds);

}  // namespace vantor::inspect

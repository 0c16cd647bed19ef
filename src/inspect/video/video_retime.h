// Retiming a recorded video: its frames decoded in segments on every core, only as far as the
// loads need or every one (sparse_decoding.h), or, for a video that cannot be cut into
// segments, every frame in order by one decoder (frame_by_frame.h); the lines
// is_loading reads of the game picture converted to B,G,R and judged (frame_judge.h), and
// handed to the LoadRetimer in order. Shared by `vantor-inspect retime` and its benchmark.
#pragma once

#include "inspect/video/frame_judge.h"
#include "inspect/video/video_names.h"
#include "vantor_core/frame.h"
#include "vantor_core/load_retime.h"

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor::inspect {

struct VideoRetimeRequest {
    std::string video;
    std::optional<Crop> crop;
    RetimeOptions range;
    bool every_frame = false;      // decode and judge every frame
    bool keep_thumbnails = false;  // for the contact sheet
    int thumbnail_width_px = 240;
    const std::atomic<bool>* interrupted = nullptr;  // reading stops soon after it turns true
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
    std::int64_t announced_frames = 0;  // what the container announces; 0 when it does not
    // Set when the video broke off before its announced end, a frame could not be used, or the
    // reading was interrupted: the one line that says where.
    std::optional<std::string> stopped;
    bool interrupted = false;
    // Frames decoded by the first and the second pass (the every-frame reading: the first).
    std::int64_t decoded_first_pass = 0;
    std::int64_t decoded_second_pass = 0;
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
    std::function<void(const FrameVerdict&)> frame;       // every frame, in order
};

// Throws VideoError or CropError before any load is reported.
VideoRetimeResult retime_video(const VideoRetimeRequest& request, const VideoRetimeCallbacks& callbacks = {});

// Seconds with milliseconds ("12.345"), as every time retime shows.
std::string seconds_text(double seconds);

}  // namespace vantor::inspect

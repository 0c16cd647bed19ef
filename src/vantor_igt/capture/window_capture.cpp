#include "vantor_igt/capture/window_capture.h"

#include "vantor_igt/capture/device/device_capture.h"
#include "vantor_igt/capture/platform_capture.h"

#include <stdexcept>

namespace vantor {

CaptureRequest CaptureRequest::parts(cv::Size size, const std::vector<cv::Rect>& areas, bool cursor,
                                     const std::vector<cv::Rect>& column_ends) {
    CaptureRequest request;
    request.whole = false;
    request.size = size;
    request.cursor = cursor;
    const cv::Rect all(0, 0, size.width, size.height);
    for (const cv::Rect& area : areas) {
        const cv::Rect inside = area & all;
        if (!inside.empty()) request.areas.push_back(inside);
    }
    for (const cv::Rect& column : column_ends) {
        const cv::Rect inside = column & all;
        if (!inside.empty() && inside.width == 1) request.column_ends.push_back(inside);
    }
    return request;
}

std::vector<cv::Rect> CaptureRequest::reads() const {
    std::vector<cv::Rect> all = areas;
    all.insert(all.end(), column_ends.begin(), column_ends.end());
    return all;
}

bool CaptureRequest::covers(const cv::Rect& area) const {
    if (whole || area.empty()) return true;
    // Areas are rows and columns, so a covered area lies within one of them.
    for (const cv::Rect& read : areas) {
        if ((area & read) == area) return true;
    }
    return false;
}

std::unique_ptr<WindowCapture> make_window_capture(const CaptureSettings& settings) {
    if (settings.kind == CaptureSource::device) return make_device_capture(settings.device);
    const std::string name = settings.source.empty() ? PLATFORM_CAPTURE_NAME : settings.source;
    if (name == "replay") {
        return make_replay_capture(settings.replay_image);
    }
    if (name == PLATFORM_CAPTURE_NAME) {
        return make_platform_capture(settings);
    }
    throw std::runtime_error("unknown frame source \"" + name +
                             "\" in VANTOR_FRAME_SOURCE (this build has replay and " + PLATFORM_CAPTURE_NAME + ")");
}

}  // namespace vantor

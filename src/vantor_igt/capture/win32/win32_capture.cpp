#include "vantor_igt/capture/win32/win32_capture.h"

#include "vantor_igt/capture/frame_builder.h"

#include <utility>

namespace vantor {

Win32Capture::Win32Capture(std::string name) : name(std::move(name)) {}

Snapshot Win32Capture::get_snapshot(const CaptureRequest& request) {
    win32::ClientArea area;
    switch (reader_.read(name, area)) {
    case win32::ReadResult::window_not_found:
        throw WindowNotFound();
    case win32::ReadResult::capture_failed:
        throw WindowCaptureFailed();
    case win32::ReadResult::captured:
        break;
    }
    Snapshot snapshot;
    const std::size_t stride = static_cast<std::size_t>(area.width) * 4;
    if (!request.whole && request.size == cv::Size(area.width, area.height)) {
        snapshot.bgr = take_frame(pool_, area.width, area.height);
        const std::vector<cv::Rect> reads = request.reads();
        for (std::size_t i = 0; i < reads.size(); ++i) {
            const std::uint8_t* first = reader_.bits().data() + static_cast<std::size_t>(reads[i].y) * stride +
                                        static_cast<std::size_t>(reads[i].x) * 4;
            copy_requested_read(snapshot.bgr, request, i, first, stride);
        }
        snapshot.read = request;
    } else {
        snapshot.bgr = build_frame_from_bgra(pool_, reader_.bits().data(), area.width, area.height, stride);
    }
    if (area.cursor) {
        snapshot.cursor = Point{area.cursor->x, area.cursor->y};
    }
    snapshot.cursor_visible = area.cursor_flags;
    return snapshot;
}

}  // namespace vantor

#include "vantor_igt/capture/win32/client_snapshot.h"

#include <vector>

namespace vantor {

Snapshot client_snapshot(win32::ReadResult result, const win32::ClientArea& area, const CaptureRequest& request,
                         FrameBufferPool& pool, const CopyAreas& copy) {
    switch (result) {
    case win32::ReadResult::window_not_found:
        throw WindowNotFound();
    case win32::ReadResult::capture_failed:
        throw WindowCaptureFailed();
    case win32::ReadResult::captured:
        break;
    }
    Snapshot snapshot;
    if (!request.whole && request.size == cv::Size(area.width, area.height)) {
        std::vector<win32::Area> parts;
        for (const cv::Rect& part : request.reads()) parts.push_back({part.x, part.y, part.width, part.height});
        snapshot.bgr = take_frame(pool, area.width, area.height);
        copy(parts, [&](std::size_t i, const std::uint8_t* first, std::size_t pitch) {
            copy_requested_read(snapshot.bgr, request, i, first, pitch);
        });
        snapshot.read = request;
    } else {
        const win32::Area whole{0, 0, area.width, area.height};
        copy({&whole, 1}, [&](std::size_t, const std::uint8_t* first, std::size_t pitch) {
            snapshot.bgr = build_frame_from_bgra(pool, first, area.width, area.height, pitch);
        });
    }
    if (area.cursor) snapshot.cursor = Point{area.cursor->x, area.cursor->y};
    snapshot.cursor_visible = area.cursor_flags;
    return snapshot;
}

}  // namespace vantor

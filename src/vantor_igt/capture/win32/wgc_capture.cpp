#include "vantor_igt/capture/win32/wgc_capture.h"

#include "vantor_core/log.h"
#include "vantor_igt/capture/win32/wgc_reader.h"

#include <utility>
#include <vector>

namespace vantor {

WgcCapture::WgcCapture(std::string name_arg) : name(std::move(name_arg)), fallback_(name) {
    try {
        reader_ = std::make_unique<win32::WgcReader>(win32::load_wgc_entry_points());
    } catch (const win32::WgcUnavailable& e) {
        fall_back(e.what());
    }
}

WgcCapture::~WgcCapture() = default;

Snapshot WgcCapture::get_snapshot(const CaptureRequest& request) {
    if (reader_) {
        try {
            return read(request);
        } catch (const win32::WgcUnavailable& e) {
            fall_back(e.what());
        }
    }
    return fallback_.get_snapshot(request);
}

void WgcCapture::fall_back(const std::string& why) {
    reader_.reset();
    log_line("Windows.Graphics.Capture is unavailable (" + why + "); capturing with printwindow");
}

Snapshot WgcCapture::read(const CaptureRequest& request) {
    win32::ClientArea area;
    switch (reader_->read(name, area)) {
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
        snapshot.bgr = take_frame(pool_, area.width, area.height);
        reader_->copy(parts, [&](std::size_t i, const std::uint8_t* first, std::size_t pitch) {
            copy_requested_read(snapshot.bgr, request, i, first, pitch);
        });
        snapshot.read = request;
    } else {
        const win32::Area whole{0, 0, area.width, area.height};
        reader_->copy({&whole, 1}, [&](std::size_t, const std::uint8_t* first, std::size_t pitch) {
            snapshot.bgr = build_frame_from_bgra(pool_, first, area.width, area.height, pitch);
        });
    }
    if (area.cursor) {
        snapshot.cursor = Point{area.cursor->x, area.cursor->y};
    }
    snapshot.cursor_visible = area.cursor_flags;
    return snapshot;
}

}  // namespace vantor

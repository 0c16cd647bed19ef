#include "vantor_igt/capture/win32/wgc_capture.h"

#include "vantor_core/log.h"
#include "vantor_igt/capture/win32/client_snapshot.h"
#include "vantor_igt/capture/win32/wgc_reader.h"

#include <utility>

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
    const win32::ReadResult result = reader_->read(name, area);
    return client_snapshot(result, area, request, pool_,
                           [this](std::span<const win32::Area> areas, const win32::AreaSink& use) {
                               reader_->copy(areas, use);
                           });
}

}  // namespace vantor

#include "vantor_igt/capture/win32/win32_capture.h"

#include "vantor_igt/capture/win32/client_snapshot.h"

#include <utility>

namespace vantor {

Win32Capture::Win32Capture(std::string name) : name(std::move(name)) {}

Snapshot Win32Capture::get_snapshot(const CaptureRequest& request) {
    win32::ClientArea area;
    const win32::ReadResult result = reader_.read(name, area);
    // The window drew all of its client area: each part is a place in the bits.
    const std::size_t stride = static_cast<std::size_t>(area.width) * 4;
    return client_snapshot(result, area, request, pool_,
                           [this, stride](std::span<const win32::Area> areas, const win32::AreaSink& use) {
                               for (std::size_t i = 0; i < areas.size(); ++i) {
                                   use(i,
                                       reader_.bits().data() + static_cast<std::size_t>(areas[i].y) * stride +
                                           static_cast<std::size_t>(areas[i].x) * 4,
                                       stride);
                               }
                           });
}

}  // namespace vantor

#include "vantor_igt/app/capture_choice.h"

#include "vantor_igt/capture/capture_settings.h"
#include "vantor_igt/capture/device/device_list.h"

namespace vantor {

CaptureChoice::CaptureChoice(const Environment& environment, const Settings& settings)
    : environment_(environment), rate_(settings.get(CAPTURE_RATE)), current_(chosen(settings)) {}

std::shared_ptr<const CaptureSettings> CaptureChoice::chosen(const Settings& settings) const {
    const DeviceSettings device{environment_.device_format.empty() ? system_device_format()
                                                                   : environment_.device_format,
                                settings.get(CAPTURE_DEVICE), environment_.device_options, settings.get(CAPTURE_CROP)};
    return std::make_shared<const CaptureSettings>(
        CaptureSettings{environment_.frame_source, settings.get(REPLAY_IMAGE), environment_.display,
                        environment_.x11_shared_memory, settings.get(CAPTURE_METHOD), settings.get(CAPTURE_SOURCE),
                        device});
}

std::unique_ptr<WindowCapture> CaptureChoice::make_capture() const { return make_window_capture(*current_.load()); }

std::vector<std::string> CaptureChoice::apply(const Settings& before, const Settings& after, TrackingLoop& loop) {
    // The rate is the loop's pause between captures: the source goes on as it is.
    if (!before.same(after, CAPTURE_RATE)) loop.set_capture_rate(after.get(CAPTURE_RATE));
    for (const SettingBase* setting : CAPTURE_SETTINGS) {
        if (setting != &CAPTURE_RATE && !before.same(after, *setting)) {
            current_.store(chosen(after));
            loop.remake_capture();
            break;
        }
    }
    return {};
}

}  // namespace vantor

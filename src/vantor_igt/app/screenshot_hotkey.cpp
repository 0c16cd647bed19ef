#include "vantor_igt/app/screenshot_hotkey.h"

#include "vantor_core/log.h"
#include "vantor_igt/app/screenshot.h"
#include "vantor_igt/hotkey/screenshot_settings.h"

#include <filesystem>
#include <utility>

namespace vantor {

ScreenshotHotkey::ScreenshotHotkey(const Settings& settings, TrackingLoop& tracking, MakeListener make_listener)
    : tracking_(tracking), make_listener_(std::move(make_listener)) {
    listen(settings);
}

void ScreenshotHotkey::listen(const Settings& settings) {
    listener_ = make_listener_();
    const std::optional<std::string>& hotkey = settings.get(SCREENSHOT_HOTKEY);
    if (!listener_ || !hotkey || hotkey->empty()) {
        return;  // no global hot-keys on this platform, or none configured
    }
    const std::string& directory = settings.get(SCREENSHOT_DIR);
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        log_line("Cannot create the screenshot directory " + directory + ": " + error.message() +
                 "; the screenshot hot-key is off");
        return;
    }
    // A key name the listener does not know gives one line there, and no binding.
    TrackingLoop& tracking = tracking_;
    listener_->register_bindings({HotkeyBinding{split_key_names(*hotkey), {}, [&tracking, directory] {
                                                    save_screenshot(tracking, directory);
                                                }}});
    listener_->start();
}

std::vector<std::string> ScreenshotHotkey::apply(const Settings& before, const Settings& after) {
    for (const SettingBase* setting : SCREENSHOT_SETTINGS) {
        if (!before.same(after, *setting)) {
            stop();
            listen(after);
            break;
        }
    }
    return {};
}

ScreenshotHotkey::~ScreenshotHotkey() { stop(); }

void ScreenshotHotkey::stop() {
    if (listener_) {
        listener_->stop();
    }
}

}  // namespace vantor

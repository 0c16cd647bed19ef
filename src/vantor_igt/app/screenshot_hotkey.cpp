#include "vantor_igt/app/screenshot_hotkey.h"

#include "vantor_core/log.h"
#include "vantor_igt/app/screenshot.h"

#include <filesystem>

namespace vantor {

ScreenshotHotkey::ScreenshotHotkey(const Config& config, TrackingLoop& tracking,
                                   std::unique_ptr<HotkeyListener> listener)
    : listener_(std::move(listener)) {
    if (!listener_ || !config.screenshot_hotkey || config.screenshot_hotkey->empty()) {
        return;  // no global hot-keys on this platform, or none configured
    }
    const std::string directory = config.screenshot_dir;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        log_line("Cannot create the screenshot directory " + directory + ": " + error.message() +
                 "; the screenshot hot-key is off");
        return;
    }
    // A key name the listener does not know gives one line there, and no binding.
    listener_->register_bindings({HotkeyBinding{split_key_names(*config.screenshot_hotkey), {}, [&tracking, directory] {
                                                    save_screenshot(tracking, directory);
                                                }}});
    listener_->start();
}

ScreenshotHotkey::~ScreenshotHotkey() { stop(); }

void ScreenshotHotkey::stop() {
    if (listener_) {
        listener_->stop();
    }
}

}  // namespace vantor

// The debugging screenshot hot-key, wired to the tracking loop's latest whole frame.
#pragma once

#include "vantor_igt/hotkey/hotkey_listener.h"
#include "vantor_igt/settings/config.h"
#include "vantor_igt/tracking/tracking_loop.h"

#include <memory>

namespace vantor {

// The debugging screenshot hot-key (Windows): when `screenshot_hotkey` is set and not empty,
// creates the screenshot directory, registers the binding with `listener` and starts it.
// Problems (an unknown key name, a directory that cannot be made) give one line and no
// hot-key; the program goes on. Without a listener (platforms without global hot-keys) it does
// nothing and reads no setting.
class ScreenshotHotkey {
public:
    ScreenshotHotkey(const Config& config, TrackingLoop& tracking,
                     std::unique_ptr<HotkeyListener> listener = make_hotkey_listener());
    ~ScreenshotHotkey();
    ScreenshotHotkey(const ScreenshotHotkey&) = delete;
    ScreenshotHotkey& operator=(const ScreenshotHotkey&) = delete;
    // Stops the listener, also when no binding was registered.
    void stop();

private:
    std::unique_ptr<HotkeyListener> listener_;
};

}  // namespace vantor

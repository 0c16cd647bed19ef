// The debugging screenshot hot-key, wired to the tracking loop's latest whole frame.
#pragma once

#include "vantor_igt/config/setting.h"
#include "vantor_igt/hotkey/hotkey_listener.h"
#include "vantor_igt/tracking/tracking_loop.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantor {

// The debugging screenshot hot-key (Windows): when [debug] screenshot_hotkey is set and not
// empty, creates the screenshot directory, registers the binding with a listener and starts it.
// Problems (an unknown key name, a directory that cannot be made) give one line and no
// hot-key; the program goes on. Without a listener (platforms without global hot-keys) it does
// nothing and reads no setting.
class ScreenshotHotkey {
public:
    // The platform's listener, or none (no global hot-keys); made anew for each hot-key.
    using MakeListener = std::function<std::unique_ptr<HotkeyListener>()>;

    ScreenshotHotkey(const Settings& settings, TrackingLoop& tracking,
                     MakeListener make_listener = make_hotkey_listener);
    ~ScreenshotHotkey();
    ScreenshotHotkey(const ScreenshotHotkey&) = delete;
    ScreenshotHotkey& operator=(const ScreenshotHotkey&) = delete;

    // Settings saved: a new hot-key or folder takes over at once. The old listener lets the
    // keyboard go before the new one hooks it: one press, one screenshot.
    std::vector<std::string> apply(const Settings& before, const Settings& after);
    // Stops the listener, also when no binding was registered.
    void stop();

private:
    void listen(const Settings& settings);

    TrackingLoop& tracking_;
    const MakeListener make_listener_;
    std::unique_ptr<HotkeyListener> listener_;
};

}  // namespace vantor

// Pieces of the program's start-up and shutdown that are worth testing on their own: the
// display check, the worker threads, and the screenshot hot-key.
#pragma once

#include "vantor_igt/config.h"
#include "vantor_igt/hotkey_listener.h"
#include "vantor_igt/platform/display.h"
#include "vantor_igt/tracking_loop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QWidget;

namespace vantor {

// Ctrl+C and SIGTERM close `window`, so that the program shuts down in order as when the
// user closes it; a second one ends the program at once.
void close_on_termination_signals(QWidget& window);

// A worker thread with its stop action. stop_and_join() stops it and waits for it; the
// destructor does the same, so that a start-up given up halfway leaves no thread running.
class Worker {
public:
    Worker(std::function<void()> body, std::function<void()> stop);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    void stop_and_join();

private:
    std::function<void()> stop_;
    std::thread thread_;
};

// The debugging screenshot hot-key (Windows): when `screenshot_hotkey` is set and not empty,
// creates the screenshot directory, registers the binding with `listener` and starts it.
// Problems (an unknown key name, a directory that cannot be made) give one line and no
// hot-key; the program goes on. Without a listener (platforms without global hot-keys) it does
// nothing and reads no setting.
class ScreenshotHotkey {
public:
    ScreenshotHotkey(const Config& config, TrackingLoop& client,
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

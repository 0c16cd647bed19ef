#include "vantor_igt/shell.h"

#include "vantor_igt/hotkey_listener.h"
#include "vantor_igt/screenshot.h"

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <csignal>
#include <filesystem>

namespace vantor {

namespace {

std::atomic<bool> termination_requested{false};

// The first signal closes the window, which shuts down in order; a second one, while the
// shutdown waits for something, ends the program at once.
extern "C" void request_termination(int) {
    termination_requested = true;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

}  // namespace

void close_on_termination_signals(QWidget& window) {
    std::signal(SIGINT, request_termination);
    std::signal(SIGTERM, request_termination);
    // A signal handler may only set a flag; the window is closed from the event loop.
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&window] {
        if (termination_requested.exchange(false)) {
            window.close();
        }
    });
    poll->start(250);
}

Worker::Worker(std::function<void()> body, std::function<void()> stop)
    : stop_(std::move(stop)), thread_(std::move(body)) {}

Worker::~Worker() { stop_and_join(); }

void Worker::stop_and_join() {
    if (thread_.joinable()) {
        stop_();
        thread_.join();
    }
}

ScreenshotHotkey::ScreenshotHotkey(const Config& config, TrackingLoop& client, std::unique_ptr<HotkeyListener> listener)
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
    listener_->register_bindings({HotkeyBinding{split_key_names(*config.screenshot_hotkey), {},
                                                [&client, directory] { save_screenshot(client, directory); }}});
    listener_->start();
}

ScreenshotHotkey::~ScreenshotHotkey() { stop(); }

void ScreenshotHotkey::stop() {
    if (listener_) {
        listener_->stop();
    }
}

}  // namespace vantor

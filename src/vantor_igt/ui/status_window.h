// The status window: shows the game window's state and frame rate, the timer links'
// connections, the loads removed and what the capture costs, and carries the Calibrate button.
// Under the first two lines, hints say what to do next while the game is not found or no timer is connected. It
// only reads what the other threads publish: the loading changes reach the timers and the load
// log without it.
#pragma once

#include "vantor_igt/items/item_tracking.h"
#include "vantor_igt/loads/load_log.h"
#include "vantor_igt/loads/load_recorder.h"
#include "vantor_igt/timer/timer_link_set.h"
#include "vantor_igt/tracking/tracking_loop.h"
#include "vantor_igt/ui/first_start.h"
#include "vantor_igt/ui/preview.h"
#include "vantor_igt/ui/window_settings.h"

#include <QPointer>
#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace vantor {

// The window refreshes when the tracking loop or the load recorder says that what it shows
// changed, and this often all the same (the timer links' connections, a signal to close).
inline constexpr int PERIODIC_REFRESH_MS = 250;

struct StatusWindowOptions {
    // Each new text of the lines is also written to standard error, for support and for tests
    // that watch the program from outside.
    bool trace_status = false;
    std::filesystem::path settings_file = WINDOW_SETTINGS_FILE;  // the window's own settings
    // The timer links as the settings have them, for the hints of a first start.
    TimerSetup timer_setup;
    // The Settings button's action; none: no Settings button.
    std::function<void()> open_settings;
    // The capture device's name when the picture comes from one; none: the game's window.
    std::optional<std::string> capture_device;
    // What a rectangle dragged on a device's picture in the preview sets: the crop; none: the
    // preview takes no drag.
    Preview::CropDrawn crop_drawn = {};
};

class StatusWindow {
public:
    // Builds the window on the calling thread (which must own the QApplication and later runs
    // the event loop), for the timer links that run (none, one or both, as Settings switches
    // them on and off; `links` must outlive the window) and the load
    // recorder whose summary is the third line (none: the line stays at no loads). The preview
    // opens as the settings file left it. Schedules nothing.
    StatusWindow(const TimerLinkSet& links, TrackingLoop& tracking, ItemTracking& items,
                 const LoadRecorder* loads = nullptr, StatusWindowOptions options = {});
    ~StatusWindow();
    StatusWindow(const StatusWindow&) = delete;
    StatusWindow& operator=(const StatusWindow&) = delete;

    // One refresh: sets the lines' texts; the next periodic one comes PERIODIC_REFRESH_MS after
    // its end.
    void update();

    // Any thread: a refresh as soon as the window's thread gets to it; several asked for before
    // it runs make one. The window must outlive every thread that calls it.
    void request_refresh();

    // Shows the window, schedules the first refresh at once and runs the event loop until the
    // user closes the window.
    int run();

    const QString& window_status() const { return window_status_; }
    const QString& timer_status() const { return timer_status_; }
    const QString& loads_status() const { return loads_status_; }
    // What the capture costs: "capture 0.4 ms a frame, 98 a second; Vantor 2 % of a core".
    const QString& cost_status() const { return cost_status_; }
    // The hints under the window line and the timer line; empty while hidden.
    const QString& window_hint() const { return window_hint_; }
    const QString& timer_hint() const { return timer_hint_; }
    QWidget& window() { return *window_; }
    Preview& preview() { return *preview_; }

    // The Calibrate button's action: calibrates, then shows the outcome (and the picture with
    // the measured rectangles) in a dialog of its own, which this returns.
    QWidget* calibrate();

    // UI thread: the timer links as the settings now have them; the hints follow at once.
    void set_timer_setup(const TimerSetup& setup);
    // Settings saved: the hints follow the timer links' settings.
    std::vector<std::string> apply(const Settings& before, const Settings& after);

    // The How to connect link's action: opens the page, or raises it when it is open already,
    // and returns it.
    QDialog* how_to_connect();

private:
    void set_window_status(const QString& text);
    // The first line's label, as the picture's source is.
    QString window_title() const;
    void set_capture_device(std::optional<std::string> device);
    void set_timer_status(const QString& text);
    void set_loads_status(const QString& text);
    void set_cost_status(const QString& text);
    QString timer_text(const TimerLinks& links) const;
    void update_hints();
    void set_window_hint(const QString& text);
    void set_timer_hint(const QString& text);
    void show_hint(QWidget& hint, bool shown);

    void set_preview_open(bool open);

    const StatusWindowOptions options_;
    // The label of the timer line: the link's name, "LiveSplit server:" without one,
    // "Timers:" with two.
    std::string link_label_;
    QLabel* link_label_widget_ = nullptr;
    std::unique_ptr<QWidget> window_;
    QString window_status_;
    QLabel* window_title_ = nullptr;  // "D2R window:" or "Capture device:"
    QLabel* window_label_ = nullptr;
    QString timer_status_;
    QLabel* timer_label_ = nullptr;
    QString loads_status_;
    QLabel* loads_label_ = nullptr;
    QString cost_status_;
    QLabel* cost_label_ = nullptr;
    TimerSetup timer_setup_;
    std::optional<std::string> capture_device_;
    QString window_hint_;
    QLabel* window_hint_label_ = nullptr;
    QString timer_hint_;
    QLabel* timer_hint_label_ = nullptr;
    QWidget* timer_hint_row_ = nullptr;  // the hint and the How to connect link
    QPointer<QDialog> how_to_connect_;
    QPushButton* calibrate_button_ = nullptr;
    QPushButton* preview_button_ = nullptr;
    QPushButton* settings_button_ = nullptr;
    std::unique_ptr<Preview> preview_;
    QTimer* refresh_ = nullptr;
    std::atomic<bool> refresh_requested_{false};
    const TimerLinkSet& links_;
    const LoadRecorder* loads_;
    TrackingLoop& tracking_;
    ItemTracking& items_;
};

}  // namespace vantor

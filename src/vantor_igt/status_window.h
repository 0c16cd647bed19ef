// The status window: shows the game window's state and frame rate, the timer links'
// connections and the loads removed, and carries the Calibrate button. It only reads what the
// other threads publish: the loading changes reach the timers and the load log without it.
#pragma once

#include "vantor_igt/load_recorder.h"
#include "vantor_igt/timer_link.h"
#include "vantor_igt/tracking_loop.h"

#include <QString>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QWidget;

namespace vantor {

inline constexpr int REFRESH_INTERVAL_MS = 16;

class StatusWindow {
public:
    // Builds the window on the calling thread (which must own the QApplication and later runs
    // the event loop), for every timer link that runs (none, one or both) and the load
    // recorder whose summary is the third line (none: the line stays at no loads). With
    // `trace_status`, each new text of the lines is also written to standard error, for support
    // and for tests that watch the program from outside. Schedules nothing.
    StatusWindow(std::vector<const TimerLink*> links, TrackingLoop& tracking, const LoadRecorder* loads = nullptr,
                 bool trace_status = false);
    ~StatusWindow();
    StatusWindow(const StatusWindow&) = delete;
    StatusWindow& operator=(const StatusWindow&) = delete;

    // One refresh: sets the three texts; schedules the next refresh 16 ms after its own end.
    void update();

    // Shows the window, schedules the first refresh at once and runs the event loop until the
    // user closes the window.
    int run();

    const QString& window_status() const { return window_status_; }
    const QString& timer_status() const { return timer_status_; }
    const QString& loads_status() const { return loads_status_; }
    QWidget& window() { return *window_; }

private:
    void set_window_status(const QString& text);
    void set_timer_status(const QString& text);
    void set_loads_status(const QString& text);
    QString timer_text() const;

    const bool trace_status_;
    // The label of the timer line: the link's name, "LiveSplit server:" without one,
    // "Timers:" with two.
    const std::string link_label_;
    std::unique_ptr<QWidget> window_;
    QString window_status_;
    QLabel* window_label_ = nullptr;
    QString timer_status_;
    QLabel* timer_label_ = nullptr;
    QString loads_status_;
    QLabel* loads_label_ = nullptr;
    QPushButton* calibrate_button_ = nullptr;
    const std::vector<const TimerLink*> links_;
    const LoadRecorder* loads_;
    TrackingLoop& tracking_;
};

}  // namespace vantor

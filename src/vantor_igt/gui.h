// The status window: shows the game window's state and frame rate and the timer link's
// connection, carries the Calibrate button, and its periodic refresh writes out the tracking
// client's loading changes (the timer link gets them from the tracking thread directly).
#pragma once

#include "vantor_igt/load_log.h"
#include "vantor_igt/timer_link.h"
#include "vantor_igt/vantor_client.h"

#include <QString>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QWidget;

namespace vantor {

inline constexpr int REFRESH_INTERVAL_MS = 16;

class GUI {
public:
    // Builds the window on the calling thread (which must own the QApplication and later runs
    // the event loop). `ls_client` is null when the timer link is disabled. Schedules nothing.
    GUI(TimerLink* ls_client, VantorClient& client);
    // The same with every timer link that runs (none, one or both) and the load log, which
    // the refresh feeds with each change and whose summary is the third line.
    GUI(std::vector<TimerLink*> links, VantorClient& client, LoadLog* load_log);
    ~GUI();
    GUI(const GUI&) = delete;
    GUI& operator=(const GUI&) = delete;

    // One refresh: drain the change queue, writing each event, then set the two texts;
    // schedules the next refresh 16 ms after its own end.
    void update();

    // Shows the window, schedules the first refresh at once and runs the event loop until the
    // user closes the window; then writes the changes still queued.
    int run();

    const QString& d2r_window_status() const { return d2r_window_status_; }
    const QString& ls_client_status() const { return ls_client_status_; }
    const QString& loads_status() const { return loads_status_; }
    QWidget& window() { return *window_; }

private:
    void write_changes();
    void set_d2r_window_status(const QString& text);
    void set_ls_client_status(const QString& text);
    void set_loads_status(const QString& text);
    QString timer_status() const;

    // With VANTOR_TRACE_STATUS=1 each new text of the two lines is also written to standard
    // error, for support and for tests that watch the program from outside.
    const bool trace_status_;
    // The label of the timer line: the link's name, "LiveSplit server:" without one,
    // "Timers:" with two.
    const std::string link_label_;
    std::unique_ptr<QWidget> window_;
    QString d2r_window_status_;
    QLabel* d2r_window_label_ = nullptr;
    QString ls_client_status_;
    QLabel* ls_client_label_ = nullptr;
    QString loads_status_;
    QLabel* loads_label_ = nullptr;
    QPushButton* calibrate_button_ = nullptr;
    const std::vector<TimerLink*> links_;
    LoadLog* load_log_;
    VantorClient& client_;
};

// The line written for each change event.
std::string change_event_line(const ChangeEvent& event);

}  // namespace vantor

// What a runner starting Vantor for the first time is told in the status window: what to do
// next while no timer is connected, which window title is looked for while the game is not
// found, and the How to connect page, which says where in LiveSplit and LiveSplit One to click.
#pragma once

#include "vantor_igt/config/setting.h"
#include "vantor_igt/timer/live_split_client.h"
#include "vantor_igt/timer/live_split_one_server.h"
#include "vantor_igt/tracking/tracking_loop.h"

#include <QString>

class QDialog;
class QWidget;

namespace vantor {

// The timer links as the settings have them, whether or not they are running.
struct TimerSetup {
    bool live_split = false;
    bool live_split_one = false;
    int live_split_one_port = DEFAULT_LIVESPLIT_ONE_PORT;
    // The LiveSplit link tries LiveSplit's named pipe first (Windows), which needs nothing
    // started in LiveSplit.
    bool live_split_pipe = !LiveSplitClientOptions{}.pipe.empty();

    friend bool operator==(const TimerSetup&, const TimerSetup&) = default;
};

// The timer links as `settings` have them.
TimerSetup timer_setup(const Settings& settings);

// "ws://127.0.0.1:PORT": what LiveSplit One is given to connect to.
QString live_split_one_address(int port);

// What to do next while no timer is connected, in a few words; empty while one is.
QString timer_hint_text(const TimerSetup& setup, bool connected);

// Which window is looked for while none is found; empty otherwise.
QString window_hint_text(WindowState state);

// The How to connect page for `setup`: a dialog of its own over `parent`, not modal, deleted
// when closed. The LiveSplit One address is in a field named "address", copied by "Copy".
QDialog* open_how_to_connect(QWidget& parent, const TimerSetup& setup);

}  // namespace vantor

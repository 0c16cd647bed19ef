// The timer links as the settings ask, changed while the program runs: the LiveSplit link and
// the LiveSplit One server start and stop, and the server moves to a new port, when Settings
// saves, without a restart.
#pragma once

#include "vantor_igt/config/setting.h"
#include "vantor_igt/timer/live_split_client.h"
#include "vantor_igt/timer/live_split_one_server.h"
#include "vantor_igt/timer/timer_link_set.h"

#include <memory>
#include <string>
#include <vector>

namespace vantor {

// The window's thread only (the one that saves the settings).
class LiveLinks {
public:
    // Runs nothing yet. `live_split_address` is where the LiveSplit link connects (tests give a
    // port of their own).
    explicit LiveLinks(TimerLinkSet& set,
                       LiveSplitClient::Address live_split_address = {LIVESPLIT_HOST, LIVESPLIT_PORT});
    ~LiveLinks();  // stop()
    LiveLinks(const LiveLinks&) = delete;
    LiveLinks& operator=(const LiveLinks&) = delete;

    // Makes the running links what `settings` ask. A link whose settings did not change goes on
    // untouched (its connection too); one switched off is taken out of the set and stopped; the
    // LiveSplit One server with a new port or new origins is replaced by a new one. Returns the
    // lines for the runner: a link that could not start (the port taken; the log says why), a
    // LiveSplit One to connect again.
    std::vector<std::string> apply(const Settings& settings);
    // Settings saved: as apply(after).
    std::vector<std::string> apply(const Settings& before, const Settings& after);

    // Shutdown: stops every link (the set keeps them, stopped, for the load log to settle).
    void stop();

private:
    void publish();

    TimerLinkSet& set_;
    const LiveSplitClient::Address live_split_address_;
    std::shared_ptr<TimerLink> live_split_;
    std::shared_ptr<TimerLink> live_split_one_;
    int live_split_one_port_ = 0;
    std::vector<std::string> live_split_one_origins_;
};

}  // namespace vantor

// The timer links that run, as the Settings dialog switches them on and off while the program
// runs. The tracking loop tells the set each loading change and the set tells every link of the
// moment; the load log and the status window read the links of the moment. A link that leaves
// the set goes once the last of them lets it go.
#pragma once

#include "vantor_igt/timer/timer_link.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vantor {

// The links of a moment, kept from going while a reader holds them.
using TimerLinks = std::vector<std::shared_ptr<const TimerLink>>;

class TimerLinkSet : public LoadingListener {
public:
    TimerLinkSet() = default;
    // `links` run from the start.
    explicit TimerLinkSet(std::vector<std::shared_ptr<TimerLink>> links);
    TimerLinkSet(const TimerLinkSet&) = delete;
    TimerLinkSet& operator=(const TimerLinkSet&) = delete;

    // Tracking thread: tells every link of the moment. Never blocks for longer than a
    // replacement's handful of pointer copies.
    void set_loading(bool loading, std::uint64_t seq) override;

    // Any thread but the tracking thread: the links from now on. A link new to the set is first
    // told the latest change, so that one switched on during a load pauses the timer at once.
    // A link taken out is the caller's to stop.
    void replace(std::vector<std::shared_ptr<TimerLink>> links);

    // Any thread: the links of the moment, in the order given.
    TimerLinks links() const;

private:
    using Links = std::vector<std::shared_ptr<TimerLink>>;
    // A change and a replacement take turns, so that a new link misses no change between the
    // latest one it is told and the first the set passes on.
    std::mutex turn_;
    bool loading_ = false;   // under turn_
    std::uint64_t seq_ = 0;  // under turn_; 0: no change yet
    std::atomic<std::shared_ptr<const Links>> current_{std::make_shared<const Links>()};
};

}  // namespace vantor

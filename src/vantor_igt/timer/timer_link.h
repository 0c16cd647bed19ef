// A link to a speed-run timer: it is told each change of the loading state and keeps the
// timer's game time paused while a loading screen shows. The LiveSplit server client is one.
#pragma once

#include "vantor_igt/tracking/loading_listener.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace vantor {

// Loading changes are numbered 1, 2, 3, ... in queue order: odd numbers begin a load, even
// numbers end one. 0 stands for the state before any change (not loading).
class TimerLink : public LoadingListener {
public:
    // Tracking thread: the loading state is now `loading`, by change number `seq`. Never
    // blocks; the link's own thread does the rest, woken at once.
    void set_loading(bool loading, std::uint64_t seq) override = 0;

    // Starts the link's own thread; false when it cannot run (the log says why) or stop() came
    // first. stop() ends it, from any thread but the link's own; the link tells the timer
    // nothing more.
    virtual bool start() = 0;
    virtual void stop() = 0;

    // Any thread.
    virtual bool connected() const = 0;
    // The label of the link's line in the status window, for example "LiveSplit server:".
    virtual std::string name() const = 0;
    // The highest change number the link has dealt with: sent it, or passed it by because it
    // was not connected at the time.
    virtual std::uint64_t handled_through() const = 0;
    // Whether the timer took the state of change `seq`: written to a live connection while it
    // was the current change (LiveSplit), or answered as done (LiveSplit One). Known for the
    // last DeliveryRecord::SIZE changes; older ones read false.
    virtual bool delivered(std::uint64_t seq) const = 0;
    // Whether the timer answered the state of change `seq` with "no attempt is running" (LiveSplit
    // One's NoRunInProgress), and so kept no game time for it. Same window as delivered().
    virtual bool no_attempt(std::uint64_t /*seq*/) const { return false; }
    // The status window's word for a live connection: "connected", or "connected (pipe)".
    virtual std::string connection_text() const { return connected() ? "connected" : "not connected"; }
};

// Which changes were delivered, kept by the link's thread and read lock-free by any thread.
class DeliveryRecord {
public:
    static constexpr std::size_t SIZE = 256;

    // Link thread: change `seq` was delivered. Record it before advancing handled_through,
    // so that a reader who sees the change handled also sees whether it was delivered.
    void mark_delivered(std::uint64_t seq);
    // Link thread: the timer answered change `seq` with "no attempt is running".
    void mark_no_attempt(std::uint64_t seq);
    // Link thread: every change up to `seq` has been dealt with.
    void handled(std::uint64_t seq);

    std::uint64_t handled_through() const { return handled_through_.load(std::memory_order_acquire); }
    bool delivered(std::uint64_t seq) const;
    bool no_attempt(std::uint64_t seq) const;

private:
    // Slot seq % SIZE holds the change number last delivered there; 0 never names a change.
    std::array<std::atomic<std::uint64_t>, SIZE> delivered_{};
    std::array<std::atomic<std::uint64_t>, SIZE> no_attempt_{};
    std::atomic<std::uint64_t> handled_through_{0};
};

}  // namespace vantor

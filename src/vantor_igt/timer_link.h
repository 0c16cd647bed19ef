// What the tracking loop needs of a timer: each loading change handed over without waiting,
// and whether the timer is connected. A link sends on its own schedule, in order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace vantor {

class TimerLink {
public:
    virtual ~TimerLink() = default;
    // Any thread, never blocks: the game's loading state changed; `seq` numbers the changes
    // 1, 2, 3, ... (odd: a load began, even: it ended).
    virtual void set_loading(bool loading, std::uint64_t seq) = 0;
    virtual bool connected() const = 0;
    // The highest change the link has dealt with (sent, or passed over while not connected).
    virtual std::uint64_t handled_through() const = 0;
    // Whether the state of change `seq` reached a live connection (at once, or as the state
    // sent when a connection was made while it was current).
    virtual bool delivered(std::uint64_t seq) const = 0;
};

// The record behind handled_through() and delivered(): written by the link's sending side,
// read from any thread. Remembers the last DELIVERY_WINDOW changes, far more than a reader
// ever lags behind.
class DeliveryRecord {
public:
    static constexpr std::size_t DELIVERY_WINDOW = 256;

    void handled(std::uint64_t seq) { handled_through_.store(seq); }
    void delivered(std::uint64_t seq) { sent_[seq % DELIVERY_WINDOW].store(seq); }

    std::uint64_t handled_through() const { return handled_through_.load(); }
    bool was_delivered(std::uint64_t seq) const { return seq != 0 && sent_[seq % DELIVERY_WINDOW].load() == seq; }

private:
    std::atomic<std::uint64_t> handled_through_{0};
    std::array<std::atomic<std::uint64_t>, DELIVERY_WINDOW> sent_{};
};

}  // namespace vantor

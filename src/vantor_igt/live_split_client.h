// The timer link to LiveSplit: a TCP connection to the LiveSplit server, over which the game
// time is paused and resumed while loading screens show.
#pragma once

#include "vantor_igt/timer_link.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace vantor {

inline constexpr const char* LIVESPLIT_HOST = "localhost";
inline constexpr int LIVESPLIT_PORT = 16834;
inline constexpr int LIVESPLIT_RETRY_MS = 1000;

struct LiveSplitClientOptions {
    // A new attempt follows a refused one, or a lost connection, after this.
    int retry_ms = LIVESPLIT_RETRY_MS;
};

// Keeps one connection to the server from a thread of its own (a LinkThread), which alone owns
// the socket: it connects, watches the connection (the server never sends anything unasked, so
// a readable end of stream or an error means it is gone), and sends the commands. Other threads
// only hand over each loading change (`set_loading`), which reaches that thread at once and in
// order.
//
// On every successful connection the state of that moment is sent once ("pausegametime" while
// loading, "unpausegametime" otherwise; both are idempotent on the server), so a change that
// came while disconnected is not lost and not replayed late: the timer ends in the game's state.
class LiveSplitClient final : public TimerLink {
public:
    using Address = std::pair<std::string, int>;
    using Options = LiveSplitClientOptions;

    // Makes no socket and starts nothing.
    explicit LiveSplitClient(Address address = {LIVESPLIT_HOST, LIVESPLIT_PORT}, Options options = {});
    // stop().
    ~LiveSplitClient() override;
    LiveSplitClient(const LiveSplitClient&) = delete;
    LiveSplitClient& operator=(const LiveSplitClient&) = delete;

    // Starts the link's thread, which connects at once and again `retry_ms` after each refused
    // attempt or lost connection. False when stop() came first.
    bool start();
    // Closes the connection and ends the thread; from any thread but the link's own.
    void stop();

    void set_loading(bool loading, std::uint64_t seq) override;
    bool connected() const override;
    std::string name() const override { return "LiveSplit server:"; }
    std::uint64_t handled_through() const override;
    bool delivered(std::uint64_t seq) const override;

    // "host:port", as the log lines show it.
    const std::string& address_str() const { return address_str_; }

private:
    class Impl;
    const std::string address_str_;
    std::unique_ptr<Impl> impl_;  // the link's thread, its socket and its state
};

}  // namespace vantor

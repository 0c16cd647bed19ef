// The timer link to LiveSplit: a TCP connection to the LiveSplit server, over which the game
// time is paused and resumed while loading screens show.
#pragma once

#include "vantor_igt/timer/timer_link.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace vantor {

inline constexpr const char* LIVESPLIT_HOST = "localhost";
inline constexpr int LIVESPLIT_PORT = 16834;
inline constexpr int LIVESPLIT_RETRY_MS = 1000;
// Under the quarter second in which a new attempt's first split must find its game time
// initialized, with room for a late timer on a busy machine.
inline constexpr int LIVESPLIT_REPEAT_MS = 200;

// LiveSplit's named pipe on this system; empty where LiveSplit has none.
std::string live_split_pipe_name();

struct LiveSplitClientOptions {
    // A new attempt follows a refused one after this.
    int retry_ms = LIVESPLIT_RETRY_MS;
    // The state is written again this often while connected; a lost connection is made again
    // at the next of these beats, or at once for a change.
    int repeat_ms = LIVESPLIT_REPEAT_MS;
    // The named pipe tried before the TCP server at each attempt (Windows); empty: TCP alone.
    std::string pipe = live_split_pipe_name();
};

// Keeps one connection to the server from a thread of its own (a LinkThread), which alone owns
// the socket: it connects (on Windows to LiveSplit's named pipe first, which needs no setup, then
// to the TCP server), reads and drops whatever the server sends (an error line from a
// LiveSplit that does not know a command must never fill the connection), notices at once when
// the connection ends, and writes the commands. Other threads only publish each loading change
// (`set_loading`); the link's thread is woken at once and always writes the latest state, never
// a copy taken earlier.
//
// LiveSplit forgets a game-time pause on a reset and starts each attempt with its game time
// uninitialized (a split then stores none), so the link holds the timer in the game's state
// rather than sending edges: the state on connecting, every change at once, and again every
// `repeat_ms`. While loading that is "pausegametime"; otherwise "unpausegametime" then
// "addloadingtimes 0", which initializes an attempt's game time and changes nothing else
// (both idempotent). Each is one write, so that no line end is split across writes.
class LiveSplitClient final : public TimerLink {
public:
    using Address = std::pair<std::string, int>;
    using Options = LiveSplitClientOptions;

    // Makes no socket and starts nothing.
    explicit LiveSplitClient(Address address = {LIVESPLIT_HOST, LIVESPLIT_PORT}, const Options& options = {});
    // stop().
    ~LiveSplitClient() override;
    LiveSplitClient(const LiveSplitClient&) = delete;
    LiveSplitClient& operator=(const LiveSplitClient&) = delete;

    // Starts the link's thread, which connects at once and again `retry_ms` after each refused
    // attempt or lost connection. False when stop() came first.
    bool start() override;
    // Closes the connection and ends the thread; from any thread but the link's own.
    void stop() override;

    void set_loading(bool loading, std::uint64_t seq) override;
    bool connected() const override;
    std::string name() const override { return "LiveSplit server:"; }
    // "connected (pipe)" while connected over LiveSplit's named pipe.
    std::string connection_text() const override;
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

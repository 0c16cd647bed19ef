// The timer link: a TCP connection to the LiveSplit server, over which the game time is paused
// and resumed while loading screens show.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vantor {

inline constexpr const char* LIVESPLIT_HOST = "localhost";
inline constexpr int LIVESPLIT_PORT = 16834;

// Keeps one connection to the server alive from its own thread (`run`) and sends the two
// commands from the caller's thread (`pause`, `unpause`). Only writes, never reads.
//
// Two threads share the socket without a lock: the LiveSplit thread connects it only while
// `connected` is false, the sending thread sends on it only while it is true, and after a
// failed send the sender publishes a fresh socket before it clears the flag.
class LiveSplitClient {
public:
    using Address = std::pair<std::string, int>;
    using Clock = std::chrono::steady_clock;

    // Makes no socket and starts nothing.
    explicit LiveSplitClient(Address address = {LIVESPLIT_HOST, LIVESPLIT_PORT});
    // Closes the socket. The thread running `run` must have ended.
    ~LiveSplitClient();
    LiveSplitClient(const LiveSplitClient&) = delete;
    LiveSplitClient& operator=(const LiveSplitClient&) = delete;

    // The body of the LiveSplit thread: connects, and reconnects a little more than a second
    // after each refused attempt or lost connection, until `stop`. Returns within about 10 ms
    // of `stop` (or after the attempt in progress), at once when `stop` came first.
    void run();
    // Send "pausegametime" / "unpausegametime" at once when connected; otherwise the command
    // is dropped without a word. Never waits for a connection. Call from one thread only.
    void pause();
    void unpause();
    // Ends `run` after its current pass; returns at once and leaves the socket alone.
    void stop();

    const Address& address() const { return address_; }
    // "host:port", as the log lines show it.
    const std::string& address_str() const { return address_str_; }
    bool connected() const { return connected_.load(); }
    bool running() const { return state_.load() == State::running; }

private:
    struct Socket;
    struct Network;
    enum class State { made, running, stopped };

    // One connection attempt on the current socket (LiveSplit thread only).
    void connect();
    // One send of `message` when connected (sending thread only).
    void _send(std::string_view message);
    void connection_lost();
    std::shared_ptr<Socket> make_socket();

    const Address address_;
    const std::string address_str_;
    std::atomic<bool> connected_{false};
    // When the last attempt failed or the connection was lost; the epoch (long ago) at first.
    std::atomic<Clock::time_point> connection_failed_at_{Clock::time_point{}};
    std::atomic<State> state_{State::made};
    std::unique_ptr<Network> network_;
    // Replaced whole, never changed under the other thread's feet (see the class comment).
    std::atomic<std::shared_ptr<Socket>> s_;
};

}  // namespace vantor

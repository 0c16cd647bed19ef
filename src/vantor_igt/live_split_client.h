// The timer link to LiveSplit: a TCP connection to the LiveSplit server, over which the game
// time is paused and resumed while loading screens show.
#pragma once

#include "vantor_igt/timer_link.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vantor {

inline constexpr const char* LIVESPLIT_HOST = "localhost";
inline constexpr int LIVESPLIT_PORT = 16834;
inline constexpr int LIVESPLIT_RETRY_MS = 1000;
inline constexpr int LIVESPLIT_PASS_MS = 10;

// Seams for tests; the defaults are a monotonic clock in seconds and the usual rhythm.
struct LiveSplitClientOptions {
    std::function<double()> clock;
    // A new attempt follows a refused one, or a lost connection, after more than this.
    int retry_ms = LIVESPLIT_RETRY_MS;
    // The longest the thread sleeps between two looks at its connection.
    int pass_ms = LIVESPLIT_PASS_MS;
};

// Keeps one connection to the server from its own thread (`run`), which alone owns the socket:
// it connects, watches the connection (the server never sends anything unasked, so a readable
// end of stream or an error means it is gone), and sends the commands. The tracking thread only
// hands over the new loading state (`set_loading`), which wakes the thread at once.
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
    // Closes the socket. The thread running `run` must have ended.
    ~LiveSplitClient() override;
    LiveSplitClient(const LiveSplitClient&) = delete;
    LiveSplitClient& operator=(const LiveSplitClient&) = delete;

    // The body of the LiveSplit thread: connects, sends, watches, and reconnects a little more
    // than `retry_ms` after each refused attempt or lost connection, until `stop`. Returns at
    // once after `stop` (or after the attempt in progress), and at once when `stop` came first.
    void run();
    // Ends `run` at once; callable from any thread.
    void stop();

    void set_loading(bool loading, std::uint64_t seq) override;
    bool connected() const override { return connected_.load(); }
    std::string name() const override { return "LiveSplit server:"; }
    std::uint64_t handled_through() const override { return record_.handled_through(); }
    bool delivered(std::uint64_t seq) const override { return record_.delivered(seq); }

    // "host:port", as the log lines show it.
    const std::string& address_str() const { return address_str_; }
    bool running() const { return state_.load() == State::running; }

private:
    struct Socket;
    enum class State { made, running, stopped };
    // The loading state and its change number, packed so that they are replaced together.
    static std::uint64_t pack(bool loading, std::uint64_t seq) { return seq << 1 | (loading ? 1 : 0); }

    // One pass of the loop (LiveSplit thread only).
    void pass();
    // One connection attempt on a fresh socket; on success sends the current state.
    void connect();
    // False when the server closed or reset the connection.
    bool still_there();
    // Sends the command for the state `wanted`; false when the connection failed meanwhile.
    bool send_state(std::uint64_t wanted);
    bool send(std::string_view message);
    void connection_lost();

    const Address address_;
    const std::string address_str_;
    const Options options_;
    std::atomic<bool> connected_{false};
    std::atomic<State> state_{State::made};
    std::atomic<std::uint64_t> wanted_{pack(false, 0)};
    DeliveryRecord record_;
    // Wakes the thread for a new state or a stop; the flag is the wake-up's only datum.
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    // LiveSplit thread only.
    std::unique_ptr<Socket> socket_;
    double connection_failed_at_ = 0;
    bool ever_failed_ = false;
    std::uint64_t sent_seq_ = 0;  // the change whose state the connection carries
};

}  // namespace vantor

// A stand-in LiveSplit server on 127.0.0.1 for tests: accepts connections on its own thread,
// keeps the bytes each one sent, and can die as a real server does (closing or resetting).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::testing {

class LiveSplitStandIn {
public:
    using Clock = std::chrono::steady_clock;
    // One whole command line as it arrived, without its line end.
    struct Command {
        Clock::time_point at;
        std::size_t connection = 0;
        std::string text;
    };

    // Listens on `port`, 0 for one the kernel picks.
    explicit LiveSplitStandIn(int port = 0);
    ~LiveSplitStandIn();
    LiveSplitStandIn(const LiveSplitStandIn&) = delete;
    LiveSplitStandIn& operator=(const LiveSplitStandIn&) = delete;

    bool listening() const { return listener_ >= 0; }
    int port() const { return port_; }

    // Everything received so far, connection after connection in the order of acceptance.
    std::string received() const;
    // Waits until at least `n` bytes arrived in all; returns what did.
    std::string wait_for_bytes(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    int connections() const;
    bool wait_for_connections(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The bytes of each connection so far, in the order of acceptance.
    std::vector<std::string> connection_bytes() const;
    // Waits until connection `index` received at least `n` bytes; returns what it received.
    std::string wait_for_connection_bytes(std::size_t index, std::size_t n,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until connection `index` was closed by its client.
    bool wait_for_end_of(std::size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The server dies: its connections go away, gracefully (FIN) or reset (RST), and nothing
    // listens any more.
    void kill(bool reset);

    // From now on the server ends each connection once it has received `commands` commands,
    // gracefully (FIN) or reset (RST); it keeps listening.
    void close_after(int commands, bool reset);

    // Every whole command received, in the order of arrival, with its time.
    std::vector<Command> commands() const;
    // The game time a LiveSplit timer would have removed by `until` from the commands received
    // (pausing a paused timer or resuming a running one changes nothing), and whether it is
    // left paused.
    struct Removal {
        Clock::duration removed{};
        bool paused = false;
    };
    Removal removal(Clock::time_point until) const;
    // When each connection was accepted, in the order of acceptance.
    std::vector<Clock::time_point> accepted_at() const;

private:
    void serve();

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> quit_{false};
    std::atomic<int> kill_{0};  // 0 alive, 1 close, 2 reset
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> received_;
    std::vector<bool> ended_;
    std::vector<Command> commands_;
    std::vector<Clock::time_point> accepted_at_;
    std::atomic<int> close_after_{0};  // 0: never
    std::atomic<bool> close_by_reset_{false};
    bool killed_ = false;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens right now.
int free_port();

}  // namespace vantor::testing

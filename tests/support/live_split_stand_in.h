// A stand-in LiveSplit server on 127.0.0.1 for tests: accepts connections on its own thread,
// keeps the bytes each one sent, reads them into lines as LiveSplit does and applies each command
// to a LiveSplit timer (live_split_timer.h) at the moment it arrives, and can die as a real server
// does (closing or resetting). The timer may be shared with a later stand-in: a LiveSplit whose
// server is restarted keeps its timer.
#pragma once

#include "support/live_split_timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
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

    // Listens on `port`, 0 for one the kernel picks, with a timer of its own or the one given.
    explicit LiveSplitStandIn(int port = 0, std::shared_ptr<LiveSplitTimer> timer = nullptr);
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

    // From now on the server writes a line back for every command, as an older LiveSplit that
    // answers a command it does not know with an error line (the client must read and drop it).
    void answer_every_command(bool answer);

    // The timer, as the runner's hot-keys reach it: start, split, reset at this moment.
    void start_attempt();
    void split();
    void reset_attempt();
    // A copy of the timer as it is now.
    LiveSplitTimer timer() const;

    // Every whole command received, in the order of arrival, with its time.
    std::vector<Command> commands() const;
    // The states the timer was told, in order, repeats folded: P for "pausegametime", U for
    // "unpausegametime" ("addloadingtimes 0" beside it adds nothing), ? for any other line.
    std::string states() const;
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
    std::shared_ptr<LiveSplitTimer> timer_;  // guarded by mutex_
    std::vector<std::string> received_;
    std::vector<LineReader> lines_;
    std::vector<std::size_t> line_counts_;  // whole lines each connection sent
    std::vector<bool> ended_;
    std::vector<Command> commands_;
    std::vector<Clock::time_point> accepted_at_;
    std::atomic<int> close_after_{0};  // 0: never
    std::atomic<bool> close_by_reset_{false};
    std::atomic<bool> answer_every_{false};
    bool killed_ = false;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens right now.
int free_port();

}  // namespace vantor::testing

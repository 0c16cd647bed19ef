// The LiveSplit client against a stand-in server on loopback: real sockets, real threads, the
// client's own log lines read back from standard output.
#include "vantor_igt/live_split_client.h"

#include "support/live_split_stand_in.h"
#include "support/port_holder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::free_port;
using testing::LiveSplitStandIn;

const std::string PAUSE = "pausegametime\r\n";
const std::string UNPAUSE = "unpausegametime\r\n";

// Waits on `cv` until `ready` holds or `timeout` has passed; returns whether it holds.
template <typename Ready>
bool wait_until(std::mutex& mutex, std::condition_variable& cv, std::chrono::milliseconds timeout,
                Ready ready) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, ready);
}

// Standard output redirected into a pipe while it lives; every line is kept and echoed to the
// real standard output, so test failures and the client's lines still show.
class CapturedStdout {
public:
    CapturedStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        reader_ = std::thread([this, in = fds[0]] { read_lines(in); });
    }
    ~CapturedStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);  // closes the pipe's last writer: the reader sees its end
        reader_.join();
        close(saved_);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int count(const std::string& line) const {
        const auto all = lines();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
    bool wait_for_count(const std::string& line, int n, std::chrono::milliseconds timeout) {
        return wait_until(mutex_, changed_, timeout, [&] {
            return std::count(lines_.begin(), lines_.end(), line) >= n;
        });
    }

private:
    void read_lines(int in) {
        std::string partial;
        char buffer[4096];
        ssize_t n;
        while ((n = read(in, buffer, sizeof buffer)) > 0) {
            if (write(saved_, buffer, static_cast<size_t>(n)) < 0) {
                // The echo is a courtesy; the lines are kept regardless.
            }
            partial.append(buffer, static_cast<size_t>(n));
            for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
                {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(partial.substr(0, end));
                }
                changed_.notify_all();
                partial.erase(0, end + 1);
            }
        }
        close(in);
    }

    int saved_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::thread reader_;
};

std::string connected_line(const std::string& address) {
    return "Connected to LiveSplit server at " + address;
}
std::string refused_line(const std::string& address) {
    return "Could not connect to LiveSplit server at " + address + ", trying again in 1 second...";
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The client's run() on a thread of its own, stopped and joined on the way out.
class Running {
public:
    explicit Running(LiveSplitClient& client) : client_(client), thread_([&] { client.run(); }) {}
    ~Running() { join(); }
    void join() {
        client_.stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    LiveSplitClient& client_;
    std::thread thread_;
};

// A clock the test moves by hand, read by the client's thread.
struct HandClock {
    std::atomic<double> now_s{100.0};
    LiveSplitClient::Options options(int retry_ms = 1000, int pass_ms = 1) {
        return {[this] { return now_s.load(); }, retry_ms, pass_ms};
    }
    void advance(double seconds) { now_s = now_s + seconds; }
};

TEST(LiveSplitClient, RetriesOnTheRhythmWhileAbsentThenSendsTheStateOnConnecting) {
    const int port = free_port();
    const std::string address = "localhost:" + std::to_string(port);
    CapturedStdout out;
    HandClock clock;
    LiveSplitClient client({"localhost", port}, clock.options());
    EXPECT_EQ(client.address_str(), address);
    Running running(client);
    ASSERT_TRUE(out.wait_for_count(refused_line(address), 1, 3s));
    EXPECT_FALSE(client.connected());

    clock.advance(1.0);  // not more than the second: no attempt
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(out.count(refused_line(address)), 1);
    clock.advance(0.001);
    ASSERT_TRUE(out.wait_for_count(refused_line(address), 2, 3s));

    // A load begins while the server is absent: nothing is sent, the change is passed by.
    client.set_loading(true, 1);
    ASSERT_TRUE(eventually([&] { return client.handled_through() == 1; }));
    EXPECT_FALSE(client.delivered(1));

    LiveSplitStandIn server(port);
    ASSERT_TRUE(server.listening());
    clock.advance(1.1);
    ASSERT_TRUE(out.wait_for_count(connected_line(address), 1, 3s));
    // The connection carries the state of its moment: the load that is on.
    EXPECT_EQ(server.wait_for_connection_bytes(0, PAUSE.size()), PAUSE);
    EXPECT_TRUE(eventually([&] { return client.connected() && client.delivered(1); }));

    client.set_loading(false, 2);
    EXPECT_EQ(server.wait_for_connection_bytes(0, PAUSE.size() + UNPAUSE.size()), PAUSE + UNPAUSE);
    EXPECT_TRUE(eventually([&] { return client.delivered(2) && client.handled_through() == 2; }));

    // Connected, the thread only watches: no more lines, no second connection.
    clock.advance(5.0);
    std::this_thread::sleep_for(30ms);
    running.join();
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{refused_line(address), refused_line(address),
                                                     connected_line(address)}));
    EXPECT_EQ(server.received(), PAUSE + UNPAUSE) << "nothing else is ever sent";
}

TEST(LiveSplitClient, SendsExactlyTheCommandBytesToTheDefaultAddress) {
    LiveSplitStandIn server(LIVESPLIT_PORT);
    ASSERT_TRUE(server.listening()) << testing::port_holder(LIVESPLIT_PORT);
    CapturedStdout out;
    {
        LiveSplitClient client;
        Running running(client);
        ASSERT_TRUE(out.wait_for_count("Connected to LiveSplit server at localhost:16834", 1, 3s));
        // Not loading at the start: the first connection says so.
        EXPECT_EQ(server.wait_for_connection_bytes(0, UNPAUSE.size()), UNPAUSE);
        client.set_loading(true, 1);
        EXPECT_EQ(server.wait_for_connection_bytes(0, UNPAUSE.size() + PAUSE.size()), UNPAUSE + PAUSE);
        running.join();
    }
    ASSERT_TRUE(server.wait_for_end_of(0));
    EXPECT_EQ(server.connection_bytes().at(0), UNPAUSE + PAUSE);
    EXPECT_EQ(server.connection_bytes().at(0).size(), 32u);
}

// The server goes away while nothing is being sent: the client sees it at once, without a
// line, and the next connection tells the timer the state of that moment.
TEST(LiveSplitClient, ALostConnectionShowsAtOnceAndTheNextOneCarriesTheState) {
    std::signal(SIGPIPE, SIG_DFL);  // a send that raised SIGPIPE would end this test program
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        const int port = free_port();
        const std::string address = "localhost:" + std::to_string(port);
        CapturedStdout out;
        HandClock clock;
        auto server = std::make_unique<LiveSplitStandIn>(port);
        LiveSplitClient client({"localhost", port}, clock.options());
        Running running(client);
        ASSERT_TRUE(eventually([&] { return client.connected(); }));
        ASSERT_EQ(server->wait_for_connection_bytes(0, UNPAUSE.size()), UNPAUSE);

        server->kill(reset);
        server = std::make_unique<LiveSplitStandIn>(port);  // restarted at once
        ASSERT_TRUE(server->listening());
        EXPECT_TRUE(eventually([&] { return !client.connected(); }, 2s)) << "noticed without a send";
        client.set_loading(true, 1);  // while disconnected
        ASSERT_TRUE(eventually([&] { return client.handled_through() == 1; }));
        EXPECT_FALSE(client.delivered(1));
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(server->connections(), 0) << "no attempt before the second is up";

        clock.advance(1.001);
        ASSERT_TRUE(out.wait_for_count(connected_line(address), 2, 3s));
        EXPECT_EQ(server->wait_for_connection_bytes(0, PAUSE.size()), PAUSE);
        EXPECT_TRUE(eventually([&] { return client.delivered(1); }));
        EXPECT_EQ(out.lines(), std::vector<std::string>(2, connected_line(address))) << "no line for the loss";
    }
}

// The rows of the fault table, at the client: loads on a fixed rhythm while the server misbehaves.
// The timer must remove the loading time shown while the client could reach the server, within
// 50 ms a load, and never be left paused.
TEST(LiveSplitClient, TimerFollowsTheGameThroughServerFaults) {
    std::signal(SIGPIPE, SIG_DFL);
    enum class Fault { none, close_after_2, reset_after_2, restart_after_load_1, close_after_1, listen_during_load_1 };
    struct Case {
        const char* name;
        Fault fault;
        // A change that may find the client between two connections waits for the next one.
        std::chrono::milliseconds slack_per_load;
    };
    constexpr int RETRY_MS = 200;
    const auto LOAD = 300ms;
    const auto GAP = 400ms;  // longer than a reconnection, so every row's changes meet a connection
    const Case cases[] = {
        {"no fault", Fault::none, 50ms},
        {"closes after 2 commands", Fault::close_after_2, 50ms},
        {"resets after 2 commands", Fault::reset_after_2, 50ms},
        {"restarted after load 1", Fault::restart_after_load_1, 50ms},
        {"closes after 1 command", Fault::close_after_1, std::chrono::milliseconds(RETRY_MS) + 50ms},
        {"starts listening during load 1", Fault::listen_during_load_1, 50ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = free_port();
        CapturedStdout out;
        std::vector<std::unique_ptr<LiveSplitStandIn>> servers;
        const auto serve = [&] {
            servers.push_back(std::make_unique<LiveSplitStandIn>(port));
            ASSERT_TRUE(servers.back()->listening());
            if (c.fault == Fault::close_after_2) servers.back()->close_after(2, false);
            if (c.fault == Fault::reset_after_2) servers.back()->close_after(2, true);
            if (c.fault == Fault::close_after_1) servers.back()->close_after(1, false);
        };
        if (c.fault != Fault::listen_during_load_1) serve();
        LiveSplitClient client({"localhost", port}, {nullptr, RETRY_MS, LIVESPLIT_PASS_MS});
        Running running(client);
        if (c.fault != Fault::listen_during_load_1) {
            ASSERT_TRUE(eventually([&] { return client.connected(); }));
        }

        Clock::duration shown{};
        std::uint64_t seq = 0;
        for (int load = 1; load <= 4; ++load) {
            const auto began = Clock::now();
            client.set_loading(true, ++seq);
            Clock::time_point reachable_from = began;
            if (load == 1 && c.fault == Fault::listen_during_load_1) {
                std::this_thread::sleep_for(200ms);
                serve();
                // The state can reach the timer once the client has connected.
                ASSERT_TRUE(eventually([&] { return !servers.back()->accepted_at().empty(); }));
                reachable_from = servers.back()->accepted_at().front();
                std::this_thread::sleep_for(LOAD);
            } else {
                std::this_thread::sleep_for(LOAD);
            }
            const auto ended = Clock::now();
            client.set_loading(false, ++seq);
            shown += ended - reachable_from;
            if (load == 1 && c.fault == Fault::restart_after_load_1) {
                std::this_thread::sleep_for(50ms);
                servers.back()->kill(false);
                serve();
            }
            std::this_thread::sleep_for(GAP);
        }
        ASSERT_TRUE(eventually([&] { return client.handled_through() == seq; }));
        std::this_thread::sleep_for(50ms);
        const auto now = Clock::now();
        Clock::duration removed{};
        std::string commands;
        for (const auto& server : servers) {
            const auto reading = server->removal(now);
            removed += reading.removed;
            EXPECT_FALSE(reading.paused) << "the timer is left paused";
            for (const auto& command : server->commands()) {
                EXPECT_TRUE(command.text == "pausegametime" || command.text == "unpausegametime") << command.text;
                commands += command.text == "pausegametime" ? 'P' : 'U';
            }
        }
        EXPECT_EQ(commands.back(), 'U') << commands;
        const auto error = removed > shown ? removed - shown : shown - removed;
        EXPECT_LE(error, 4 * c.slack_per_load)
            << "removed " << std::chrono::duration<double>(removed).count() << " s of "
            << std::chrono::duration<double>(shown).count() << " s shown; commands " << commands;
        EXPECT_TRUE(client.delivered(seq));
    }
}

TEST(LiveSplitClient, StopWakesTheThreadAtOnce) {
    const int port = free_port();
    CapturedStdout out;
    // A pass of a minute: only the wake-up can end the loop soon.
    LiveSplitClient client({"localhost", port}, {nullptr, 60000, 60000});
    std::thread thread([&] { client.run(); });
    ASSERT_TRUE(out.wait_for_count(refused_line("localhost:" + std::to_string(port)), 1, 3s));
    EXPECT_TRUE(client.running());
    const auto stopped = Clock::now();
    client.stop();
    thread.join();
    EXPECT_LT(Clock::now() - stopped, 10s);
    EXPECT_FALSE(client.running());
}

TEST(LiveSplitClient, StopBeforeRunMakesRunReturnAtOnce) {
    const int port = free_port();
    LiveSplitStandIn server(port);
    ASSERT_TRUE(server.listening());
    CapturedStdout out;
    LiveSplitClient client({"localhost", port});
    client.stop();
    client.run();  // would never return if it overwrote the stop
    EXPECT_FALSE(client.running());
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(out.lines().empty());
    EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace vantor

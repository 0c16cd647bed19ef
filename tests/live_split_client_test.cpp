// The LiveSplit client against a stand-in server on loopback: real sockets, real threads, the
// client's own log lines read back from standard output.
#include "vantor_igt/live_split_client.h"

#include "support/live_split_stand_in.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// The connection line is written just before the flag is set, and a command in between is
// dropped: wait for the flag itself before sending.
bool wait_connected(const LiveSplitClient& client, bool connected = true) {
    const auto deadline = Clock::now() + 3s;
    while (client.connected() != connected && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return client.connected() == connected;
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

TEST(LiveSplitClient, RetriesAboutOnceASecondWhileAbsentAndConnectsOnceItAppears) {
    const int port = free_port();
    const std::string address = "localhost:" + std::to_string(port);
    CapturedStdout out;
    LiveSplitClient client({"localhost", port});
    EXPECT_EQ(client.address_str(), address);
    {
        Running running(client);
        ASSERT_TRUE(out.wait_for_count(refused_line(address), 1, 3s));
        EXPECT_EQ(out.lines().front(), refused_line(address));
        EXPECT_FALSE(client.connected());
        client.pause();  // dropped: neither an error nor a line, and never sent later

        // Attempts at about 0, 1, 2 and 3 seconds; slack for slow (sanitized) runs.
        std::this_thread::sleep_for(3500ms);
        const int refusals = out.count(refused_line(address));
        EXPECT_GE(refusals, 3);
        EXPECT_LE(refusals, 5);

        LiveSplitStandIn server(port);
        ASSERT_TRUE(server.listening());
        ASSERT_TRUE(out.wait_for_count(connected_line(address), 1, 3s));
        ASSERT_TRUE(wait_connected(client));
        const int refusals_when_connected = out.count(refused_line(address));

        client.pause();
        EXPECT_EQ(server.wait_for_connection_bytes(0, PAUSE.size()), PAUSE);
        client.unpause();
        EXPECT_EQ(server.wait_for_connection_bytes(0, PAUSE.size() + UNPAUSE.size()), PAUSE + UNPAUSE);

        // Connected, the loop only sleeps: no more lines, no second connection.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(out.count(connected_line(address)), 1);
        EXPECT_EQ(out.count(refused_line(address)), refusals_when_connected);
        running.join();
        EXPECT_EQ(server.connections(), 1);
        EXPECT_EQ(out.lines().size(), static_cast<size_t>(refusals_when_connected + 1));
    }
}

TEST(LiveSplitClient, SendsExactlyTheCommandBytesToTheDefaultAddress) {
    LiveSplitStandIn server(LIVESPLIT_PORT);
    if (!server.listening()) GTEST_SKIP() << "port " << LIVESPLIT_PORT << " is taken on this machine";
    CapturedStdout out;
    {
        LiveSplitClient client;
        Running running(client);
        ASSERT_TRUE(out.wait_for_count("Connected to LiveSplit server at localhost:16834", 1, 3s));
        ASSERT_TRUE(wait_connected(client));
        client.pause();
        EXPECT_EQ(server.wait_for_connection_bytes(0, PAUSE.size()), PAUSE);
        std::this_thread::sleep_for(50ms);  // nothing follows the 15 bytes
        EXPECT_EQ(server.connection_bytes().at(0).size(), 15u);
        client.unpause();
        running.join();
    }
    // The client is gone, so is its socket: the connection carried exactly 15 + 17 bytes.
    ASSERT_TRUE(server.wait_for_end_of(0));
    EXPECT_EQ(server.connection_bytes().at(0), PAUSE + UNPAUSE);
    EXPECT_EQ(server.connection_bytes().at(0).size(), 32u);
}

// A server that goes away shows on Linux as a broken pipe (it closed: the first send still
// leaves, the next fails) or a reset connection (it reset: the first send fails).
TEST(LiveSplitClient, ServerGoneMidRunMeansSilentDropsThenAReconnectAfterASecond) {
    std::signal(SIGPIPE, SIG_DFL);  // a send that raised SIGPIPE would end this test program
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        const int port = free_port();
        const std::string address = "localhost:" + std::to_string(port);
        CapturedStdout out;
        auto server = std::make_unique<LiveSplitStandIn>(port);
        LiveSplitClient client({"localhost", port});
        Running running(client);
        ASSERT_TRUE(out.wait_for_count(connected_line(address), 1, 3s));
        ASSERT_TRUE(wait_connected(client));
        ASSERT_TRUE(server->wait_for_connections(1));

        server->kill(reset);
        server = std::make_unique<LiveSplitStandIn>(port);  // restarted at once
        ASSERT_TRUE(server->listening());
        const auto before_failed_send = Clock::now();
        for (int i = 0; i < 100 && client.connected(); ++i) {
            client.pause();
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(client.connected());

        ASSERT_TRUE(out.wait_for_count(connected_line(address), 2, 4s));
        const auto reconnected = Clock::now() - before_failed_send;
        EXPECT_GT(reconnected, 1s);
        EXPECT_LT(reconnected, 3s);
        // No line for the lost connection, none for the dropped commands.
        EXPECT_EQ(out.lines(), std::vector<std::string>(2, connected_line(address)));

        ASSERT_TRUE(wait_connected(client));
        ASSERT_TRUE(server->wait_for_connections(1));
        client.unpause();
        EXPECT_EQ(server->wait_for_connection_bytes(0, UNPAUSE.size()), UNPAUSE);
        running.join();
    }
}

TEST(LiveSplitClient, StopWhileDisconnectedEndsTheLoopPromptly) {
    const int port = free_port();
    CapturedStdout out;
    LiveSplitClient client({"localhost", port});
    std::thread thread([&] { client.run(); });
    ASSERT_TRUE(out.wait_for_count(refused_line("localhost:" + std::to_string(port)), 1, 3s));
    EXPECT_TRUE(client.running());
    const auto stopped = Clock::now();
    client.stop();
    thread.join();
    EXPECT_LT(Clock::now() - stopped, 500ms);  // one 10 ms pass, with room for slow runs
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

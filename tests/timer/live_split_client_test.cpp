// The LiveSplit client against a stand-in server on loopback: real sockets, the link's own
// thread, its log lines read back as it logs them.
#include "vantor_igt/timer/live_split_client.h"

#include "support/live_split_stand_in.h"
#include "support/log_capture.h"
#include "support/port_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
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
const std::string UNPAUSE = "unpausegametime\r\naddloadingtimes 0\r\n";
// Beats too rare to come within a test: the bytes on the wire are the connection's and the changes'.
constexpr int NO_BEATS = 600000;

LiveSplitClientOptions timing(int retry_ms, int repeat_ms = LIVESPLIT_REPEAT_MS) {
    LiveSplitClientOptions options;
    options.retry_ms = retry_ms;
    options.repeat_ms = repeat_ms;
    return options;
}

std::string connected_line(const std::string& address) { return "Connected to LiveSplit server at " + address; }
std::string refused_line(const std::string& address, const std::string& wait = "1 second") {
    return "Could not connect to LiveSplit server at " + address + ", trying again in " + wait + "...";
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

// A timer never fires early, so the gaps between attempts are at least the interval whatever
// the machine's load; the upper bounds are generous.
TEST(LiveSplitClient, RetriesOnTheRhythmWhileAbsentThenSendsTheStateOnConnecting) {
    const int port = free_port();
    const std::string address = "localhost:" + std::to_string(port);
    const std::string refused = refused_line(address, "0.3 seconds");
    testing::LogCapture out;
    LiveSplitClient client({"localhost", port}, timing(300, NO_BEATS));
    EXPECT_EQ(client.address_str(), address);
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(out.wait_for_count(refused, 2, 5s));
    EXPECT_FALSE(client.connected());
    const auto times = out.times();
    EXPECT_GE(times[1] - times[0], 300ms);

    // A load begins while the server is absent: nothing is sent, the change is passed by.
    client.set_loading(true, 1);
    ASSERT_TRUE(eventually([&] { return client.handled_through() == 1; }));
    EXPECT_FALSE(client.delivered(1));

    LiveSplitStandIn server(port);
    ASSERT_TRUE(server.listening());
    ASSERT_TRUE(out.wait_for_count(connected_line(address), 1, 5s));
    // The connection carries the state of its moment: the load that is on.
    EXPECT_EQ(server.wait_for_connection_bytes(0, PAUSE.size()), PAUSE);
    EXPECT_TRUE(eventually([&] { return client.connected() && client.delivered(1); }));

    client.set_loading(false, 2);
    EXPECT_EQ(server.wait_for_connection_bytes(0, PAUSE.size() + UNPAUSE.size()), PAUSE + UNPAUSE);
    EXPECT_TRUE(eventually([&] { return client.delivered(2) && client.handled_through() == 2; }));

    // Connected, the thread only watches: no more lines, no second connection.
    std::this_thread::sleep_for(700ms);
    client.stop();
    EXPECT_EQ(server.connections(), 1);
    const auto lines = out.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), connected_line(address));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), refused), static_cast<long>(lines.size()) - 1)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(server.received(), PAUSE + UNPAUSE) << "nothing else is ever sent";
}

TEST(LiveSplitClient, SendsExactlyTheCommandBytesToTheDefaultAddress) {
    LiveSplitStandIn server(LIVESPLIT_PORT);
    ASSERT_TRUE(server.listening()) << testing::port_holder(LIVESPLIT_PORT);
    testing::LogCapture out;
    {
        LiveSplitClient client({LIVESPLIT_HOST, LIVESPLIT_PORT}, timing(LIVESPLIT_RETRY_MS, NO_BEATS));
        ASSERT_TRUE(client.start());
        ASSERT_TRUE(out.wait_for_count("Connected to LiveSplit server at localhost:16834", 1, 3s));
        // Not loading at the start: the first connection says so.
        EXPECT_EQ(server.wait_for_connection_bytes(0, UNPAUSE.size()), UNPAUSE);
        client.set_loading(true, 1);
        EXPECT_EQ(server.wait_for_connection_bytes(0, UNPAUSE.size() + PAUSE.size()), UNPAUSE + PAUSE);
    }
    ASSERT_TRUE(server.wait_for_end_of(0));
    EXPECT_EQ(server.connection_bytes().at(0), UNPAUSE + PAUSE);
    EXPECT_EQ(server.connection_bytes().at(0).size(), 51u);
}

// LiveSplit forgets a pause on a reset and starts each attempt with game time uninitialized: the
// state written again on every beat repairs both, each write whole, and a LiveSplit that answers
// every line (an error line for a command it does not know) never stalls the connection.
TEST(LiveSplitClient, TheBeatHoldsTheTimerInTheGamesState) {
    const int port = free_port();
    LiveSplitStandIn server(port);
    ASSERT_TRUE(server.listening());
    server.answer_every_command(true);
    testing::LogCapture out;
    LiveSplitClient client({"localhost", port}, timing(LIVESPLIT_RETRY_MS, 20));
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    server.start_attempt();
    EXPECT_TRUE(eventually([&] { return server.timer().current(Clock::now()).game.has_value(); }))
        << "a new attempt's game time is initialized";
    client.set_loading(true, 1);
    ASSERT_TRUE(eventually([&] { return server.timer().game_time_paused(); }));
    server.reset_attempt();  // the pause goes with the attempt
    EXPECT_FALSE(server.timer().game_time_paused());
    server.start_attempt();
    EXPECT_TRUE(eventually([&] { return server.timer().game_time_paused(); })) << "paused again within a beat";

    // Some hundred beats, each answered by a line the client must read and drop.
    client.set_loading(false, 2);
    const std::size_t before = server.commands().size();
    EXPECT_TRUE(eventually([&] { return server.commands().size() >= before + 200; }, 20s));
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(server.connections(), 1);
    EXPECT_FALSE(server.timer().game_time_paused());
    client.stop();
    const std::string bytes = server.received();
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.compare(at, PAUSE.size(), PAUSE) == 0) {
            at += PAUSE.size();
        } else if (bytes.compare(at, UNPAUSE.size(), UNPAUSE) == 0) {
            at += UNPAUSE.size();
        } else {
            ADD_FAILURE() << "not a whole state at byte " << at << ": " << bytes.substr(at, 40);
            break;
        }
    }
    EXPECT_TRUE(out.lines() == std::vector<std::string>{connected_line("localhost:" + std::to_string(port))})
        << ::testing::PrintToString(out.lines());
}

// The server goes away while nothing is being sent: the client sees it at once, without a
// line, and a change made meanwhile connects again at once (not after the retry interval, which
// is for a server that refused), carrying the state of its moment.
TEST(LiveSplitClient, ALostConnectionShowsAtOnceAndTheNextChangeConnectsAgain) {
    std::signal(SIGPIPE, SIG_DFL);  // a send that raised SIGPIPE would end this test program
    constexpr auto RETRY = 60s;
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        const int port = free_port();
        const std::string address = "localhost:" + std::to_string(port);
        testing::LogCapture out;
        auto server = std::make_unique<LiveSplitStandIn>(port);
        LiveSplitClient client({"localhost", port},
                               timing(static_cast<int>(std::chrono::milliseconds(RETRY).count()), NO_BEATS));
        ASSERT_TRUE(client.start());
        ASSERT_TRUE(eventually([&] { return client.connected(); }));
        ASSERT_EQ(server->wait_for_connection_bytes(0, UNPAUSE.size()), UNPAUSE);

        server->kill(reset);
        EXPECT_TRUE(eventually([&] { return !client.connected(); }, 2s)) << "noticed without a send";
        server = std::make_unique<LiveSplitStandIn>(port);  // restarted
        ASSERT_TRUE(server->listening());
        client.set_loading(true, 1);  // while disconnected

        ASSERT_TRUE(out.wait_for_count(connected_line(address), 2, 20s)) << "well before the retry interval";
        EXPECT_EQ(server->wait_for_connection_bytes(0, PAUSE.size()), PAUSE);
        EXPECT_TRUE(eventually([&] { return client.delivered(1); }));
        EXPECT_EQ(out.lines(), std::vector<std::string>(2, connected_line(address))) << "no line for the loss";
    }
}

// LiveSplit's server stopped and started again: the change made in between is refused at once,
// but a refusal so soon after a lost connection is tried again at each beat, without a line,
// rather than after the retry interval, so the restarted server gets the state within a beat.
TEST(LiveSplitClient, AServerStartedAgainIsFoundAtTheNextBeat) {
    const int port = free_port();
    const std::string address = "localhost:" + std::to_string(port);
    testing::LogCapture out;
    auto server = std::make_unique<LiveSplitStandIn>(port);
    LiveSplitClient client({"localhost", port}, timing(60000, 50));
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    server->kill(false);
    ASSERT_TRUE(eventually([&] { return !client.connected(); }, 2s));
    client.set_loading(true, 1);  // connects at once, and is refused
    std::this_thread::sleep_for(300ms);
    server = std::make_unique<LiveSplitStandIn>(port);
    ASSERT_TRUE(server->listening());
    ASSERT_TRUE(out.wait_for_count(connected_line(address), 2, 20s)) << "well before the 60 s retry interval";
    EXPECT_EQ(server->wait_for_connection_bytes(0, PAUSE.size()).substr(0, PAUSE.size()), PAUSE);
    EXPECT_EQ(out.lines(), std::vector<std::string>(2, connected_line(address))) << "no line for the refusals";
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
    const auto GAP = 400ms;  // longer than a refused server's retry, for the row that listens late
    const Case cases[] = {
        {"no fault", Fault::none, 50ms},
        {"closes after 2 commands", Fault::close_after_2, 50ms},
        {"resets after 2 commands", Fault::reset_after_2, 50ms},
        {"restarted after load 1", Fault::restart_after_load_1, 50ms},
        {"closes after 1 command", Fault::close_after_1, 50ms},
        {"starts listening during load 1", Fault::listen_during_load_1, 50ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = free_port();
        testing::LogCapture out;
        std::vector<std::unique_ptr<LiveSplitStandIn>> servers;
        const auto serve = [&] {
            servers.push_back(std::make_unique<LiveSplitStandIn>(port));
            ASSERT_TRUE(servers.back()->listening());
            if (c.fault == Fault::close_after_2) servers.back()->close_after(2, false);
            if (c.fault == Fault::reset_after_2) servers.back()->close_after(2, true);
            if (c.fault == Fault::close_after_1) servers.back()->close_after(1, false);
        };
        if (c.fault != Fault::listen_during_load_1) serve();
        LiveSplitClient client({"localhost", port}, timing(RETRY_MS, LIVESPLIT_REPEAT_MS));
        ASSERT_TRUE(client.start());
        if (c.fault != Fault::listen_during_load_1) {
            ASSERT_TRUE(eventually([&] { return !servers.back()->commands().empty(); }))
                << "the first connection carries the state";
            // A connection that the server ends after its first command, or its first two (the
            // state outside a load is two lines in one write), lasts an instant: polling may miss it.
            if (c.fault == Fault::none || c.fault == Fault::restart_after_load_1) {
                ASSERT_TRUE(eventually([&] { return client.connected(); }));
            }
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
                EXPECT_TRUE(command.text == "pausegametime" || command.text == "unpausegametime" ||
                            command.text == "addloadingtimes 0")
                    << command.text;
                if (command.text != "addloadingtimes 0") commands += command.text == "pausegametime" ? 'P' : 'U';
            }
        }
        EXPECT_EQ(commands.back(), 'U') << commands;
        // Removed past what was shown is the worst error: never more than the slack, for any load.
        const auto error = removed > shown ? removed - shown : shown - removed;
        EXPECT_LE(error, 4 * c.slack_per_load)
            << "removed " << std::chrono::duration<double>(removed).count() << " s of "
            << std::chrono::duration<double>(shown).count() << " s shown; commands " << commands;
        EXPECT_TRUE(client.delivered(seq));
    }
}

TEST(LiveSplitClient, StopEndsTheThreadAtOnceWhileItWaitsToRetry) {
    const int port = free_port();
    testing::LogCapture out;
    LiveSplitClient client({"localhost", port}, timing(60000));
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(out.wait_for_count(refused_line("localhost:" + std::to_string(port), "60 seconds"), 1, 3s));
    const auto stopped = Clock::now();
    client.stop();
    EXPECT_LT(Clock::now() - stopped, 10s);
    EXPECT_FALSE(client.connected());
}

TEST(LiveSplitClient, AStopBeforeTheStartIsKept) {
    const int port = free_port();
    LiveSplitStandIn server(port);
    ASSERT_TRUE(server.listening());
    testing::LogCapture out;
    LiveSplitClient client({"localhost", port});
    client.stop();
    EXPECT_FALSE(client.start());
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(out.lines().empty());
    EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace vantor

#include "support/log_capture.h"
#include "support/frames.h"
#include "support/live_split_one_stand_in.h"
#include "support/live_split_stand_in.h"
#include "vantor_igt/live_split_one_server.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <thread>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::LiveSplitOneStandIn;
using testing::LSO_PAUSE;
using testing::LSO_RESUME;
using testing::TempDir;
using Messages = std::vector<std::string>;

class LiveSplitOne : public ::testing::Test {
protected:
    void SetUp() override { capture_.emplace(); }

    // What the server logged; ends the capture.
    std::string output() {
        if (!output_) {
            output_ = capture_ ? capture_->text() : std::string();
            capture_.reset();
        }
        return *output_;
    }

    void TearDown() override { output(); }

    // Waits until `done` holds or `timeout` passes; the server works on its own thread.
    static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 8s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    static void wait_for(std::chrono::milliseconds time) {
        wait_until([] { return false; }, time);
    }

    static bool has(const LiveSplitOneStandIn& timer, const Messages& wanted) {
        return timer.messages() == wanted;
    }

    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    std::unique_ptr<LiveSplitOneServer> listening(LiveSplitOneOptions options = {}) {
        options.port = 0;
        auto server = std::make_unique<LiveSplitOneServer>(options);
        EXPECT_TRUE(server->start());
        return server;
    }

    TempDir dir_;
    std::optional<testing::LogCapture> capture_;
    std::optional<std::string> output_;
};

TEST_F(LiveSplitOne, SendsTheStateOnConnectingThenEachChangeInOrder) {
    auto server = listening();
    LiveSplitOneStandIn timer(server->port(), dir_.file("record"));
    ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_RESUME}); }));
    EXPECT_TRUE(server->connected());

    // Changes from another thread, as the tracking thread makes them, arrive in order.
    std::thread tracking([&] {
        server->set_loading(true, 1);
        server->set_loading(false, 2);
        server->set_loading(true, 3);
    });
    tracking.join();
    ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_RESUME, LSO_PAUSE, LSO_RESUME, LSO_PAUSE}); }))
        << ::testing::PrintToString(timer.messages());
    EXPECT_EQ(server->handled_through(), 3u);
    for (std::uint64_t seq : {1, 2, 3}) EXPECT_TRUE(server->delivered(seq)) << seq;
    // The timer's replies, routine errors and the interleaved events are no news.
    wait_for(200ms);
    EXPECT_TRUE(server->connected());
    EXPECT_EQ(count(output(), "\n"), 2u) << output();  // waiting, connected
    EXPECT_NE(output().find("Waiting for LiveSplit One at ws://127.0.0.1:"), std::string::npos);
    EXPECT_NE(output().find("LiveSplit One connected\n"), std::string::npos);
}

TEST_F(LiveSplitOne, ATimerThatConnectsDuringALoadIsPausedOnce) {
    auto server = listening();
    server->set_loading(true, 1);
    wait_until([&] { return server->handled_through() == 1; });
    EXPECT_FALSE(server->delivered(1));  // nobody listened yet

    LiveSplitOneStandIn timer(server->port(), dir_.file("record"));
    ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_PAUSE}); }));
    EXPECT_TRUE(server->delivered(1));
    server->set_loading(false, 2);
    ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_PAUSE, LSO_RESUME}); }));
}

TEST_F(LiveSplitOne, ALostTimerIsNoticedAtOnceAndGetsTheStateOfTheMomentWhenItReturns) {
    auto server = listening();
    auto timer = std::make_unique<LiveSplitOneStandIn>(server->port(), dir_.file("first"));
    ASSERT_TRUE(wait_until([&] { return has(*timer, {"open", LSO_RESUME}); }));
    timer->kill();
    ASSERT_TRUE(wait_until([&] { return !server->connected(); }, 2s));

    // Changes while nobody listens are not queued: the next timer gets the state of its moment.
    server->set_loading(true, 1);
    server->set_loading(false, 2);
    server->set_loading(true, 3);
    wait_until([&] { return server->handled_through() == 3; });
    EXPECT_FALSE(server->delivered(1));
    EXPECT_FALSE(server->delivered(2));
    EXPECT_FALSE(server->delivered(3));

    LiveSplitOneStandIn second(server->port(), dir_.file("second"));
    ASSERT_TRUE(wait_until([&] { return has(second, {"open", LSO_PAUSE}); }));
    EXPECT_TRUE(server->delivered(3));
    wait_for(100ms);
    EXPECT_EQ(second.messages(), (Messages{"open", LSO_PAUSE}));
    EXPECT_NE(output().find("LiveSplit One disconnected\n"), std::string::npos);
}

TEST_F(LiveSplitOne, ASecondTimerReplacesTheFirst) {
    auto server = listening();
    LiveSplitOneStandIn first(server->port(), dir_.file("first"), "normal", 0, true);
    ASSERT_TRUE(wait_until([&] { return has(first, {"open", LSO_RESUME}); }));
    LiveSplitOneStandIn second(server->port(), dir_.file("second"), "normal", 0, true);
    ASSERT_TRUE(wait_until([&] { return has(second, {"open", LSO_RESUME}); }));
    ASSERT_TRUE(wait_until([&] { return first.messages().size() == 3; }));
    EXPECT_EQ(first.messages().back().rfind("closed", 0), 0u);

    server->set_loading(true, 1);
    ASSERT_TRUE(wait_until([&] { return has(second, {"open", LSO_RESUME, LSO_PAUSE}); }));
    EXPECT_EQ(first.messages().size(), 3u);
    EXPECT_EQ(count(output(), "LiveSplit One connected; it replaces the previous connection\n"), 1u) << output();
}

TEST_F(LiveSplitOne, NoRunInProgressIsNotWorthALine) {
    auto server = listening();
    LiveSplitOneStandIn timer(server->port(), dir_.file("record"), "no-run");
    ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_RESUME}); }));
    for (std::uint64_t seq = 1; seq <= 6; ++seq) server->set_loading(seq % 2 == 1, seq);
    ASSERT_TRUE(wait_until([&] { return timer.messages().size() == 8; }));
    wait_for(200ms);
    EXPECT_TRUE(server->connected());
    EXPECT_EQ(count(output(), "\n"), 2u) << output();
}

// A timer that misbehaves after its first answer: one line, the connection ends, and the same
// timer, reconnecting a second later, gets the state again; memory stays bounded meanwhile.
TEST_F(LiveSplitOne, AMisbehavingTimerIsDroppedWithOneLineAndGetsTheStateAgain) {
    struct Case {
        std::string mode;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"not-json", "LiveSplit One sent a message that is not JSON; closing the connection\n"},
        {"unexpected", "LiveSplit One sent an unexpected message; closing the connection\n"},
        {"binary", "LiveSplit One sent a binary message; closing the connection\n"},
        {"huge", "LiveSplit One sent a message over 65536 bytes; closing the connection\n"},
        {"silent", "LiveSplit One did not answer a command within 300 ms; closing the connection\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        output();
        output_.reset();
        capture_.emplace();
        LiveSplitOneOptions options;
        options.reply_timeout_ms = 300;
        auto server = listening(options);
        LiveSplitOneStandIn timer(server->port(), dir_.file(c.mode), c.mode, 1);
        ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_RESUME}); }));
        server->set_loading(true, 1);
        ASSERT_TRUE(wait_until([&] { return !server->connected(); }, 3s));
        // It comes back after a second and is told the state of that moment.
        ASSERT_TRUE(wait_until([&] { return timer.messages().size() >= 5; }, 5s))
            << ::testing::PrintToString(timer.messages());
        const Messages got = timer.messages();
        EXPECT_EQ(got[1], LSO_RESUME);
        EXPECT_EQ(got[2], LSO_PAUSE);
        EXPECT_EQ(got[3].rfind("closed", 0), 0u);
        EXPECT_EQ(got[4], "open");
        ASSERT_TRUE(wait_until([&] { return timer.messages().size() >= 6; }));
        EXPECT_EQ(timer.messages()[5], LSO_PAUSE);
        EXPECT_EQ(count(output(), c.line), 1u) << output();
    }
}

TEST_F(LiveSplitOne, ATimerThatNeverAnswersCannotGrowTheBacklog) {
    LiveSplitOneOptions options;
    options.max_unanswered = 16;
    auto server = listening(options);
    LiveSplitOneStandIn timer(server->port(), dir_.file("record"), "silent", 0, true);
    ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_RESUME}); }));
    for (std::uint64_t seq = 1; seq <= 40; ++seq) server->set_loading(seq % 2 == 1, seq);
    ASSERT_TRUE(wait_until([&] { return server->handled_through() == 40; }));
    EXPECT_FALSE(server->connected());
    EXPECT_TRUE(server->delivered(16));
    EXPECT_FALSE(server->delivered(17));
    EXPECT_EQ(count(output(), "LiveSplit One left 17 commands unanswered; closing the connection\n"), 1u) << output();
}

// A TCP connection to `port` that never begins the WebSocket handshake; -1 when it fails.
int connect_without_handshake(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the other end closed `fd` (end of stream or reset) within `timeout`.
bool closed_by_peer(int fd, std::chrono::seconds timeout) {
    timeval wait{};
    wait.tv_sec = static_cast<time_t>(timeout.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The program closing destroys the server: its thread ends at once whatever is going on (changes
// still queued for a timer that does not answer, a client half way into its handshake, no client
// at all), every client sees its socket closed, and the port can be had again. The bound is far
// below the 5 s the server would otherwise wait for a reply or a handshake.
TEST_F(LiveSplitOne, DestroyingTheServerClosesItsSocketsAndEndsItsThreadAtOnce) {
    enum class Client { none, silent_timer, before_handshake };
    struct Case {
        std::string name;
        Client client;
    };
    const std::vector<Case> cases = {
        {"none", Client::none},
        {"silent-timer", Client::silent_timer},
        {"before-handshake", Client::before_handshake},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = listening();
        const int port = server->port();
        std::unique_ptr<LiveSplitOneStandIn> timer;
        int raw = -1;
        if (c.client == Client::silent_timer) {
            timer = std::make_unique<LiveSplitOneStandIn>(server->port(), dir_.file(c.name), "silent", 0, true);
            ASSERT_TRUE(wait_until([&] { return has(*timer, {"open", LSO_RESUME}); }));
        } else if (c.client == Client::before_handshake) {
            raw = connect_without_handshake(server->port());
            ASSERT_GE(raw, 0);
        }
        std::thread tracking([&] {
            for (std::uint64_t seq = 1; seq <= 20; ++seq) server->set_loading(seq % 2 == 1, seq);
        });
        tracking.join();
        const auto began = std::chrono::steady_clock::now();
        server.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
        if (timer) {
            EXPECT_TRUE(wait_until(
                [&] {
                    const Messages got = timer->messages();
                    return !got.empty() && got.back().rfind("closed", 0) == 0;
                },
                3s))
                << ::testing::PrintToString(timer->messages());
        }
        if (raw >= 0) {
            EXPECT_TRUE(closed_by_peer(raw, 3s));
            ::close(raw);
        }
        // The port is free again at once: no process started meanwhile kept the listening
        // socket, and the connections just closed do not hold it.
        LiveSplitOneOptions again;
        again.port = port;
        EXPECT_TRUE(LiveSplitOneServer(again).start()) << output();
    }
}

TEST_F(LiveSplitOne, ATakenPortIsOneLine) {
    testing::LiveSplitStandIn holder;  // anything listening will do
    LiveSplitOneOptions options;
    options.port = holder.port();
    LiveSplitOneServer server(options);
    EXPECT_FALSE(server.start());
    EXPECT_EQ(count(output(), "\n"), 1u);
    EXPECT_EQ(output().rfind("Cannot listen for LiveSplit One on 127.0.0.1:" + std::to_string(holder.port()) + ": ", 0),
              0u)
        << output();
}

}  // namespace
}  // namespace vantor

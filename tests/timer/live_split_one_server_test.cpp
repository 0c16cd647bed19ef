#include "vantor_igt/timer/live_split_one_server.h"
#include "support/frames.h"
#include "support/live_split_one_stand_in.h"
#include "support/live_split_stand_in.h"
#include "support/log_capture.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::LiveSplitOneStandIn;
using testing::LSO_INIT;
using testing::LSO_PAUSE;
using testing::LSO_RESUME;
using testing::TempDir;
using Messages = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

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

    static bool has(const LiveSplitOneStandIn& timer, const Messages& wanted) { return timer.messages() == wanted; }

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
    ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_INIT, LSO_RESUME}); }));
    EXPECT_TRUE(server->connected());

    // Changes from another thread, as the tracking thread makes them, arrive in order.
    std::thread tracking([&] {
        server->set_loading(true, 1);
        server->set_loading(false, 2);
        server->set_loading(true, 3);
    });
    tracking.join();
    ASSERT_TRUE(wait_until([&] {
        return has(timer, {"open", LSO_INIT, LSO_RESUME, LSO_PAUSE, LSO_RESUME, LSO_PAUSE});
    })) << ::testing::PrintToString(timer.messages());
    // Delivered once the timer answered that it took each.
    ASSERT_TRUE(wait_until([&] { return server->handled_through() == 3; }));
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
    ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_INIT, LSO_PAUSE}); }));
    EXPECT_TRUE(wait_until([&] { return server->delivered(1); }));
    server->set_loading(false, 2);
    ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_INIT, LSO_PAUSE, LSO_RESUME}); }));
}

TEST_F(LiveSplitOne, ALostTimerIsNoticedAtOnceAndGetsTheStateOfTheMomentWhenItReturns) {
    auto server = listening();
    auto timer = std::make_unique<LiveSplitOneStandIn>(server->port(), dir_.file("first"));
    ASSERT_TRUE(wait_until([&] { return has(*timer, {"open", LSO_INIT, LSO_RESUME}); }));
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
    ASSERT_TRUE(wait_until([&] { return has(second, {"open", LSO_INIT, LSO_PAUSE}); }));
    EXPECT_TRUE(wait_until([&] { return server->delivered(3); }));
    wait_for(100ms);
    EXPECT_EQ(second.messages(), (Messages{"open", LSO_INIT, LSO_PAUSE}));
    EXPECT_NE(output().find("LiveSplit One disconnected\n"), std::string::npos);
}

TEST_F(LiveSplitOne, ASecondTimerReplacesTheFirst) {
    auto server = listening();
    LiveSplitOneStandIn first(server->port(), dir_.file("first"), "normal", 0, true);
    ASSERT_TRUE(wait_until([&] { return has(first, {"open", LSO_INIT, LSO_RESUME}); }));
    LiveSplitOneStandIn second(server->port(), dir_.file("second"), "normal", 0, true);
    ASSERT_TRUE(wait_until([&] { return has(second, {"open", LSO_INIT, LSO_RESUME}); }));
    ASSERT_TRUE(wait_until([&] { return first.messages().size() == 4; }));
    // The replaced timer is told with a close frame (1001, going away), as LiveSplit One shows.
    EXPECT_EQ(first.messages().back(), "closed 1001");

    server->set_loading(true, 1);
    ASSERT_TRUE(wait_until([&] { return has(second, {"open", LSO_INIT, LSO_RESUME, LSO_PAUSE}); }));
    EXPECT_EQ(first.messages().size(), 4u);
    EXPECT_EQ(count(output(), "LiveSplit One connected; it replaces the previous connection\n"), 1u) << output();
}

// Loads before the runner starts an attempt: LiveSplit One keeps nothing of them, which the load
// log shows as "no attempt", and which is no news worth a line.
TEST_F(LiveSplitOne, NoRunInProgressIsNotWorthALine) {
    auto server = listening();
    LiveSplitOneStandIn timer(server->port(), dir_.file("record"), "no-run");
    ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_INIT, LSO_RESUME}); }));
    for (std::uint64_t seq = 1; seq <= 6; ++seq) server->set_loading(seq % 2 == 1, seq);
    ASSERT_TRUE(wait_until([&] { return timer.messages().size() == 9; }));
    ASSERT_TRUE(wait_until([&] { return server->handled_through() == 6; }));
    for (std::uint64_t seq = 1; seq <= 6; ++seq) {
        EXPECT_TRUE(server->no_attempt(seq)) << seq;
        EXPECT_FALSE(server->delivered(seq)) << seq;
    }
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
        LiveSplitOneStandIn timer(server->port(), dir_.file(c.mode), c.mode, 2);
        ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_INIT, LSO_RESUME}); }));
        server->set_loading(true, 1);
        ASSERT_TRUE(wait_until([&] { return !server->connected(); }, 3s));
        // It comes back after a second and is told the state of that moment.
        ASSERT_TRUE(wait_until([&] { return timer.messages().size() >= 8; }, 5s))
            << ::testing::PrintToString(timer.messages());
        const Messages got = timer.messages();
        EXPECT_EQ(got[3], LSO_PAUSE);
        EXPECT_EQ(got[4].rfind("closed", 0), 0u);
        EXPECT_EQ(got[5], "open");
        EXPECT_EQ(got[6], LSO_INIT);
        EXPECT_EQ(got[7], LSO_PAUSE);
        EXPECT_EQ(count(output(), c.line), 1u) << output();
    }
}

TEST_F(LiveSplitOne, ATimerThatNeverAnswersCannotGrowTheBacklog) {
    LiveSplitOneOptions options;
    options.max_unanswered = 16;
    auto server = listening(options);
    LiveSplitOneStandIn timer(server->port(), dir_.file("record"), "silent", 0, true);
    ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_INIT, LSO_RESUME}); }));
    for (std::uint64_t seq = 1; seq <= 40; ++seq) server->set_loading(seq % 2 == 1, seq);
    ASSERT_TRUE(wait_until([&] { return server->handled_through() == 40; }));
    EXPECT_FALSE(server->connected());
    // The two commands on connecting and 14 changes wait; the 15th change is not sent, as the
    // connection ends instead (with a close frame: what was still queued is not written).
    // Nothing was answered, so nothing counts as delivered.
    ASSERT_TRUE(
        wait_until([&] { return !timer.messages().empty() && timer.messages().back().rfind("closed", 0) == 0; }));
    EXPECT_LE(timer.messages().size(), 18u) << ::testing::PrintToString(timer.messages());
    EXPECT_EQ(timer.messages().back(), "closed 1001");
    for (std::uint64_t seq = 1; seq <= 40; ++seq) EXPECT_FALSE(server->delivered(seq)) << seq;
    EXPECT_EQ(count(output(), "LiveSplit One left 16 commands unanswered; closing the connection\n"), 1u) << output();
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
            ASSERT_TRUE(wait_until([&] { return has(*timer, {"open", LSO_INIT, LSO_RESUME}); }));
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

// A client sending `origin` (none: no Origin header) to the server by the name `host`.
LiveSplitOneStandIn::Options client_from(std::optional<std::string> origin, bool once = true,
                                         const std::string& host = "127.0.0.1") {
    LiveSplitOneStandIn::Options options;
    options.once = once;
    options.origin = std::move(origin);
    options.host = host;
    return options;
}

// Who may take the connection: LiveSplit One's pages (the web timer, the desktop builds' Tauri
// pages), native clients (no Origin) and the origins the settings add, each addressed to
// loopback by the server's port. Anything else is answered 403 with one line, once however
// often it retries, and the timer already connected keeps its connection and its commands.
TEST_F(LiveSplitOne, OnlyLiveSplitOnesPagesAddressedToLoopbackTakeTheConnection) {
    enum class Verdict { admitted, wrong_origin, wrong_host };
    struct Case {
        std::string name;
        std::vector<std::string> origins;   // [livesplit_one] origins
        std::optional<std::string> origin;  // the client's Origin header; none: no header
        std::string host;                   // the host its Host header names, with the port
        Verdict verdict;
    };
    const std::string WEB = "https://one.livesplit.org";
    const std::vector<Case> cases = {
        {"the web timer", {}, WEB, "127.0.0.1", Verdict::admitted},
        {"the desktop timer on macOS and Linux", {}, "tauri://localhost", "127.0.0.1", Verdict::admitted},
        {"the desktop timer on Windows", {}, "http://tauri.localhost", "127.0.0.1", Verdict::admitted},
        {"the desktop timer on Windows over https", {}, "https://tauri.localhost", "127.0.0.1", Verdict::admitted},
        {"a native client", {}, std::nullopt, "127.0.0.1", Verdict::admitted},
        {"loopback by name, in any case", {}, WEB, "LocalHost", Verdict::admitted},
        {"loopback by its IPv6 address", {}, WEB, "[::1]", Verdict::admitted},
        {"another page", {}, "https://evil.example", "127.0.0.1", Verdict::wrong_origin},
        {"the timer's host over http", {}, "http://one.livesplit.org", "127.0.0.1", Verdict::wrong_origin},
        {"a look-alike", {}, "https://one.livesplit.org.evil.example", "127.0.0.1", Verdict::wrong_origin},
        {"a self-hosted timer", {"http://localhost:8080"}, "http://localhost:8080", "127.0.0.1", Verdict::admitted},
        {"beside it, another port",
         {"http://localhost:8080"},
         "http://localhost:8081",
         "127.0.0.1",
         Verdict::wrong_origin},
        {"any origin", {"*"}, "https://evil.example", "127.0.0.1", Verdict::admitted},
        {"a rebound name", {}, WEB, "evil.example", Verdict::wrong_host},
        {"a rebound name, any origin", {"*"}, WEB, "evil.example", Verdict::wrong_host},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture_.emplace();
        output_.reset();
        LiveSplitOneOptions options;
        options.origins = c.origins;
        auto server = listening(options);
        const std::string port = std::to_string(server->port());
        LiveSplitOneStandIn timer(server->port(), dir_.file("timer"), client_from(std::nullopt));
        ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_INIT, LSO_RESUME}); }));

        const LiveSplitOneStandIn::Options client_options = client_from(c.origin, true, c.host);
        LiveSplitOneStandIn client(server->port(), dir_.file("client"), client_options);
        if (c.verdict == Verdict::admitted) {
            ASSERT_TRUE(wait_until([&] {
                return has(client, {"open", LSO_INIT, LSO_RESUME});
            })) << ::testing::PrintToString(client.messages());
            EXPECT_EQ(count(output(), "LiveSplit One connected; it replaces the previous connection\n"), 1u)
                << output();
            EXPECT_EQ(count(output(), "Refused"), 0u) << output();
            continue;
        }
        ASSERT_TRUE(wait_until([&] { return has(client, {"refused 403"}); }))
            << ::testing::PrintToString(client.messages());
        // It tries again: refused again, without another line.
        LiveSplitOneStandIn again(server->port(), dir_.file("again"), client_options);
        ASSERT_TRUE(wait_until([&] { return has(again, {"refused 403"}); }))
            << ::testing::PrintToString(again.messages());

        // The timer's connection is as it was, and its commands come as before.
        server->set_loading(true, 1);
        ASSERT_TRUE(wait_until([&] {
            return has(timer, {"open", LSO_INIT, LSO_RESUME, LSO_PAUSE});
        })) << ::testing::PrintToString(timer.messages());
        server->set_loading(false, 2);
        ASSERT_TRUE(wait_until([&] {
            return has(timer, {"open", LSO_INIT, LSO_RESUME, LSO_PAUSE, LSO_RESUME});
        })) << ::testing::PrintToString(timer.messages());
        EXPECT_TRUE(server->connected());
        const std::string line = c.verdict == Verdict::wrong_origin
                                     ? "Refused a LiveSplit One connection from the origin " + *c.origin +
                                           ": not an allowed origin (see [livesplit_one] origins in vantor.ini)\n"
                                     : "Refused a LiveSplit One connection addressed to " + c.host + ":" + port +
                                           ": only 127.0.0.1, localhost or [::1] with the port " + port +
                                           " are served\n";
        EXPECT_EQ(count(output(), line), 1u) << output();
        EXPECT_EQ(count(output(), "Refused"), 1u) << output();
        EXPECT_EQ(count(output(), "connected"), 1u) << output();
    }
}

// A TCP connection to `port` that sends half an upgrade request and waits; -1 when it fails.
int connect_with_half_a_request(int port) {
    const int fd = connect_without_handshake(port);
    const std::string half = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nUpgrade: webs";
    if (fd >= 0 && ::send(fd, half.data(), half.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(half.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Clients that connect and say nothing, or half a request, are let go oldest first as others
// come: however many there are, the timer's handshake, which follows its connection at once, is
// waited for. (Before, the first few were waited for the whole handshake time and everyone
// after them was turned away meanwhile, the timer too.)
TEST_F(LiveSplitOne, ClientsThatNeverFinishTheirHandshakeCannotKeepTheTimerOut) {
    LiveSplitOneOptions options;
    options.handshake_timeout_ms = 60000;
    auto server = listening(options);
    std::vector<int> strangers;
    for (int i = 0; i < 200; ++i) {
        const int fd = i % 2 == 0 ? connect_without_handshake(server->port())
                                  : connect_with_half_a_request(server->port());
        ASSERT_GE(fd, 0) << i;
        strangers.push_back(fd);
    }
    LiveSplitOneStandIn timer(server->port(), dir_.file("timer"), client_from("https://one.livesplit.org"));
    // Well within the time the strangers' handshakes would be waited for.
    EXPECT_TRUE(wait_until(
        [&] {
            return has(timer, {"open", LSO_INIT, LSO_RESUME});
        },
        30s))
        << ::testing::PrintToString(timer.messages());
    for (const int fd : strangers) ::close(fd);
}

// A sanitizer's allocator keeps freed memory back from reuse for a while (AddressSanitizer's
// quarantine holds up to 256 MB), so that resident memory grows with every allocation made
// meanwhile; there the allocator's own count of the bytes still allocated tells instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTOR_ALLOCATOR_COUNTS 1
// Both runtimes have it (sanitizer/allocator_interface.h, which GCC does not install).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// This process's resident memory and threads, as the kernel counts them, and under a sanitizer
// the heap bytes still allocated.
struct ProcessState {
    long rss_kb = 0;
    long threads = 0;
    long heap_kb = 0;
};

ProcessState process_state() {
    ProcessState state;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) state.rss_kb = std::stol(line.substr(6));
        if (line.rfind("Threads:", 0) == 0) state.threads = std::stol(line.substr(8));
    }
#ifdef VANTOR_ALLOCATOR_COUNTS
    state.heap_kb = static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#endif
    return state;
}

// What the resident memory may have grown by once the storm has passed: the heap keeps the
// memory of the handshakes that were under way at once (at most 16, each a WebSocket stream and
// its buffers, a few tens of kilobytes) for reuse rather than giving it back, and this test's
// own vectors grow: tens of kilobytes measured. Keeping each of the 1,200 connections (a
// closed WebSocket stream and its buffers) adds about 7 MB.
constexpr long RSS_MARGIN_KB = 4096;
// The bytes still allocated may have grown by this test's own records (the log lines kept, the
// changes' times, the timer's messages) and the 64 origins the server remembers: tens of
// kilobytes. A WebSocket stream kept for each of 1,200 connections would be megabytes.
constexpr long HEAP_MARGIN_KB = 512;

// Whether `after` is where `before` was, as far as this build can tell.
bool returned(const ProcessState& before, const ProcessState& after) {
#ifdef VANTOR_ALLOCATOR_COUNTS
    const bool memory = after.heap_kb <= before.heap_kb + HEAP_MARGIN_KB;
#else
    const bool memory = after.rss_kb <= before.rss_kb + RSS_MARGIN_KB;
#endif
    return after.threads == before.threads && memory;
}

// A storm of strangers while the timer runs: 200 connections that never finish their handshake
// and are kept open, then 1,000 upgrade requests from origins of their own, 8 at a time. Every
// request is refused, the storm passes in bounded time, the timer keeps its connection and gets
// every pause and resume on time, the log names at most 64 origins and says once that it names
// no more, and this process's threads and memory return to where they were.
TEST_F(LiveSplitOne, AStormOfStrangersLeavesTheTimerOnTimeAndTheServerAsItWas) {
    // From the change to the timer's receipt, for every change made during the storm: what a
    // load may lose on a busy machine while its server is flooded.
    constexpr auto ON_TIME = 250ms;
    auto server = listening();
    LiveSplitOneStandIn timer(server->port(), dir_.file("timer"), client_from("https://one.livesplit.org", false));
    ASSERT_TRUE(wait_until([&] { return has(timer, {"open", LSO_INIT, LSO_RESUME}); }));
    const ProcessState before = process_state();

    const auto began = Clock::now();
    testing::Program storm({"/usr/bin/python3", VANTOR_SOURCE_DIR "/tests/support/live_split_one_storm.py", "--port",
                            std::to_string(server->port()), "--half-open", "200", "--refused", "1000", "--parallel",
                            "8"},
                           dir_.path().string(), {});
    std::vector<Clock::time_point> changed_at;
    for (std::uint64_t seq = 1; !storm.wait(0ms); ++seq) {
        ASSERT_LT(Clock::now() - began, 60s) << "the storm did not pass";
        changed_at.push_back(Clock::now());
        server->set_loading(seq % 2 == 1, seq);
        std::this_thread::sleep_until(began + seq * 10ms);
    }
    ASSERT_EQ(storm.wait(0ms), 0) << storm.err();
    const std::string report = storm.out();
    EXPECT_NE(report.find("\"refused_403\": 1000, \"other\": [], \"half_open\": 200"), std::string::npos) << report;

    ASSERT_TRUE(wait_until([&] { return timer.messages().size() == 3 + changed_at.size(); }))
        << changed_at.size() << " changes; " << ::testing::PrintToString(timer.messages());
    const auto received = timer.timed_messages();
    Clock::duration latest{};
    for (std::size_t i = 0; i < changed_at.size(); ++i) {
        const auto& [at_s, text] = received[3 + i];
        EXPECT_EQ(text, i % 2 == 0 ? LSO_PAUSE : LSO_RESUME) << i;
        const auto at =
            Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at_s)));
        latest = std::max(latest, at - changed_at[i]);
    }
    EXPECT_LE(latest, ON_TIME) << std::chrono::duration<double, std::milli>(latest).count() << " ms at worst over "
                               << changed_at.size() << " changes";
    EXPECT_TRUE(server->connected());

    // The strangers' sockets are closed, so nothing of theirs is left to the server.
    ProcessState after;
    EXPECT_TRUE(wait_until([&] {
        after = process_state();
        return returned(before, after);
    })) << "threads "
        << before.threads << " -> " << after.threads << ", resident " << before.rss_kb << " -> " << after.rss_kb
        << " kB, heap " << before.heap_kb << " -> " << after.heap_kb << " kB";
    // The figures, for the test's XML report.
    RecordProperty("changes", static_cast<int>(changed_at.size()));
    RecordProperty("latest_command_us",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(latest).count()));
    RecordProperty("resident_kb", std::to_string(before.rss_kb) + " -> " + std::to_string(after.rss_kb));
    RecordProperty("heap_kb", std::to_string(before.heap_kb) + " -> " + std::to_string(after.heap_kb));
    RecordProperty("storm", report);

    EXPECT_EQ(count(output(), "Refused a LiveSplit One connection from the origin https://stranger-"), 64u);
    EXPECT_EQ(count(output(),
                    "Refused LiveSplit One connections from more origins and hosts than are named; "
                    "no more are named for a minute\n"),
              1u);
    EXPECT_EQ(count(output(), "connected"), 1u) << output();
}

}  // namespace
}  // namespace vantor

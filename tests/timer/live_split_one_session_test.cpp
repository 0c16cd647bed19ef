// The LiveSplit One protocol apart from its socket; the server's tests and the timer scenarios
// show the same over a real WebSocket, these the cases a well-behaved client cannot produce and
// the exact moments and bytes.
#include "vantor_igt/timer/live_split_one_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using Kind = LiveSplitOneAction::Kind;
using Took = LiveSplitOneAction::Took;
using Actions = LiveSplitOneActions;
using Clock = LiveSplitOneSession::Clock;

const std::string INIT = R"({"command": "initializeGameTime"})";
const std::string PAUSE = R"({"command": "pauseGameTime"})";
const std::string RESUME = R"({"command": "resumeGameTime"})";
const std::string OK = R"({"success": null})";
const auto T0 = Clock::time_point{} + 1h;

Actions closing(const std::string& line) { return {{Kind::log, line}, {Kind::close, ""}}; }
LiveSplitOneAction send(const std::string& message) { return {Kind::send, message}; }
LiveSplitOneAction answered(const char* command, std::uint64_t seq, Took took = Took::yes) {
    return {Kind::answered, command, seq, took};
}
std::string error(const std::string& code) { return R"({"error": {"code": ")" + code + R"("}})"; }

TEST(LiveSplitOneSession, InitializesOnConnectingAndMatchesRepliesToCommandsInOrder) {
    LiveSplitOneSession session;
    EXPECT_EQ(session.open(false, 0, T0), (Actions{send(INIT), send(RESUME)}));
    EXPECT_EQ(session.change(true, 1, T0 + 1s), Actions{send(PAUSE)});
    EXPECT_EQ(session.reply_deadline(), T0 + 5s);
    EXPECT_EQ(session.text(R"({"event": "GameTimeInitialized"})", T0), Actions{});
    EXPECT_EQ(session.text(OK, T0), Actions{answered("initializeGameTime", 0)});
    // The state the timer already has counts as taken.
    EXPECT_EQ(session.text(error("GameTimeNotPaused"), T0), Actions{answered("resumeGameTime", 0)});
    EXPECT_EQ(session.reply_deadline(), T0 + 6s) << "the next command's";
    // An error that is not routine is one line; the reply answers its command all the same.
    EXPECT_EQ(session.text(error(R"(Odd\nCode)"), T0),
              (Actions{{Kind::log, "LiveSplit One answered pauseGameTime with the error Odd?Code"},
                       answered("pauseGameTime", 1, Took::no)}));
    EXPECT_EQ(session.reply_deadline(), std::nullopt);
    session.change(false, 2, T0 + 2s);
    EXPECT_EQ(session.text(error("NoRunInProgress"), T0), Actions{answered("resumeGameTime", 2, Took::no_attempt)});
    session.change(true, 3, T0 + 2s);
    EXPECT_EQ(session.text(error(""), T0),
              (Actions{{Kind::log, "LiveSplit One answered pauseGameTime with the error unknown"},
                       answered("pauseGameTime", 3, Took::no)}));
    EXPECT_FALSE(session.closed());
}

// LiveSplit One starts every attempt with its game time uninitialized and unpaused, whoever
// starts it; a pause sent before was answered NoRunInProgress and lost.
TEST(LiveSplitOneSession, EachStartedAttemptIsInitializedAndPausedDuringALoad) {
    LiveSplitOneSession session;
    session.open(false, 0, T0);
    session.text(error("NoRunInProgress"), T0);
    session.text(error("NoRunInProgress"), T0);
    EXPECT_EQ(session.text(R"({"event": "Started"})", T0 + 1s), Actions{send(INIT)}) << "not loading: no pause";
    session.text(OK, T0 + 1s);
    EXPECT_EQ(session.change(true, 1, T0 + 2s), Actions{send(PAUSE)});
    session.text(OK, T0 + 2s);
    EXPECT_EQ(session.text(R"({"event": "Reset"})", T0 + 3s), Actions{});
    EXPECT_EQ(session.text(R"({"event": "Started"})", T0 + 3s), (Actions{send(INIT), send(PAUSE)}));
    EXPECT_EQ(session.text(OK, T0 + 3s), Actions{answered("initializeGameTime", 0)});
    EXPECT_EQ(session.text(OK, T0 + 3s), Actions{answered("pauseGameTime", 1)});
    // Other events say nothing that matters here.
    for (const char* event : {"Splitted", "Paused", "GameTimePaused", "ComparisonChanged"}) {
        EXPECT_EQ(session.text(std::string(R"({"event": ")") + event + "\"}", T0 + 4s), Actions{}) << event;
    }
    EXPECT_EQ(session.excess(), Clock::duration::zero());
}

// While a menu or dialog is open every command is answered Busy and dropped: what was dropped is
// sent again, as the state is by then, after the wait and until it is taken; one line says so.
// The game time that ran through the load (or stood still in play) meanwhile is then set right.
TEST(LiveSplitOneSession, WhatABusyTimerDroppedIsSentAgainAndItsGameTimeSetRight) {
    LiveSplitOneSession session;
    session.open(false, 0, T0);
    session.text(OK, T0);
    session.text(OK, T0);
    // The load begins while the menu is open.
    EXPECT_EQ(session.change(true, 1, T0 + 1s), Actions{send(PAUSE)});
    const Actions busy = session.text(error("Busy"), T0 + 1s);
    EXPECT_EQ(busy, (Actions{{Kind::log,
                              "LiveSplit One is busy (a menu or dialog is open); its game time is set once "
                              "it is closed"},
                             {Kind::retry, ""}}));
    EXPECT_EQ(session.retry(T0 + 1100ms), Actions{send(PAUSE)});
    EXPECT_EQ(session.text(error("Busy"), T0 + 1100ms), (Actions{{Kind::retry, ""}})) << "one line a busy stretch";
    // The menu closes while the load shows: the pause is taken 0.3 s late.
    EXPECT_EQ(session.retry(T0 + 1300ms), Actions{send(PAUSE)});
    const Actions taken = session.text(OK, T0 + 1300ms);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0], answered("pauseGameTime", 1));
    EXPECT_EQ(taken[1], send(R"({"command": "getCurrentTime", "timingMethod": "GameTime"})"));
    EXPECT_EQ(session.excess(), 300ms);
    EXPECT_EQ(session.text(R"({"success": "00:01:02.5000000"})", T0 + 1300ms),
              Actions{send(R"({"command": "setGameTime", "time": "62.200000000"})")});
    EXPECT_EQ(session.text(OK, T0 + 1300ms),
              (Actions{{Kind::log, "LiveSplit One was busy: its game time set right by -0.300 s for what it missed"}}));
    EXPECT_EQ(session.excess(), Clock::duration::zero());

    // A whole load inside the menu: the resume is sent again and found done; the load is taken off.
    session.change(false, 2, T0 + 2s);
    session.text(OK, T0 + 2s);
    session.change(true, 3, T0 + 3s);
    session.text(error("Busy"), T0 + 3s);
    session.change(false, 4, T0 + 3500ms);
    session.text(error("Busy"), T0 + 3500ms);
    EXPECT_EQ(session.retry(T0 + 4s), Actions{send(RESUME)}) << "the state as it is by then";
    const Actions done = session.text(error("GameTimeNotPaused"), T0 + 4s);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0], answered("resumeGameTime", 4));
    EXPECT_EQ(session.excess(), 500ms);

    // Play while the game time stood still adds to it instead, and a Busy question asks again.
    LiveSplitOneSession frozen;
    frozen.open(true, 1, T0);
    frozen.text(OK, T0);
    frozen.text(OK, T0);
    frozen.change(false, 2, T0 + 1s);
    frozen.text(error("Busy"), T0 + 1s);
    frozen.retry(T0 + 1200ms);
    const Actions late = frozen.text(OK, T0 + 1200ms);
    EXPECT_EQ(frozen.excess(), -200ms);
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(frozen.text(error("Busy"), T0 + 1200ms), (Actions{{Kind::retry, ""}}));
    EXPECT_EQ(frozen.retry(T0 + 1300ms), Actions{late[1]});
    EXPECT_EQ(frozen.text(R"({"success": "1.00:00:00.0000000"})", T0 + 1300ms),
              Actions{send(R"({"command": "setGameTime", "time": "86400.200000000"})")});
}

TEST(LiveSplitOneSession, ReadsAndWritesLiveSplitOnesTimes) {
    using std::chrono::nanoseconds;
    struct Case {
        const char* text;
        std::optional<nanoseconds> time;
    };
    const Case cases[] = {
        {"00:00:00.0000000", nanoseconds(0)},
        {"00:00:23.1234000", 23123400000ns},
        {"12:34:56.1234567", nanoseconds(45296123456700)},
        {"-00:00:01.5000000", -1500000000ns},
        {"89.12:34:56.1234567", nanoseconds(7734896123456700)},
        {"83.25", 83250000000ns},
        {"1:30", 90s},
        {"", std::nullopt},
        {"00:00:xx", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"00:00:01.1234567891", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_live_split_one_time(c.text), c.time) << c.text;
    EXPECT_EQ(live_split_one_seconds(62200000000ns), "62.200000000");
    EXPECT_EQ(live_split_one_seconds(-5ns), "-0.000000005");
}

TEST(LiveSplitOneSession, EndsTheConnectionWithOneLine) {
    struct Case {
        std::string what;
        std::function<Actions(LiveSplitOneSession&)> input;  // after one command, sent at T0
        std::string line;
    };
    // Valid JSON nested as deep as a message can be: no reply, and no trouble to look at.
    const std::string deep = std::string(32 * 1024, '[') + std::string(32 * 1024, ']');
    const std::vector<Case> cases = {
        {"not JSON", [](auto& s) { return s.text("success", T0); },
         "LiveSplit One sent a message that is not JSON; closing the connection"},
        {"a reply with more", [](auto& s) { return s.text(R"({"success": null, "x": 1})", T0); },
         "LiveSplit One sent an unexpected message; closing the connection"},
        {"deeply nested", [&](auto& s) { return s.text(deep, T0); },
         "LiveSplit One sent an unexpected message; closing the connection"},
        {"one reply too many",
         [](auto& s) {
             s.text(OK, T0);
             return s.text(OK, T0);
         },
         "LiveSplit One answered a command that was never sent; closing the connection"},
        {"binary", [](auto& s) { return s.binary(); }, "LiveSplit One sent a binary message; closing the connection"},
        {"oversized", [](auto& s) { return s.oversized(); },
         "LiveSplit One sent a message over 65536 bytes; closing the connection"},
        {"lost", [](auto& s) { return s.lost(); }, "LiveSplit One disconnected"},
        {"silent", [](auto& s) { return s.tick(T0 + 5s); },
         "LiveSplit One did not answer a command within 5 s; closing the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LiveSplitOneSession session;
        session.change(false, 0, T0);
        EXPECT_EQ(c.input(session), closing(c.line));
        EXPECT_TRUE(session.closed());
        EXPECT_EQ(session.reply_deadline(), std::nullopt);
        // Nothing more comes from it.
        EXPECT_EQ(session.change(true, 1, T0), Actions{});
        EXPECT_EQ(session.text(OK, T0), Actions{});
        EXPECT_EQ(session.text(R"({"event": "Started"})", T0), Actions{});
        EXPECT_EQ(session.retry(T0), Actions{});
        EXPECT_EQ(session.lost(), Actions{});
        EXPECT_EQ(session.tick(T0 + 1h), Actions{});
    }
}

TEST(LiveSplitOneSession, WaitsForRepliesOnlySoLongAndSoMany) {
    LiveSplitOneLimits limits;
    limits.reply_timeout_ms = 300;
    limits.max_unanswered = 3;
    LiveSplitOneSession session(limits);
    session.change(true, 1, T0);
    EXPECT_EQ(session.tick(T0 + 299ms), Actions{});
    session.change(false, 2, T0 + 100ms);
    // The command that would be one too many is not sent.
    session.change(true, 3, T0 + 200ms);
    EXPECT_EQ(session.change(false, 4, T0 + 250ms),
              closing("LiveSplit One left 3 commands unanswered; closing the connection"));

    LiveSplitOneSession answering(limits);
    answering.change(true, 1, T0);
    answering.change(false, 2, T0 + 200ms);
    answering.text(OK, T0 + 200ms);
    EXPECT_EQ(answering.tick(T0 + 400ms), Actions{}) << "the second command has till 500 ms";
    EXPECT_EQ(answering.tick(T0 + 500ms),
              closing("LiveSplit One did not answer a command within 300 ms; closing the connection"));
}

}  // namespace
}  // namespace vantor

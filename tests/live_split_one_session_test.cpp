// The LiveSplit One protocol apart from its socket; the server's tests show the same over a real
// WebSocket, these the cases a well-behaved client cannot produce.
#include "vantor_igt/live_split_one_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using Kind = LiveSplitOneAction::Kind;
using Actions = LiveSplitOneActions;
using Clock = LiveSplitOneSession::Clock;

const std::string PAUSE = R"({"command": "pauseGameTime"})";
const std::string RESUME = R"({"command": "resumeGameTime"})";
const auto T0 = Clock::time_point{} + 1h;

Actions closing(const std::string& line) { return {{Kind::log, line}, {Kind::close, ""}}; }

TEST(LiveSplitOneSession, MatchesRepliesToCommandsInOrder) {
    LiveSplitOneSession session;
    EXPECT_EQ(session.command(true, T0), (Actions{{Kind::send, PAUSE}}));
    EXPECT_EQ(session.command(false, T0 + 1s), (Actions{{Kind::send, RESUME}}));
    EXPECT_EQ(session.reply_deadline(), T0 + 5s);
    EXPECT_EQ(session.text(R"({"event": "GameTimePaused"})"), Actions{});
    EXPECT_EQ(session.text(R"({"success": null})"), (Actions{{Kind::answered, "pauseGameTime"}}));
    EXPECT_EQ(session.reply_deadline(), T0 + 6s) << "the next command's";
    // An error that is not routine is one line; the reply answers its command all the same.
    EXPECT_EQ(session.text(R"({"error": {"code": "Busy\nNow"}})"),
              (Actions{{Kind::log, "LiveSplit One answered resumeGameTime with the error Busy?Now"},
                       {Kind::answered, "resumeGameTime"}}));
    EXPECT_EQ(session.reply_deadline(), std::nullopt);
    session.command(true, T0 + 2s);
    EXPECT_EQ(session.text(R"({"error": {"code": "NoRunInProgress"}})"), (Actions{{Kind::answered, "pauseGameTime"}}));
    session.command(true, T0 + 2s);
    EXPECT_EQ(session.text(R"({"error": {"code": ""}})"),
              (Actions{{Kind::log, "LiveSplit One answered pauseGameTime with the error unknown"},
                       {Kind::answered, "pauseGameTime"}}));
    EXPECT_FALSE(session.closed());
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
        {"not JSON", [](auto& s) { return s.text("success"); },
         "LiveSplit One sent a message that is not JSON; closing the connection"},
        {"a reply with more", [](auto& s) { return s.text(R"({"success": null, "x": 1})"); },
         "LiveSplit One sent an unexpected message; closing the connection"},
        {"deeply nested", [&](auto& s) { return s.text(deep); },
         "LiveSplit One sent an unexpected message; closing the connection"},
        {"one reply too many",
         [](auto& s) {
             s.text(R"({"success": null})");
             return s.text(R"({"success": null})");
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
        session.command(false, T0);
        EXPECT_EQ(c.input(session), closing(c.line));
        EXPECT_TRUE(session.closed());
        EXPECT_EQ(session.reply_deadline(), std::nullopt);
        // Nothing more comes from it.
        EXPECT_EQ(session.command(true, T0), Actions{});
        EXPECT_EQ(session.text(R"({"success": null})"), Actions{});
        EXPECT_EQ(session.lost(), Actions{});
        EXPECT_EQ(session.tick(T0 + 1h), Actions{});
    }
}

TEST(LiveSplitOneSession, WaitsForRepliesOnlySoLongAndSoMany) {
    LiveSplitOneLimits limits;
    limits.reply_timeout_ms = 300;
    limits.max_unanswered = 3;
    LiveSplitOneSession session(limits);
    session.command(true, T0);
    EXPECT_EQ(session.tick(T0 + 299ms), Actions{});
    session.command(false, T0 + 100ms);
    // The command that would be one too many is not sent.
    session.command(true, T0 + 200ms);
    EXPECT_EQ(session.command(false, T0 + 250ms),
              closing("LiveSplit One left 3 commands unanswered; closing the connection"));

    LiveSplitOneSession answering(limits);
    answering.command(true, T0);
    answering.command(false, T0 + 200ms);
    answering.text(R"({"success": null})");
    EXPECT_EQ(answering.tick(T0 + 400ms), Actions{}) << "the second command has till 500 ms";
    EXPECT_EQ(answering.tick(T0 + 500ms),
              closing("LiveSplit One did not answer a command within 300 ms; closing the connection"));
}

}  // namespace
}  // namespace vantor

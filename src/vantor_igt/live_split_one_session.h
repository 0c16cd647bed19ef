// One LiveSplit One connection as the server sees it, apart from the socket: the commands the
// server sends, the messages the timer sends back, and what follows from each. Messages and
// moments in, actions out; the server (live_split_one_server.cpp) only moves bytes.
//
// Every command is answered, in order, by a reply: {"success": ...} or {"error": {"code": ...}}.
// Events ({"event": ...}) may come between replies and mean nothing here. The connection ends,
// with one line, on a message that is neither, a reply to no command, a binary or oversized
// message, a command unanswered for the reply time, or more unanswered commands than allowed.
// An error reply is one line unless it is routine (a load before the attempt starts, a state
// the timer already has).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

struct LiveSplitOneLimits {
    // A command the timer has not answered within this time ends the connection.
    int reply_timeout_ms = 5000;
    // Commands sent and not yet answered, at most; one more means the timer stopped answering.
    std::size_t max_unanswered = 64;
    // The transport's limit on a message, as the line about an oversized one names it.
    std::int64_t max_message_bytes = 64 * 1024;
};

struct LiveSplitOneAction {
    enum class Kind {
        send,      // text: a command to send, as live_split_one_command writes it
        answered,  // text: the command the timer just answered ("pauseGameTime", ...)
        log,       // text: one line for the log
        close,     // the connection ends now; nothing more comes from this session
    };
    Kind kind = Kind::log;
    std::string text;

    friend bool operator==(const LiveSplitOneAction&, const LiveSplitOneAction&) = default;
};

using LiveSplitOneActions = std::vector<LiveSplitOneAction>;

class LiveSplitOneSession {
public:
    using Clock = std::chrono::steady_clock;

    explicit LiveSplitOneSession(LiveSplitOneLimits limits = {});

    // The timer is to be told the state: the one of the moment when it connects, then each change.
    LiveSplitOneActions command(bool loading, Clock::time_point now);
    // A whole text message from the timer.
    LiveSplitOneActions text(std::string_view message);
    // A binary message; a message over the size limit; the connection lost.
    LiveSplitOneActions binary();
    LiveSplitOneActions oversized();
    LiveSplitOneActions lost();
    // The moment `now` has come: the oldest command may have waited too long.
    LiveSplitOneActions tick(Clock::time_point now);

    // When tick() has something to do: the oldest unanswered command's deadline; none when no
    // command waits or the connection has ended.
    std::optional<Clock::time_point> reply_deadline() const;
    std::size_t unanswered() const { return unanswered_.size(); }
    bool closed() const { return closed_; }

private:
    LiveSplitOneActions close_with(std::string line);

    struct Sent {
        std::string command;
        Clock::time_point sent_at;
    };

    LiveSplitOneLimits limits_;
    std::deque<Sent> unanswered_;
    bool closed_ = false;
};

// The command text for a state: {"command": "pauseGameTime"} or {"command": "resumeGameTime"}.
std::string live_split_one_command(bool loading);

}  // namespace vantor

// One LiveSplit One connection as the server sees it, apart from the socket: the commands the
// server sends, the messages the timer sends back, and what follows from each. Messages and
// moments in, actions out; the server (live_split_one_server.cpp) only moves bytes.
//
// The session holds the timer in the state it is given (the latest loading state), as LiveSplit
// One's own rules require (livesplit-core's timer and server protocol, LiveSplit One's command
// sink):
// - every attempt starts with its game time uninitialized and unpaused, so on the timer's
//   "Started" event (its runner's hot-keys included) it initializes the game time and, during a
//   load, pauses it; it does the same on connecting, for an attempt already running;
// - a command answered "Busy" (a menu or dialog is open) was dropped: it is sent again after
//   a short wait, as the state is by then, until it is answered otherwise;
// - "NoRunInProgress" (no attempt yet) is kept for the next "Started"; "GameTimeAlreadyPaused",
//   "GameTimeNotPaused" and "GameTimeAlreadyInitialized" count as done;
// - while the timer was busy its game time ran through loads or stood still in play: the session
//   keeps the sum (from when each state command was sent, and when the timer took it), and once
//   the timer is in the state again it sets the game time right (getCurrentTime, then
//   setGameTime with the difference taken off), with one line.
//
// Every command is answered, in order, by a reply: {"success": ...} or {"error": {"code": ...}}.
// Events ({"event": ...}) may come between replies. The connection ends, with one line, on a
// message that is neither, a reply to no command, a binary or oversized message, a command
// unanswered for the reply time, or more unanswered commands than allowed. An error reply is one
// line unless it is routine.
#pragma once

#include "vantor_core/json_text.h"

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
    // How long a command answered "Busy" waits before it is sent again.
    int busy_retry_ms = 100;
};

struct LiveSplitOneAction {
    enum class Kind {
        send,      // text: a message to send
        answered,  // text: the command the timer answered; seq and took: what it did with it
        retry,     // the timer was busy: call retry() after busy_retry_ms
        log,       // text: one line for the log
        close,     // the connection ends now; nothing more comes from this session
    };
    // What the timer did with an answered command.
    enum class Took {
        yes,         // it is in the state asked for
        no_attempt,  // it runs no attempt, and kept nothing
        no,          // another error
    };
    Kind kind = Kind::log;
    std::string text;
    // answered: the change whose state the command carried; 0 for initializeGameTime.
    std::uint64_t seq = 0;
    Took took = Took::yes;

    friend bool operator==(const LiveSplitOneAction&, const LiveSplitOneAction&) = default;
};

using LiveSplitOneActions = std::vector<LiveSplitOneAction>;

class LiveSplitOneSession {
public:
    using Clock = std::chrono::steady_clock;

    explicit LiveSplitOneSession(LiveSplitOneLimits limits = {});

    // The timer has just connected, and the state is `loading` by change `seq`: it is told the
    // state, after its game time is initialized for an attempt that may already run.
    LiveSplitOneActions open(bool loading, std::uint64_t seq, Clock::time_point now);
    // The state is now `loading`, by change `seq`.
    LiveSplitOneActions change(bool loading, std::uint64_t seq, Clock::time_point now);
    // A whole text message from the timer, at `now`.
    LiveSplitOneActions text(std::string_view message, Clock::time_point now);
    // The wait after a "Busy" is over: what was dropped is sent again.
    LiveSplitOneActions retry(Clock::time_point now);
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

    // Game time the timer counted beyond what the game showed, while it was busy; set right
    // once it can be.
    Clock::duration excess() const { return excess_; }

private:
    LiveSplitOneActions close_with(std::string line);
    // Counts the game time the timer got wrong up to `to`, from what it is known to be in and
    // what it should be in.
    void account(Clock::time_point to);
    void took_state(bool paused, Clock::time_point sent_at);
    void no_attempt();
    void correct(LiveSplitOneActions& actions, Clock::time_point now);
    void answered_query(LiveSplitOneActions& actions, const std::string& value, Clock::time_point now);
    // Sends `command` (with `arguments`, an object or nothing) for change `seq` (0: none); one
    // that would pass the unanswered limit ends the connection instead.
    void send(LiveSplitOneActions& actions, const char* command, std::uint64_t seq, Clock::time_point now,
              const Json& arguments = {});
    void send_state(LiveSplitOneActions& actions, Clock::time_point now);

    struct Sent {
        const char* command;
        std::uint64_t seq;
        Clock::time_point sent_at;
    };
    enum class Correction { idle, asked, setting };

    LiveSplitOneLimits limits_;
    std::deque<Sent> unanswered_;
    bool loading_ = false;
    std::uint64_t seq_ = 0;
    // What a "Busy" dropped, to send again once the retry comes; whether it is due.
    bool resend_initialize_ = false;
    bool resend_state_ = false;
    bool retry_due_ = false;
    bool busy_said_ = false;  // the line about a busy timer was written, and nothing took since
    bool closed_ = false;
    // What the timer is known to be in: its game time paused or not; none while unknown or
    // without an attempt.
    std::optional<bool> timer_paused_;
    // The wanted state's changes after `accounted_to_`, and the state there.
    std::deque<std::pair<Clock::time_point, bool>> wanted_changes_;
    bool wanted_at_accounted_ = false;
    Clock::time_point accounted_to_{};
    Clock::duration excess_{};
    Correction correction_ = Correction::idle;
    Clock::duration asked_excess_{};  // the excess the correction under way takes off
    bool resend_query_ = false;       // the correction's question was dropped as busy
};

// The message for a command and its arguments: {"command": "pauseGameTime"}.
std::string live_split_one_command(std::string_view command, const Json& arguments = {});
// A time as livesplit-core's Complete formatter writes it ("[-][D.]HH:MM:SS.fffffff"), and as its
// parser reads seconds ("83.250000000"); none for a text it cannot be.
std::optional<std::chrono::nanoseconds> parse_live_split_one_time(std::string_view text);
std::string live_split_one_seconds(std::chrono::nanoseconds time);
// The command for a state: pauseGameTime while loading, resumeGameTime otherwise.
const char* live_split_one_state_command(bool loading);

}  // namespace vantor

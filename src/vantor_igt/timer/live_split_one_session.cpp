#include "vantor_igt/timer/live_split_one_session.h"

#include "vantor_core/json_text.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

namespace vantor {

std::string live_split_one_command(std::string_view command, const Json& arguments) {
    Json message;
    message["command"] = command;  // first: the order the messages are written in
    if (arguments.is_object()) {
        for (const auto& [name, value] : arguments.items()) message[name] = value;
    }
    return to_json_line(message);
}

const char* live_split_one_state_command(bool loading) { return loading ? "pauseGameTime" : "resumeGameTime"; }

std::optional<std::chrono::nanoseconds> parse_live_split_one_time(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // [D.]HH:MM:SS.fffffff: up to three numbers before the seconds, the first with the days.
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t colon = text.find(':', at);
        parts.push_back(text.substr(at, colon == std::string_view::npos ? colon : colon - at));
        if (colon == std::string_view::npos) break;
        at = colon + 1;
    }
    if (parts.size() > 3) return std::nullopt;
    const auto number = [](std::string_view digits, long long& out) {
        if (digits.empty() || digits.size() > 12) return false;
        out = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    long long days = 0;
    long long hours = 0;
    long long minutes = 0;
    if (parts.size() == 3) {
        std::string_view first = parts[0];
        if (const std::size_t dot = first.find('.'); dot != std::string_view::npos) {
            if (!number(first.substr(0, dot), days)) return std::nullopt;
            first.remove_prefix(dot + 1);
        }
        if (!number(first, hours) || !number(parts[1], minutes)) return std::nullopt;
    } else if (parts.size() == 2) {
        if (!number(parts[0], minutes)) return std::nullopt;
    }
    std::string_view last = parts.back();
    const std::size_t dot = last.find('.');
    long long seconds = 0;
    if (!number(last.substr(0, dot), seconds)) return std::nullopt;
    long long nanos = 0;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = last.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 9 || !number(fraction, nanos)) return std::nullopt;
        for (std::size_t i = fraction.size(); i < 9; ++i) nanos *= 10;
    }
    const auto time =
        std::chrono::seconds(((days * 24 + hours) * 60 + minutes) * 60 + seconds) + std::chrono::nanoseconds(nanos);
    return negative ? -time : time;
}

std::string live_split_one_seconds(std::chrono::nanoseconds time) {
    const bool negative = time < std::chrono::nanoseconds::zero();
    const auto magnitude = negative ? -time : time;
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%09lld", negative ? "-" : "",
                  static_cast<long long>(magnitude.count() / 1000000000),
                  static_cast<long long>(magnitude.count() % 1000000000));
    return text;
}

namespace {

using Kind = LiveSplitOneAction::Kind;

using Took = LiveSplitOneAction::Took;

constexpr const char* INITIALIZE = "initializeGameTime";
constexpr const char* GET_TIME = "getCurrentTime";
constexpr const char* SET_TIME = "setGameTime";
constexpr const char* PAUSE = "pauseGameTime";
constexpr const char* RESUME = "resumeGameTime";
// Less than this is not worth setting the game time for.
constexpr auto SMALLEST_CORRECTION = std::chrono::milliseconds(10);

bool is_state(std::string_view command) { return command == PAUSE || command == RESUME; }
// The two commands that set the game time right after a busy stretch.
bool is_correction(std::string_view command) { return command == GET_TIME || command == SET_TIME; }

std::string seconds_text(std::chrono::nanoseconds time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(time).count());
    return text;
}

// Errors that mean the timer is already as asked: the state sent on connecting and on each
// "Started", which the timer may already have.
const std::set<std::string, std::less<>> ALREADY_DONE = {"GameTimeAlreadyPaused", "GameTimeNotPaused",
                                                         "GameTimeAlreadyInitialized"};
constexpr std::string_view NO_RUN = "NoRunInProgress";
constexpr std::string_view BUSY = "Busy";

enum class MessageKind { reply, event, not_json, unexpected };

struct Message {
    MessageKind kind = MessageKind::unexpected;
    std::string error_code;  // a reply's error code; empty for success
    std::string event;       // an event's name, when it is a string
    std::string value;       // a success's value, when it is a string
};

Message classify(std::string_view text) {
    const Json message = Json::parse(text.begin(), text.end(), nullptr, false);
    if (message.is_discarded()) return {MessageKind::not_json, {}, {}, {}};
    if (!message.is_object() || message.size() != 1) return {MessageKind::unexpected, {}, {}, {}};
    if (message.contains("event")) {
        const Json& event = message["event"];
        return {MessageKind::event, {}, event.is_string() ? event.get<std::string>() : std::string(), {}};
    }
    if (message.contains("success")) {
        const Json& value = message["success"];
        return {MessageKind::reply, {}, {}, value.is_string() ? value.get<std::string>() : std::string()};
    }
    if (message.contains("error")) {
        const Json& error = message["error"];
        std::string code = "unknown";
        if (error.is_object() && error.contains("code") && error["code"].is_string()) {
            code = error["code"].get<std::string>();
        }
        // An empty code is an error still.
        return {MessageKind::reply, code.empty() ? "unknown" : code, {}, {}};
    }
    return {MessageKind::unexpected, {}, {}, {}};
}

// An error code as a log line shows it: LiveSplit One's codes are plain words; anything else
// is cut down so that a line stays one short line.
std::string printable(const std::string& code) {
    std::string shown;
    for (const char c : code.substr(0, 64)) shown += (c >= 0x21 && c <= 0x7e) ? c : '?';
    return shown;
}

std::string seconds_text(int ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

}  // namespace

LiveSplitOneSession::LiveSplitOneSession(LiveSplitOneLimits limits) : limits_(limits) {}

LiveSplitOneActions LiveSplitOneSession::close_with(std::string line) {
    closed_ = true;
    unanswered_.clear();
    return {{Kind::log, std::move(line)}, {Kind::close, {}}};
}

void LiveSplitOneSession::send(LiveSplitOneActions& actions, const char* command, std::uint64_t seq,
                               Clock::time_point now, const Json& arguments) {
    if (closed_) return;
    // Not sent at all: the connection ends at once, so the command could not be counted on.
    if (unanswered_.size() >= limits_.max_unanswered) {
        auto closing = close_with("LiveSplit One left " + std::to_string(unanswered_.size()) +
                                  " commands unanswered; closing the connection");
        actions.insert(actions.end(), closing.begin(), closing.end());
        return;
    }
    unanswered_.push_back({command, seq, now});
    actions.push_back({Kind::send, live_split_one_command(command, arguments)});
}

void LiveSplitOneSession::send_state(LiveSplitOneActions& actions, Clock::time_point now) {
    send(actions, live_split_one_state_command(loading_), seq_, now);
}

void LiveSplitOneSession::account(Clock::time_point to) {
    while (accounted_to_ < to) {
        const bool wanted = wanted_at_accounted_;
        Clock::time_point until = to;
        if (!wanted_changes_.empty() && wanted_changes_.front().first < to) until = wanted_changes_.front().first;
        if (timer_paused_ && until > accounted_to_) {
            // Game time ran through a load, or stood still in play.
            if (wanted && !*timer_paused_) excess_ += until - accounted_to_;
            if (!wanted && *timer_paused_) excess_ -= until - accounted_to_;
        }
        accounted_to_ = std::max(accounted_to_, until);
        if (until == to) break;
        wanted_at_accounted_ = wanted_changes_.front().second;
        wanted_changes_.pop_front();
    }
    while (!wanted_changes_.empty() && wanted_changes_.front().first <= accounted_to_) {
        wanted_at_accounted_ = wanted_changes_.front().second;
        wanted_changes_.pop_front();
    }
}

// The timer applied a state command about when it was sent.
void LiveSplitOneSession::took_state(bool paused, Clock::time_point sent_at) {
    // Unknown until now: nothing before counts.
    if (!timer_paused_) accounted_to_ = std::max(accounted_to_, sent_at);
    account(sent_at);
    timer_paused_ = paused;
}

// Without an attempt there is no game time to get wrong.
void LiveSplitOneSession::no_attempt() {
    timer_paused_.reset();
    excess_ = Clock::duration::zero();
}

void LiveSplitOneSession::correct(LiveSplitOneActions& actions, Clock::time_point now) {
    if (correction_ != Correction::idle || resend_state_ || !timer_paused_ || *timer_paused_ != loading_) return;
    if (excess_ < SMALLEST_CORRECTION && excess_ > -SMALLEST_CORRECTION) return;
    correction_ = Correction::asked;
    asked_excess_ = excess_;
    send(actions, GET_TIME, 0, now, Json{{"timingMethod", "GameTime"}});
}

void LiveSplitOneSession::answered_query(LiveSplitOneActions& actions, const std::string& value,
                                         Clock::time_point now) {
    const auto game = parse_live_split_one_time(value);
    if (!game) {
        // No game time (uninitialized) or a form not known: nothing to set right.
        correction_ = Correction::idle;
        excess_ = Clock::duration::zero();
        return;
    }
    const auto wanted = std::max(std::chrono::nanoseconds::zero(),
                                 *game - std::chrono::duration_cast<std::chrono::nanoseconds>(asked_excess_));
    correction_ = Correction::setting;
    send(actions, SET_TIME, 0, now, Json{{"time", live_split_one_seconds(wanted)}});
}

LiveSplitOneActions LiveSplitOneSession::open(bool loading, std::uint64_t seq, Clock::time_point now) {
    loading_ = loading;
    seq_ = seq;
    wanted_at_accounted_ = loading;
    accounted_to_ = now;
    LiveSplitOneActions actions;
    send(actions, INITIALIZE, 0, now);
    send_state(actions, now);
    return actions;
}

LiveSplitOneActions LiveSplitOneSession::change(bool loading, std::uint64_t seq, Clock::time_point now) {
    loading_ = loading;
    seq_ = seq;
    wanted_changes_.emplace_back(now, loading);
    LiveSplitOneActions actions;
    send_state(actions, now);
    return actions;
}

LiveSplitOneActions LiveSplitOneSession::retry(Clock::time_point now) {
    LiveSplitOneActions actions;
    if (closed_ || !retry_due_) return actions;
    retry_due_ = false;
    if (std::exchange(resend_initialize_, false)) send(actions, INITIALIZE, 0, now);
    if (std::exchange(resend_state_, false)) send_state(actions, now);
    if (std::exchange(resend_query_, false)) correction_ = Correction::idle;
    correct(actions, now);
    return actions;
}

LiveSplitOneActions LiveSplitOneSession::text(std::string_view text, Clock::time_point now) {
    if (closed_) return {};
    const Message message = classify(text);
    switch (message.kind) {
    case MessageKind::event: {
        LiveSplitOneActions actions;
        if (message.event == "Started") {
            // A new attempt, whoever started it: its game time is uninitialized and runs.
            no_attempt();
            took_state(false, now);
            send(actions, INITIALIZE, 0, now);
            if (loading_) send_state(actions, now);
        } else if (message.event == "Reset") {
            no_attempt();
        }
        return actions;
    }
    case MessageKind::not_json:
        return close_with("LiveSplit One sent a message that is not JSON; closing the connection");
    case MessageKind::unexpected:
        return close_with("LiveSplit One sent an unexpected message; closing the connection");
    case MessageKind::reply:
        break;
    }
    if (unanswered_.empty()) {
        return close_with("LiveSplit One answered a command that was never sent; closing the connection");
    }
    const Sent sent = unanswered_.front();
    unanswered_.pop_front();
    const std::string& code = message.error_code;
    LiveSplitOneActions actions;
    if (code == BUSY) {
        // Dropped while a menu or dialog is open: sent again, as things are then, till it is taken.
        if (is_correction(sent.command)) {
            resend_query_ = true;
        } else {
            (sent.seq == 0 ? resend_initialize_ : resend_state_) = true;
        }
        if (!busy_said_) {
            actions.push_back({Kind::log,
                               "LiveSplit One is busy (a menu or dialog is open); its game time is set "
                               "once it is closed"});
            busy_said_ = true;
        }
        if (!retry_due_) {
            retry_due_ = true;
            actions.push_back({Kind::retry, {}});
        }
        return actions;
    }
    if (is_correction(sent.command)) {
        if (code == NO_RUN) {
            no_attempt();
            correction_ = Correction::idle;
        } else if (!code.empty()) {
            actions.push_back({Kind::log, "LiveSplit One answered " + std::string(sent.command) + " with the error " +
                                              printable(code) + "; its game time stays as it is"});
            correction_ = Correction::idle;
            excess_ = Clock::duration::zero();
        } else if (std::string_view(sent.command) == GET_TIME) {
            answered_query(actions, message.value, now);
        } else {
            excess_ -= asked_excess_;
            correction_ = Correction::idle;
            actions.push_back(
                {Kind::log, "LiveSplit One was busy: its game time set right by " +
                                seconds_text(std::chrono::duration_cast<std::chrono::nanoseconds>(-asked_excess_)) +
                                " s for what it missed"});
            busy_said_ = false;
        }
        return actions;
    }
    Took took = Took::yes;
    if (code == NO_RUN) {
        took = Took::no_attempt;
        no_attempt();
    } else if (!code.empty() && ALREADY_DONE.count(code) == 0) {
        took = Took::no;
        actions.push_back(
            {Kind::log, "LiveSplit One answered " + std::string(sent.command) + " with the error " + printable(code)});
    }
    if (took == Took::yes && is_state(sent.command)) took_state(std::string_view(sent.command) == PAUSE, sent.sent_at);
    actions.push_back({Kind::answered, sent.command, sent.seq, took});
    if (took == Took::yes) correct(actions, now);
    return actions;
}

LiveSplitOneActions LiveSplitOneSession::binary() {
    if (closed_) return {};
    return close_with("LiveSplit One sent a binary message; closing the connection");
}

LiveSplitOneActions LiveSplitOneSession::oversized() {
    if (closed_) return {};
    return close_with("LiveSplit One sent a message over " + std::to_string(limits_.max_message_bytes) +
                      " bytes; closing the connection");
}

LiveSplitOneActions LiveSplitOneSession::lost() {
    if (closed_) return {};
    return close_with("LiveSplit One disconnected");
}

LiveSplitOneActions LiveSplitOneSession::tick(Clock::time_point now) {
    if (closed_ || unanswered_.empty()) return {};
    if (now >= *reply_deadline()) {
        return close_with("LiveSplit One did not answer a command within " + seconds_text(limits_.reply_timeout_ms) +
                          "; closing the connection");
    }
    return {};
}

std::optional<LiveSplitOneSession::Clock::time_point> LiveSplitOneSession::reply_deadline() const {
    if (closed_ || unanswered_.empty()) return std::nullopt;
    return unanswered_.front().sent_at + std::chrono::milliseconds(limits_.reply_timeout_ms);
}

}  // namespace vantor

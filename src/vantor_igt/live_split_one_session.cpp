#include "vantor_igt/live_split_one_session.h"

#include "vantor_core/json_text.h"

#include <set>
#include <utility>

namespace vantor {

std::string live_split_one_command(bool loading) {
    Json command;
    command["command"] = loading ? "pauseGameTime" : "resumeGameTime";
    return to_json_line(command);
}

namespace {

using Kind = LiveSplitOneAction::Kind;

// Errors LiveSplit One gives in the normal course of a run (a load before the attempt starts,
// the state sent on connecting that the timer already has): not worth a line each.
const std::set<std::string, std::less<>> ROUTINE_ERRORS = {"NoRunInProgress", "GameTimeAlreadyPaused",
                                                           "GameTimeNotPaused"};

enum class MessageKind { reply, event, not_json, unexpected };

struct Message {
    MessageKind kind = MessageKind::unexpected;
    std::string error_code;  // a reply's error code; empty for success
};

Message classify(std::string_view text) {
    const Json message = Json::parse(text.begin(), text.end(), nullptr, false);
    if (message.is_discarded()) return {MessageKind::not_json, {}};
    if (!message.is_object() || message.size() != 1) return {MessageKind::unexpected, {}};
    if (message.contains("event")) return {MessageKind::event, {}};
    if (message.contains("success")) return {MessageKind::reply, {}};
    if (message.contains("error")) {
        const Json& error = message["error"];
        std::string code = "unknown";
        if (error.is_object() && error.contains("code") && error["code"].is_string()) {
            code = error["code"].get<std::string>();
        }
        // An empty code is an error still.
        return {MessageKind::reply, code.empty() ? "unknown" : code};
    }
    return {MessageKind::unexpected, {}};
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

LiveSplitOneActions LiveSplitOneSession::command(bool loading, Clock::time_point now) {
    if (closed_) return {};
    // Not sent at all: the connection ends at once, so the command could not be counted on.
    if (unanswered_.size() >= limits_.max_unanswered) {
        return close_with("LiveSplit One left " + std::to_string(unanswered_.size()) +
                          " commands unanswered; closing the connection");
    }
    unanswered_.push_back({loading ? "pauseGameTime" : "resumeGameTime", now});
    return {{Kind::send, live_split_one_command(loading)}};
}

LiveSplitOneActions LiveSplitOneSession::text(std::string_view text) {
    if (closed_) return {};
    const Message message = classify(text);
    switch (message.kind) {
    case MessageKind::event:
        return {};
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
    std::string command = std::move(unanswered_.front().command);
    unanswered_.pop_front();
    LiveSplitOneActions actions;
    if (!message.error_code.empty() && ROUTINE_ERRORS.count(message.error_code) == 0) {
        actions.push_back({Kind::log, "LiveSplit One answered " + command + " with the error " +
                                          printable(message.error_code)});
    }
    actions.push_back({Kind::answered, std::move(command)});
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

// The LiveSplit One timer's messages: LiveSplitOneSession, which the server feeds with every
// message, every change and every reply deadline of a connection. For any sequence, the actions
// are consistent with a model of the connection: each send is the command asked for, each
// answered command is the oldest one unanswered (never more answers than commands), no more than
// the limit wait, the reply deadline is the oldest command's, a close comes last after one line,
// and after it nothing comes at all. Every line is one short printable line.
//
// Input: a byte of limits, then operations, each a byte and what it takes:
//   0 pause   1 resume   (the change, at the moment reached)
//   2 LEN_LO LEN_HI BYTES   a text message of that many bytes (as many as are left)
//   3 binary   4 oversized   5 lost
//   6 MS   time passes, MS * 10 milliseconds; then the deadline is looked at
//   7 N    one of LiveSplit One's usual messages (a reply, an error, an event)
//   8      the wait after a Busy is over
#include "fuzz/harness.h"
#include "vantor_core/json_text.h"
#include "vantor_igt/timer/live_split_one_session.h"

#include <deque>
#include <string_view>
#include <vector>

namespace vantor::fuzz {

namespace {

using Kind = LiveSplitOneAction::Kind;
using Clock = LiveSplitOneSession::Clock;

// What LiveSplit One sends, as its stand-in in the tests writes it (Python's json.dumps).
std::string usual_message(std::uint8_t n) {
    Json message;
    switch (n % 11) {
    case 0:
        message["success"] = nullptr;
        break;
    case 1:
        message["error"]["code"] = "NoRunInProgress";
        break;
    case 2:
        message["error"]["code"] = "GameTimeAlreadyPaused";
        break;
    case 3:
        message["error"]["code"] = "GameTimeNotPaused";
        break;
    case 4:
        message["error"]["code"] = "UnknownCommand";
        break;
    case 5:
        message["error"]["code"] = "Busy";
        break;
    case 6:
        message["error"]["code"] = "GameTimeAlreadyInitialized";
        break;
    case 7:
        message["success"] = "00:01:02.5000000";
        break;
    case 8:
        message["event"] = "Started";
        break;
    case 9:
        message["event"] = "Reset";
        break;
    default:
        message["event"] = n % 2 == 0 ? "GameTimePaused" : "GameTimeResumed";
        break;
    }
    return to_json_line(message);
}

// Writes inputs: the harness's own encoding of a connection.
class Script {
public:
    explicit Script(std::uint8_t limits) : bytes_(1, static_cast<char>(limits)) {}
    Script& change(bool loading) { return op(loading ? 0 : 1); }
    Script& text(const std::string& message) {
        op(2);
        bytes_ += static_cast<char>(message.size() & 0xff);
        bytes_ += static_cast<char>(message.size() >> 8);
        bytes_ += message;
        return *this;
    }
    Script& usual(std::uint8_t n) { return op(7, n); }
    Script& wait(std::uint8_t tens_of_ms) { return op(6, tens_of_ms); }
    Script& retry() { return op(8); }
    Script& op(std::uint8_t code) {
        bytes_ += static_cast<char>(code);
        return *this;
    }
    Script& op(std::uint8_t code, std::uint8_t argument) {
        op(code);
        bytes_ += static_cast<char>(argument);
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ == size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string_view bytes(std::size_t n) {
        n = std::min(n, size_ - at_);
        const std::string_view out(reinterpret_cast<const char*>(data_) + at_, n);
        at_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Sent {
    std::string command;
    Clock::time_point at;
};

// The command a message sends, or "" for one that is not a command.
std::string command_of(const std::string& message) {
    const Json json = Json::parse(message, nullptr, false);
    if (!json.is_object() || !json.contains("command") || !json["command"].is_string()) return {};
    return json["command"].get<std::string>();
}

void check_line(const std::string& line) {
    check(line.starts_with("LiveSplit One "), "a line that does not begin with \"LiveSplit One \": " + line);
    check(line.size() <= 200, "a line of " + std::to_string(line.size()) + " characters");
    for (const char c : line) check(c >= 0x20 && c <= 0x7e, "a line with a byte that is not printable");
}

}  // namespace

void write_seeds(const std::filesystem::path& dir) {
    // A run: the state on connecting, loads, the replies and events in between.
    Script run(0x07);
    run.change(false).usual(0).change(true).usual(5).usual(0).wait(3).change(false).usual(0).change(true).usual(1);
    write_file(dir / "run.bin", run.bytes());
    Script routine(0x03);
    routine.change(true).usual(2).change(false).usual(3).change(true).usual(4).change(false).usual(0);
    write_file(dir / "routine-and-other-errors.bin", routine.bytes());
    // A timer that stops answering: unanswered commands pile up to the limit, or time runs out.
    Script silent(0x12);
    silent.change(true).change(false).change(true).change(false).wait(50).wait(200).wait(255);
    write_file(dir / "silent.bin", silent.bytes());
    // Messages that end the connection.
    Script rude(0x00);
    rude.change(false).text("success").change(true).op(3).op(4).op(5);
    write_file(dir / "not-json.bin", rude.bytes());
    Script unexpected(0x00);
    unexpected.change(false).text(R"({"hello": "world"})").usual(0);
    write_file(dir / "unexpected.bin", unexpected.bytes());
    Script extra(0x00);
    extra.change(true).usual(0).usual(0);
    write_file(dir / "reply-to-nothing.bin", extra.bytes());
    // A menu open across a load's end, then the game time set right (its line, found by the
    // fuzzer, once began otherwise than the rest); a new attempt in a load.
    Script busy(0x37);
    busy.change(false)
        .usual(0)
        .change(true)
        .usual(0)
        .change(false)
        .usual(5)
        .wait(10)
        .retry()
        .wait(10)
        .usual(5)
        .retry()
        .usual(0)
        .usual(7)
        .usual(0)
        .change(true)
        .usual(8)
        .usual(9)
        .usual(8)
        .usual(6)
        .usual(2);
    write_file(dir / "busy-and-started.bin", busy.bytes());
}

}  // namespace vantor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor;
    using namespace vantor::fuzz;
    Reader in(data, size);
    const std::uint8_t limit_byte = in.byte();
    LiveSplitOneLimits limits;
    limits.max_unanswered = 1 + (limit_byte & 0x0f);
    limits.reply_timeout_ms = 100 * (1 + (limit_byte >> 4));
    LiveSplitOneSession session(limits);

    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    std::deque<Sent> waiting;  // the model: commands sent and not answered, oldest first
    bool closed = false;
    bool loading = false;
    std::uint64_t seq = 0;
    while (!in.done()) {
        const std::uint8_t op = in.byte() % 9;
        bool asked = false;  // a change, ops 0 and 1
        LiveSplitOneActions actions;
        switch (op) {
        case 0:
        case 1:
            asked = true;
            loading = op == 0;
            actions = session.change(loading, ++seq, now);
            break;
        case 2: {
            const std::size_t length = in.byte() | (std::size_t{in.byte()} << 8);
            actions = session.text(in.bytes(length), now);
            break;
        }
        case 3:
            actions = session.binary();
            break;
        case 4:
            actions = session.oversized();
            break;
        case 5:
            actions = session.lost();
            break;
        case 6:
            now += std::chrono::milliseconds(10 * in.byte());
            actions = session.tick(now);
            break;
        case 7:
            actions = session.text(usual_message(in.byte()), now);
            break;
        default:
            actions = session.retry(now);
            break;
        }

        if (closed) {
            check(actions.empty(), "an action after the connection ended");
            continue;
        }
        // A reply takes the oldest command off before anything new is sent.
        std::size_t sends = 0;
        for (const LiveSplitOneAction& action : actions) sends += action.kind == Kind::send ? 1 : 0;
        const bool ends = !actions.empty() && actions.back().kind == Kind::close;
        if (!ends) {
            check(waiting.size() + sends >= session.unanswered(), "more commands wait than were sent");
            const std::size_t popped = waiting.size() + sends - session.unanswered();
            check(popped <= 1, "one input answered more than one command");
            for (const LiveSplitOneAction& action : actions) {
                if (action.kind != Kind::answered) continue;
                check(popped == 1 && !waiting.empty(), "an answer matched to no command");
                check(action.text == waiting.front().command, "an answer matched to another command than the oldest");
            }
            if (popped == 1 && !waiting.empty()) waiting.pop_front();
        }
        const bool at_limit = waiting.size() >= limits.max_unanswered;
        bool first_send = true;
        for (std::size_t i = 0; i < actions.size(); ++i) {
            const LiveSplitOneAction& action = actions[i];
            switch (action.kind) {
            case Kind::send: {
                const std::string command = command_of(action.text);
                check(command == "initializeGameTime" || command == "pauseGameTime" || command == "resumeGameTime" ||
                          command == "getCurrentTime" || command == "setGameTime",
                      "a send that is no command of the link's: " + action.text);
                if (asked && first_send) {
                    check(action.text == live_split_one_command(live_split_one_state_command(loading)),
                          "a change that did not send its state first");
                }
                if (command == "pauseGameTime" || command == "resumeGameTime") {
                    check(command == live_split_one_state_command(loading), "a state sent that is not the latest");
                }
                first_send = false;
                check(!at_limit || ends, "a command sent beyond the limit of unanswered ones");
                waiting.push_back({command, now});
                break;
            }
            case Kind::answered:
                check(action.seq <= seq, "an answer for a change not yet made");
                break;
            case Kind::retry:
                break;
            case Kind::log:
                check_line(action.text);
                break;
            case Kind::close:
                check(i + 1 == actions.size(), "an action after the close");
                check(i > 0 && actions[i - 1].kind == Kind::log, "a close without its line");
                closed = true;
                break;
            }
        }
        check(actions.size() <= 4, "more than four actions for one input");
        if (asked) check(!actions.empty(), "a change with no action");
        check(session.closed() == closed, "the session's closed() differs from its actions");
        if (closed) {
            check(session.reply_deadline() == std::nullopt, "a reply deadline after the close");
            continue;
        }
        check(session.unanswered() == waiting.size(), "the unanswered commands differ from the model");
        check(waiting.size() <= limits.max_unanswered, "more commands wait than the limit");
        const auto deadline = session.reply_deadline();
        if (waiting.empty()) {
            check(!deadline, "a reply deadline with no command waiting");
        } else {
            check(deadline == waiting.front().at + std::chrono::milliseconds(limits.reply_timeout_ms),
                  "the reply deadline is not the oldest command's");
            // After a look at the deadline, none has passed unnoticed.
            if (op == 6) check(*deadline > now, "a passed deadline that did not end the connection");
        }
    }
    return 0;
}

// The program's LiveSplit client over LiveSplit's named pipe, against a real Win32 implementation
// (Wine): pipe servers made with LiveSplit's settings (one instance waiting at a time, a new one
// after each connect), or a one-instance server kept busy, and a TCP address where nothing
// listens, so that the pipe is the only way in. The server's end splits what arrives into the
// client's states as LiveSplit's line reader would take them. Prints one line per check and
// the client's log lines; exits 1 when any check failed.
#include "vantor_igt/timer/live_split_client.h"

#include "vantor_core/log.h"

// Before windows.h (which the pipe server's header includes): windows.h would bring in the older
// winsock.h, whose declarations clash with these.
#include <winsock2.h>

#include "live_split_pipe_server.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::mutex log_mutex;
std::vector<std::string> log_lines;

}  // namespace

namespace vantor {
// The driver links the client without the core library: its lines are kept for the checks and
// printed as they come.
void log_line(const std::string& line) {
    std::lock_guard lock(log_mutex);
    log_lines.push_back(line);
    std::printf("       log: %s\n", line.c_str());
    std::fflush(stdout);
}
}  // namespace vantor

namespace {

using namespace vantor::testing;
using Clock = std::chrono::steady_clock;
using vantor::LiveSplitClient;

// What the client must do "within a few seconds" takes it a second at most.
constexpr auto FEW_SECONDS = std::chrono::seconds(5);

constexpr std::string_view PAUSE = "pausegametime\r\n";
constexpr std::string_view PLAY = "unpausegametime\r\naddloadingtimes 0\r\n";

std::string seconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(d).count());
    return text;
}

template <class Done>
bool wait_until(Done done) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(DEADLINE_MS);
    while (!done() && Clock::now() < deadline) Sleep(10);
    return done();
}

// --- The client's log ---

std::size_t log_size() {
    std::lock_guard lock(log_mutex);
    return log_lines.size();
}

std::vector<std::string> log_since(std::size_t from) {
    std::lock_guard lock(log_mutex);
    return {log_lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, log_lines.size())), log_lines.end()};
}

std::size_t count_lines(std::size_t from, const std::function<bool(const std::string&)>& match) {
    const auto lines = log_since(from);
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), match));
}

// Waits up to DEADLINE_MS for a line after `from` that `match` takes; `found` gets it.
bool wait_for_line(std::size_t from, const std::function<bool(const std::string&)>& match,
                   std::string* found = nullptr) {
    return wait_until([&] {
        for (const std::string& line : log_since(from)) {
            if (match(line)) {
                if (found != nullptr) *found = line;
                return true;
            }
        }
        return false;
    });
}

auto equals(std::string text) {
    return [text = std::move(text)](const std::string& line) { return line == text; };
}

auto starts_with(std::string text) {
    return [text = std::move(text)](const std::string& line) { return line.starts_with(text); };
}

// --- The test's pipe servers ---

enum class State { pause, play };

const char* state_name(State s) { return s == State::pause ? "pausegametime" : "unpausegametime+addloadingtimes 0"; }

// The server's end of one connection: what the client writes, split into its states, and, when
// asked, a reply line written back for every line read.
class Connection {
public:
    explicit Connection(HANDLE handle) : handle_(handle) {}
    ~Connection() { close(false); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Drops the client: DisconnectNamedPipe first (LiveSplit dropping it), or the handle closed
    // alone (LiveSplit quitting).
    void close(bool disconnect) {
        if (handle_ == nullptr) return;
        if (disconnect) DisconnectNamedPipe(handle_);
        CloseHandle(handle_);
        handle_ = nullptr;
    }

    void reply_to_every_line(std::string line) { reply_ = std::move(line); }

    // Reads until `done()` holds, the client's end closed, the bytes stopped making states, or
    // DEADLINE_MS passed.
    template <class Done>
    bool read_until(Done done) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(DEADLINE_MS);
        Pending read;
        char buffer[4096];
        while (!done() && !garbled_ && end_error_ == 0 && Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const DWORD start = began(ReadFile(handle_, buffer, sizeof buffer, nullptr, read.start()));
            DWORD error = 0;
            const long got = read.finish(handle_, start, static_cast<DWORD>(std::max<long long>(left, 1)), error);
            if (got < 0) {
                if (error != ERROR_OPERATION_ABORTED) end_error_ = error;
                break;
            }
            ++reads_;
            bytes_ += static_cast<std::size_t>(got);
            tail_.append(buffer, static_cast<std::size_t>(got));
            split();
            // A read that did not fill the buffer took all there was: it ends where a write ended.
            if (static_cast<std::size_t>(got) < sizeof buffer && !tail_.empty()) ++torn_reads_;
            if (!reply_.empty()) {
                for (long i = 0; i < got; ++i) {
                    if (buffer[i] != '\n') continue;
                    if (server_write(handle_, reply_)) {
                        replies_ += 1;
                    } else {
                        reply_failed_ = true;
                    }
                }
            }
        }
        return done();
    }

    bool read_states(std::size_t more) {
        const std::size_t goal = states_.size() + more;
        return read_until([&] { return states_.size() >= goal; });
    }

    // Reads until the client's end closes; true when it did.
    bool read_to_end() {
        read_until([] { return false; });
        return end_error_ != 0;
    }

    const std::vector<State>& states() const { return states_; }
    // The first state at or after `from` that is `s`, or states().size().
    std::size_t find(State s, std::size_t from) const {
        for (std::size_t i = from; i < states_.size(); ++i) {
            if (states_[i] == s) return i;
        }
        return states_.size();
    }
    bool all(State s, std::size_t from, std::size_t to) const {
        return std::all_of(states_.begin() + static_cast<std::ptrdiff_t>(from),
                           states_.begin() + static_cast<std::ptrdiff_t>(to), [&](State x) { return x == s; });
    }
    bool first_is(State s) const { return !states_.empty() && states_.front() == s; }
    // Every byte so far made whole states, and no read ended inside one.
    bool whole() const { return !garbled_ && torn_reads_ == 0; }
    DWORD end_error() const { return end_error_; }
    std::size_t lines_read() const {
        std::size_t lines = 0;
        for (State s : states_) lines += s == State::pause ? 1 : 2;
        return lines;
    }
    std::size_t replies() const { return replies_; }
    bool reply_failed() const { return reply_failed_; }

    std::string describe() const {
        std::string text = std::to_string(states_.size()) + " states in " + std::to_string(reads_) + " reads (" +
                           std::to_string(bytes_) +
                           " bytes), first: " + (states_.empty() ? "none" : state_name(states_.front()));
        if (torn_reads_ > 0) text += ", " + std::to_string(torn_reads_) + " reads ended inside a state";
        if (garbled_) text += ", then bytes that begin no state: \"" + printable(tail_) + "\"";
        if (end_error_ != 0) text += ", ended with error " + std::to_string(end_error_);
        return text;
    }

private:
    static std::string printable(const std::string& bytes) {
        std::string out;
        for (char c : bytes.substr(0, 80)) {
            if (c == '\r') out += "\\r";
            else if (c == '\n') out += "\\n";
            else out += c;
        }
        return out;
    }

    // Takes whole states off the front of what arrived; what is left must begin one.
    void split() {
        for (;;) {
            if (tail_.starts_with(PAUSE)) {
                states_.push_back(State::pause);
                tail_.erase(0, PAUSE.size());
            } else if (tail_.starts_with(PLAY)) {
                states_.push_back(State::play);
                tail_.erase(0, PLAY.size());
            } else {
                garbled_ = !PAUSE.starts_with(tail_) && !PLAY.starts_with(tail_);
                return;
            }
        }
    }

    HANDLE handle_;
    std::string reply_;
    std::string tail_;
    std::vector<State> states_;
    std::size_t reads_ = 0;
    std::size_t bytes_ = 0;
    std::size_t torn_reads_ = 0;
    std::size_t replies_ = 0;
    bool reply_failed_ = false;
    bool garbled_ = false;
    DWORD end_error_ = 0;
};

// --- The client ---

// A loopback port nothing listens on (bound for a moment, then let go): the client's TCP
// fallback is refused, and the pipe is the only way to the test's server.
int refused_port() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    int port = 0;
    if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    if (s != INVALID_SOCKET) closesocket(s);
    return port;
}

LiveSplitClient::Address no_server;

std::string connected_line(const PipeName& name) { return "Connected to LiveSplit at " + name.narrow; }

// --- The cases ---

// LiveSplit started after the client: neither the pipe nor the TCP server at first.
void started_late() {
    const PipeName name("late");
    const std::size_t mark = log_size();
    LiveSplitClient client(no_server, {.retry_ms = 1000, .repeat_ms = 200, .pipe = name.narrow});
    client.start();
    const std::string refusal =
        "Could not connect to LiveSplit server at " + client.address_str() + ", trying again in 1 second...";
    check(wait_for_line(mark, equals(refusal)) && !client.connected() && client.connection_text() == "not connected",
          "late: with no pipe and the server refused, the client says: " + refusal);

    PipeServer server(name.wide);
    const auto listening = Clock::now();
    HANDLE handle = server.next_connection();
    const auto took = Clock::now() - listening;
    check(handle != nullptr && took < FEW_SECONDS,
          "late: it connects to the pipe once it exists, after " + seconds(took));
    if (handle == nullptr) return;
    Connection connection(handle);
    connection.read_states(1);
    check(connection.first_is(State::play) && connection.whole(),
          "late: the server gets the play state at once: " + connection.describe());
    const bool said = wait_for_line(mark, equals(connected_line(name)));
    const std::string shown = client.connection_text();
    check(said && shown == "connected (pipe)",
          "late: the client says \"" + connected_line(name) + "\" and shows \"" + shown + "\"");
    check(count_lines(mark, starts_with("Could not open LiveSplit's pipe")) == 0,
          "late: a pipe that does not exist yet is no error of its own");
    client.stop();
}

// Changes, beats and a server that answers every line with a long one.
void changes_and_beats() {
    const PipeName name("beats");
    PipeServer server(name.wide);
    const std::size_t mark = log_size();
    LiveSplitClient client(no_server, {.retry_ms = 1000, .repeat_ms = 50, .pipe = name.narrow});
    client.start();
    HANDLE handle = server.next_connection();
    check(handle != nullptr, "beats: the client connects to the pipe");
    if (handle == nullptr) return;
    Connection connection(handle);
    // Lines as long as the pipe's buffer: a client that left them unread would make the server's
    // writes wait within two of them.
    connection.reply_to_every_line(std::string(4000, '0') + "\n");
    const bool first = connection.read_states(1);
    check(first && connection.first_is(State::play), "beats: the state on connecting: " + connection.describe());

    struct Step {
        bool loading;
        std::uint64_t seq;
        State state;
        std::size_t beats;  // whole states to read after the change's
    };
    const Step steps[] = {{true, 1, State::pause, 10}, {false, 2, State::play, 20}};
    for (const Step& step : steps) {
        const std::string what = "beats: set_loading(" + std::string(step.loading ? "true" : "false") + ", " +
                                 std::to_string(step.seq) + ")";
        const std::size_t before = connection.states().size();
        const auto changed = Clock::now();
        client.set_loading(step.loading, step.seq);
        const bool arrived =
            connection.read_until([&] { return connection.find(step.state, before) < connection.states().size(); });
        const auto took = Clock::now() - changed;
        check(arrived && took < FEW_SECONDS && wait_until([&] { return client.delivered(step.seq); }),
              what + ": " + state_name(step.state) + " arrives after " + seconds(took) + " and change " +
                  std::to_string(step.seq) + " counts as delivered");
        const std::size_t first = connection.find(step.state, before);
        connection.read_states(step.beats);
        const std::size_t end = connection.states().size();
        check(end >= first + 1 + step.beats && connection.all(step.state, first, end),
              what + ": " + std::to_string(end - first - 1) + " more states followed, every one " +
                  state_name(step.state));
    }
    check(connection.whole(), "beats: every read held whole states only: " + connection.describe());
    check(connection.replies() == connection.lines_read() && !connection.reply_failed(),
          "beats: the server wrote its reply to each of the " + std::to_string(connection.lines_read()) +
              " lines it read (" + std::to_string(connection.replies() * 4001) + " bytes), none held up");
    const auto lines = log_since(mark);
    check(client.connected() && client.connection_text() == "connected (pipe)" && server.untaken() == 0 &&
              lines.size() == 1 && lines[0] == connected_line(name),
          "beats: still on its first connection, and the client's only line is its connecting (" +
              std::to_string(lines.size()) + " lines)");
    client.stop();
}

// The server drops the client in the middle of a run, while another instance waits.
void closed_mid_run() {
    struct Row {
        const char* what;
        bool disconnect;  // DisconnectNamedPipe before the handle is closed
        int repeat_ms;
        bool change_while_away;  // set_loading(true, 3) once the client is seen disconnected
    };
    const Row rows[] = {
        {"dropped, back at a beat", true, 200, false},
        // No beat comes within the test, and the last write carried no change: the client stays
        // away until the change, which must bring it back at once.
        {"closed, back for a change", false, 60000, true},
    };
    int index = 0;
    for (const Row& row : rows) {
        const std::string what = std::string("closed: ") + row.what;
        const PipeName name("closed-" + std::to_string(index++));
        PipeServer server(name.wide);
        const std::size_t mark = log_size();
        LiveSplitClient client(no_server, {.retry_ms = 1000, .repeat_ms = row.repeat_ms, .pipe = name.narrow});
        client.start();
        HANDLE handle = server.next_connection();
        if (handle == nullptr) {
            check(false, what + ": the client connects to the pipe");
            continue;
        }
        {
            Connection first(handle);
            first.read_states(1);
            check(first.first_is(State::play), what + ": first connection: " + first.describe());
            first.close(row.disconnect);
        }
        const auto closed = Clock::now();
        if (row.change_while_away) {
            const bool noticed = wait_until([&] { return !client.connected(); });
            check(noticed && client.connection_text() == "not connected" && server.untaken() == 0,
                  what + ": the client notices the end after " + seconds(Clock::now() - closed) + " and stays away");
            client.set_loading(true, 3);
        }
        HANDLE again = server.next_connection();
        const auto took = Clock::now() - closed;
        check(again != nullptr && took < FEW_SECONDS,
              what + ": it connects again, " + seconds(took) + " after the end");
        if (again == nullptr) continue;
        Connection second(again);
        second.read_states(1);
        const State latest = row.change_while_away ? State::pause : State::play;
        check(second.first_is(latest) && second.whole(), what + ": the new connection begins with the latest state, " +
                                                             state_name(latest) + ": " + second.describe());
        if (row.change_while_away) {
            check(wait_until([&] { return client.delivered(3) && client.handled_through() >= 3; }),
                  what + ": change 3 counts as delivered");
        }
        const auto lines = log_since(mark);
        check(lines.size() == 2 && lines[0] == connected_line(name) && lines[1] == connected_line(name),
              what + ": the end is taken as LiveSplit leaving: no line but the two connections (" +
                  std::to_string(lines.size()) + " lines)");
        client.stop();
    }
}

// The pipe's only instance is held by another client when the client tries.
void busy() {
    const PipeName name("busy");
    HANDLE instance = make_instance(name.wide, 1);
    HANDLE other = CreateFileW(name.wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    check(instance != INVALID_HANDLE_VALUE && other != INVALID_HANDLE_VALUE,
          "busy: another client holds the pipe's only instance");
    if (instance == INVALID_HANDLE_VALUE || other == INVALID_HANDLE_VALUE) {
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
        if (instance != INVALID_HANDLE_VALUE) CloseHandle(instance);
        return;
    }
    const std::size_t mark = log_size();
    LiveSplitClient client(no_server, {.retry_ms = 500, .repeat_ms = 200, .pipe = name.narrow});
    client.start();
    const std::string opener = "Could not open LiveSplit's pipe " + name.narrow + " (";
    const std::string fallback = "; trying its server at " + client.address_str();
    std::string said;
    const bool refused = wait_for_line(mark, starts_with(opener), &said);
    check(refused && said.ends_with(fallback), "busy: the client says: " + said);

    // Its thread goes on: a change is handled (there is nowhere to deliver it), and the
    // attempts go on.
    const std::string refusal =
        "Could not connect to LiveSplit server at " + client.address_str() + ", trying again in 0.5 seconds...";
    client.set_loading(true, 1);
    const bool handled = wait_until([&] { return client.handled_through() >= 1; });
    const bool retried = wait_until([&] { return count_lines(mark, equals(refusal)) >= 3; });
    check(handled && retried && !client.connected() && !client.delivered(1),
          "busy: change 1 is handled but not delivered, and the attempts go on (" +
              std::to_string(count_lines(mark, equals(refusal))) + " lines: " + refusal + ")");
    check(count_lines(mark, starts_with(opener)) == 1, "busy: the taken pipe is reported once, not at every attempt");

    // The other client leaves; the server takes its instance back and listens on it again.
    CloseHandle(other);
    DisconnectNamedPipe(instance);
    Pending listen;
    DWORD error = 0;
    const auto released = Clock::now();
    const DWORD start = began(ConnectNamedPipe(instance, listen.start()));
    const long connected = listen.finish(instance, start, DEADLINE_MS, error);
    const auto took = Clock::now() - released;
    check(connected >= 0 && took < FEW_SECONDS, "busy: once the instance listens again, the client connects after " +
                                                    seconds(took) +
                                                    (connected < 0 ? " (error " + std::to_string(error) + ")" : ""));
    if (connected < 0) {
        client.stop();
        CloseHandle(instance);
        return;
    }
    Connection connection(instance);
    connection.read_states(1);
    check(connection.first_is(State::pause), "busy: the connection carries the latest state: " + connection.describe());
    check(wait_for_line(mark, equals(connected_line(name))) && client.connection_text() == "connected (pipe)" &&
              wait_until([&] { return client.delivered(1); }),
          "busy: the client says \"" + connected_line(name) + "\", and change 1 now counts as delivered");
    client.stop();
}

// stop() while connected over the pipe.
void stop_while_connected() {
    const PipeName name("stop");
    PipeServer server(name.wide);
    LiveSplitClient client(no_server, {.retry_ms = 1000, .repeat_ms = 200, .pipe = name.narrow});
    client.start();
    HANDLE handle = server.next_connection();
    if (handle == nullptr) {
        check(false, "stop: the client connects to the pipe");
        return;
    }
    Connection connection(handle);
    const bool first = connection.read_states(1);
    check(first && client.connection_text() == "connected (pipe)",
          "stop: connected over the pipe: " + connection.describe());

    const std::size_t mark = log_size();
    const auto stopping = Clock::now();
    auto stopped = std::async(std::launch::async, [&] { client.stop(); });
    if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        check(false, "stop: stop() still runs after 60 s");
        summary();
        std::_Exit(1);  // the hung thread cannot be joined
    }
    const auto took = Clock::now() - stopping;
    check(took < FEW_SECONDS && !client.connected() && client.connection_text() == "not connected",
          "stop: stop() returned after " + seconds(took));
    const bool ended = connection.read_to_end();
    check(ended &&
              (connection.end_error() == ERROR_BROKEN_PIPE || connection.end_error() == ERROR_PIPE_NOT_CONNECTED) &&
              connection.whole(),
          "stop: the server sees the client's end close: " + connection.describe());
    check(log_since(mark).empty(), "stop: the client says nothing on stopping");
}

}  // namespace

int main() {
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
        check(false, "Winsock starts");
        return summary();
    }
    no_server = {"127.0.0.1", refused_port()};
    check(no_server.second != 0, "a loopback port nothing listens on: " + std::to_string(no_server.second));
    started_late();
    changes_and_beats();
    closed_mid_run();
    busy();
    stop_while_connected();
    WSACleanup();
    return summary();
}

// Opening LiveSplit's named pipe against a real Win32 implementation (Wine): a pipe server made
// with LiveSplit's settings on a thread of its own (one instance waiting at a time, a new one
// after each connect), or a one-instance server kept busy, and the program's opener on an
// io_context. Prints one line per check and a summary; exits 1 when any check failed.
#include "vantor_igt/timer/win32/live_split_pipe.h"

#include "live_split_pipe_server.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using namespace vantor::testing;
using Clock = std::chrono::steady_clock;
using vantor::PipeOpen;

const char* result_name(PipeOpen r) {
    switch (r) {
    case PipeOpen::opened:
        return "opened";
    case PipeOpen::not_running:
        return "not_running";
    case PipeOpen::failed:
        return "failed";
    }
    return "?";
}

std::string seconds_since(Clock::time_point start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

// Runs `io` until `done` or DEADLINE_MS passed.
template <class Done>
bool run_until(asio::io_context& io, Done done) {
    io.restart();
    const auto deadline = Clock::now() + std::chrono::milliseconds(DEADLINE_MS);
    while (!done() && Clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(100));
    return done();
}

struct Read {
    bool done = false;
    boost::system::error_code ec;
    std::size_t size = 0;
};

void start_read(asio::windows::stream_handle& pipe, char* buffer, std::size_t size, Read& read) {
    read = Read{};
    pipe.async_read_some(asio::buffer(buffer, size), [&read](const boost::system::error_code& ec, std::size_t n) {
        read.done = true;
        read.ec = ec;
        read.size = n;
    });
}

std::string describe(const boost::system::error_code& ec) {
    return ec.message() + " (" + std::to_string(ec.value()) + ")";
}

// The opener on a thread of its own, so that a hang is reported rather than waited out.
struct TimedOpen {
    PipeOpen result = PipeOpen::failed;
    std::string error;
    std::chrono::duration<double> took{};
};

TimedOpen open_with_limit(asio::windows::stream_handle& pipe, const std::wstring& name, unsigned busy_wait_ms,
                          std::chrono::seconds limit, const std::string& what) {
    TimedOpen out;
    auto opening = std::async(std::launch::async, [&] {
        const auto start = Clock::now();
        out.result = vantor::open_live_split_pipe(pipe, out.error, name.c_str(), busy_wait_ms);
        out.took = Clock::now() - start;
    });
    if (opening.wait_for(limit) != std::future_status::ready) {
        check(false, what + ": the opener still runs after " + std::to_string(limit.count()) + " s");
        summary();
        std::_Exit(1);  // the hung thread cannot be joined
    }
    opening.get();
    return out;
}

void nothing_listening() {
    asio::io_context io;
    asio::windows::stream_handle pipe(io);
    std::string error = "left from before";
    const auto start = Clock::now();
    // A busy wait as long as this one would show: no pipe of the name is never waited for.
    const PipeOpen r = vantor::open_live_split_pipe(pipe, error, PipeName("absent").wide.c_str(), 60000);
    const auto took = Clock::now() - start;
    check(r == PipeOpen::not_running && error.empty() && !pipe.is_open(),
          std::string("nothing listening: ") + result_name(r) + (error.empty() ? "" : " (" + error + ")"));
    check(took < std::chrono::seconds(30), "nothing listening: answered without waiting, in " + seconds_since(start));
}

void commands_and_replies() {
    const std::wstring name = PipeName("talk").wide;
    PipeServer server(name);
    check(server.listening(), "talk: the test's server listens");
    asio::io_context io;
    asio::windows::stream_handle pipe(io);
    std::string error;
    const PipeOpen r = vantor::open_live_split_pipe(pipe, error, name.c_str());
    check(r == PipeOpen::opened && pipe.is_open(), std::string("talk: ") + result_name(r) + " " + error);
    if (r != PipeOpen::opened) return;
    HANDLE connection = server.next_connection();
    check(connection != nullptr, "talk: the server sees the client");
    if (connection == nullptr) return;

    DWORD flags = 0, state = 0;
    GetHandleInformation(pipe.native_handle(), &flags);
    GetNamedPipeHandleStateW(pipe.native_handle(), &state, nullptr, nullptr, nullptr, nullptr, 0);
    check((flags & HANDLE_FLAG_INHERIT) == 0 && (state & PIPE_READMODE_MESSAGE) == 0,
          "talk: the handle is not inherited and reads bytes (flags " + std::to_string(flags) + ", state " +
              std::to_string(state) + ")");

    for (const std::string command : {"pausegametime\r\n", "unpausegametime\r\naddloadingtimes 0\r\n"}) {
        boost::system::error_code ec;
        asio::write(pipe, asio::buffer(command), ec);
        const std::string arrived = server_read(connection, command.size());
        check(!ec && arrived == command,
              "talk: the server reads what was written, whole: " + std::to_string(arrived.size()) + " of " +
                  std::to_string(command.size()) + " bytes" + (ec ? ", " + describe(ec) : ""));
    }

    const std::string reply = "00:01:02.50\n";
    check(server_write(connection, reply), "talk: the server writes a reply line");
    std::string line;
    char buffer[64];
    Read read;
    for (;;) {
        start_read(pipe, buffer, sizeof buffer, read);
        if (!run_until(io, [&] { return read.done; }) || read.ec) break;
        line.append(buffer, read.size);
        if (line.find('\n') != std::string::npos) break;
    }
    check(line == reply, "talk: async_read_some reads the reply line (" + std::to_string(line.size()) + " bytes" +
                             (read.ec ? ", " + describe(read.ec) : "") + ")");

    // Opening again drops the connection the stream held: a read pending on it ends aborted,
    // which is not taken for LiveSplit leaving.
    start_read(pipe, buffer, sizeof buffer, read);
    const PipeOpen again = vantor::open_live_split_pipe(pipe, error, name.c_str());
    const bool ended = run_until(io, [&] { return read.done; });
    check(again == PipeOpen::opened && ended && read.ec == asio::error::operation_aborted &&
              !vantor::pipe_closed(read.ec),
          std::string("talk: opened again, ") + result_name(again) + "; the old read ends with " + describe(read.ec));
    CloseHandle(connection);
    if (HANDLE second = server.next_connection()) CloseHandle(second);
}

// Every instance taken: a server of one instance, which a first client holds.
void busy() {
    const std::wstring name = PipeName("busy").wide;
    HANDLE server = make_instance(name, 1);
    HANDLE first = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE probe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD probe_error = GetLastError();
    check(server != INVALID_HANDLE_VALUE && first != INVALID_HANDLE_VALUE && probe == INVALID_HANDLE_VALUE &&
              probe_error == ERROR_PIPE_BUSY,
          "busy: a one-instance server held by a first client turns a second away (error " +
              std::to_string(probe_error) + ")");
    if (server == INVALID_HANDLE_VALUE || first == INVALID_HANDLE_VALUE || probe != INVALID_HANDLE_VALUE) return;

    asio::io_context io;
    asio::windows::stream_handle pipe(io);
    constexpr unsigned SHORT_WAIT_MS = 300;
    TimedOpen held = open_with_limit(pipe, name, SHORT_WAIT_MS, std::chrono::seconds(60), "busy, never freed");
    // WaitNamedPipeW's timer may end a tick early; most of the wait must have passed.
    check(held.result == PipeOpen::failed && !held.error.empty() && held.took.count() >= 0.25,
          std::string("busy, never freed: ") + result_name(held.result) + " after " +
              std::to_string(held.took.count()) + " s: " + held.error);

    // The first client leaves; the server takes its instance back and listens on it again.
    std::atomic<bool> released{false};
    Pending listen;
    DWORD listen_began = ERROR_INVALID_HANDLE;
    std::thread releaser([&] {
        Sleep(500);  // most likely the opener waits by now; were it later, it would find the instance free
        released = true;
        CloseHandle(first);
        DisconnectNamedPipe(server);
        listen_began = began(ConnectNamedPipe(server, listen.start()));
        if (listen_began != ERROR_IO_PENDING && listen_began != ERROR_PIPE_CONNECTED) {
            std::printf("       (ConnectNamedPipe after the release failed, error %lu)\n", listen_began);
        }
    });
    constexpr unsigned LONG_WAIT_MS = 30000;
    TimedOpen freed = open_with_limit(pipe, name, LONG_WAIT_MS, std::chrono::seconds(120), "busy, then freed");
    const bool after_release = released.load();
    releaser.join();
    check(freed.result == PipeOpen::opened && after_release,
          std::string("busy, then freed: ") + result_name(freed.result) + " " + freed.error +
              (after_release ? "" : " before the instance was freed"));
    // Woken when the instance was freed (half a second in), not at the end of its 30 s wait.
    check(freed.took < std::chrono::seconds(20),
          "busy, then freed: the wait ended with the release, after " + std::to_string(freed.took.count()) + " s");
    pipe.close();
    DWORD listen_error = 0;
    listen.finish(server, listen_began, 0, listen_error);
    CloseHandle(server);
}

// LiveSplit quits, or drops this client, in the middle of a run.
void closed_mid_run() {
    struct Row {
        const char* what;
        bool disconnect;  // DisconnectNamedPipe before the handle is closed
    };
    const Row rows[] = {{"server disconnects the client", true}, {"server closes its end", false}};
    const std::wstring name = PipeName("closed").wide;
    PipeServer server(name);
    asio::io_context io;
    asio::windows::stream_handle pipe(io);  // reopened for each row: the last row's broken end is closed first
    for (const Row& row : rows) {
        const std::string what = std::string("closed: ") + row.what;
        std::string error;
        const PipeOpen r = vantor::open_live_split_pipe(pipe, error, name.c_str());
        HANDLE connection = r == PipeOpen::opened ? server.next_connection() : nullptr;
        check(r == PipeOpen::opened && connection != nullptr, what + ": " + result_name(r) + " " + error);
        if (connection == nullptr) continue;

        char buffer[64];
        Read read;
        start_read(pipe, buffer, sizeof buffer, read);
        io.restart();
        io.poll();
        const bool pending = !read.done;
        if (row.disconnect) DisconnectNamedPipe(connection);
        CloseHandle(connection);
        const bool ended = run_until(io, [&] { return read.done; });
        check(pending && ended && vantor::pipe_closed(read.ec),
              what + ": the pending read ends with " + describe(read.ec));

        boost::system::error_code write_ec;
        asio::write(pipe, asio::buffer(std::string("pausegametime\r\n")), write_ec);
        check(vantor::pipe_closed(write_ec), what + ": a later write fails with " + describe(write_ec));
    }
}

void started_late() {
    const std::wstring name = PipeName("late").wide;
    asio::io_context io;
    asio::windows::stream_handle pipe(io);
    std::string error;
    const PipeOpen before = vantor::open_live_split_pipe(pipe, error, name.c_str());
    check(before == PipeOpen::not_running, std::string("late: before the server, ") + result_name(before));
    PipeServer server(name);
    const PipeOpen after = vantor::open_live_split_pipe(pipe, error, name.c_str());
    HANDLE connection = after == PipeOpen::opened ? server.next_connection() : nullptr;
    check(after == PipeOpen::opened && connection != nullptr,
          std::string("late: once it runs, ") + result_name(after) + " " + error);
    if (connection != nullptr) CloseHandle(connection);
}

// Something other than a missing or busy pipe: a server that only reads refuses a client that
// would read too, and the opener says why in the system's words.
void refused() {
    const std::wstring name = PipeName("inbound").wide;
    HANDLE server =
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    asio::io_context io;
    asio::windows::stream_handle pipe(io);
    std::string error;
    const PipeOpen r = vantor::open_live_split_pipe(pipe, error, name.c_str());
    check(server != INVALID_HANDLE_VALUE && r == PipeOpen::failed && error.find("(error ") != std::string::npos &&
              error.find("(error ") > 0,
          std::string("refused: ") + result_name(r) + ": " + error);
    CloseHandle(server);
}

}  // namespace

int main() {
    nothing_listening();
    commands_and_replies();
    busy();
    closed_mid_run();
    started_late();
    refused();
    return summary();
}

// LiveSplit's named pipe on Windows, opened as an Asio stream on the caller's io_context.
// LiveSplit keeps the pipe whenever it runs and takes on it the command lines of its TCP server;
// one instance waits for a client at a time, a new one after each connect.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility>; g++ 12 in C++20 needs it first.
#include <utility>

#include "vantor_igt/timer/live_split_stream.h"

#include <boost/asio/windows/stream_handle.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <string>

namespace vantor {

// LiveSplit keeps this pipe whenever it runs.
inline constexpr const char* LIVESPLIT_PIPE_NAME = "\\\\.\\pipe\\LiveSplit";

enum class PipeOpen {
    opened,       // `pipe` holds a connection to the pipe
    not_running,  // no pipe of that name: LiveSplit is not running
    failed,       // anything else; the reason is in `error`
};

// Cancels and closes whatever `pipe` held, then connects to the pipe `name` for reading and writing, in byte
// mode, overlapped (so that `pipe` can use the io_context's completion port), and kept out of
// child processes. While every instance of the pipe is taken by other clients it waits for
// one with WaitNamedPipeW, up to `busy_wait_ms` each time and at most twice: it blocks the calling
// thread that long, which LiveSplit (a new instance right after each connect) never makes it do
// for more than moments. `error` is emptied, or set to one short readable reason on `failed`.
PipeOpen open_live_split_pipe(boost::asio::windows::stream_handle& pipe, std::string& error, const wchar_t* name,
                              unsigned busy_wait_ms = 1000);

// Whether an error of a read or write on the pipe means that LiveSplit closed its end (quit, or
// dropped this client). Not so for operation_aborted, the program's own cancel(). The program
// closes its end with cancel() first: a read still pending when the handle closes ends with
// ERROR_BROKEN_PIPE (so on Wine), which no error code tells apart from LiveSplit leaving.
bool pipe_closed(const boost::system::error_code& ec);

// LiveSplit's pipe `name` as a transport of the LiveSplit link. An attempt that finds no pipe
// passes on to the next way without a line; one that fails otherwise says why once for each
// reason, naming `address`, the server tried next.
std::unique_ptr<LiveSplitTransport> live_split_pipe_transport(std::string name, std::string address);

}  // namespace vantor

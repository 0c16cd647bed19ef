// What carries the LiveSplit link's bytes: a connection to LiveSplit's TCP server or, on Windows,
// to its named pipe. The link (live_split_client.cpp) keeps the beat, the state and the
// reconnection; a stream only moves bytes and says how its connection ended. Each transport is
// in a backend folder of its own: tcp/ for every system, win32/ for the pipe; the system's
// <backend>/live_split_transports_<backend>.cpp says which the link tries, in order.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility>; g++ 12 in C++20 needs it first.
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// One connection, used on the link's thread alone.
class LiveSplitStream {
public:
    using ReadHandler = std::function<void(const boost::system::error_code&, std::size_t)>;

    virtual ~LiveSplitStream() = default;

    // Reads what LiveSplit sends; `handler` gets the error when the connection ends or fails
    // (operation_aborted once the stream is closed).
    virtual void async_read_some(boost::asio::mutable_buffer buffer, ReadHandler handler) = 0;
    // One write of all of `bytes`, never waiting for a server that stopped reading; what went.
    virtual std::size_t write(std::string_view bytes, boost::system::error_code& ec) = 0;
    // Whether an error of a read or write means LiveSplit went away (closed, reset): the link
    // starts again without a line.
    virtual bool went_away(const boost::system::error_code& ec) const = 0;
    // Whether LiveSplit has already closed the connection though the pending read has not said
    // so yet: a write now would be lost without an error.
    virtual bool closed_by_server() = 0;
    // Whether it is LiveSplit's named pipe: the status window says "connected (pipe)".
    virtual bool named_pipe() const = 0;
    virtual void close() = 0;
};

// One way to reach LiveSplit.
class LiveSplitTransport {
public:
    virtual ~LiveSplitTransport() = default;

    // One attempt. The stream once connected, with the line that says so; otherwise none and
    // `error` says why, to be said by the link and retried; or none and no error: this way is
    // not there now (it has said so, when it must), and the next one is tried.
    virtual std::unique_ptr<LiveSplitStream> open(boost::asio::io_context& io, std::string& connected_line,
                                                  boost::system::error_code& error) = 0;
};

// The ways the link tries at each attempt, in order, on this system: LiveSplit's named pipe
// `pipe` first where there is one (Windows, and `pipe` not empty), then its TCP server at
// `host`:`port`. `address` is how the log lines name the server.
std::vector<std::unique_ptr<LiveSplitTransport>> live_split_transports(const std::string& host, int port,
                                                                       const std::string& address,
                                                                       const std::string& pipe);

}  // namespace vantor

#include "vantor_igt/timer/tcp/live_split_tcp.h"

#include "vantor_igt/platform/listen_socket.h"

#include <boost/asio/ip/tcp.hpp>

namespace vantor {

namespace {

namespace net = boost::asio;
using boost::system::error_code;
using net::ip::tcp;

// Ways in which a server that went away shows: closed (end of stream, broken pipe), reset, or
// aborted (Windows). Each means: start again on a fresh socket, without a line.
bool server_went_away(const error_code& ec) {
    return ec == net::error::eof || ec == net::error::connection_aborted || ec == net::error::broken_pipe ||
           ec == net::error::connection_reset;
}

class TcpStream final : public LiveSplitStream {
public:
    explicit TcpStream(tcp::socket socket) : socket_(std::move(socket)) {}

    void async_read_some(net::mutable_buffer buffer, ReadHandler handler) override {
        socket_.async_read_some(buffer, std::move(handler));
    }
    std::size_t write(std::string_view bytes, error_code& ec) override {
        // Asio passes MSG_NOSIGNAL (SO_NOSIGPIPE on macOS), so a vanished server gives an error
        // here rather than a SIGPIPE that would end the process.
        return socket_.send(net::buffer(bytes.data(), bytes.size()), 0, ec);
    }
    bool went_away(const error_code& ec) const override { return server_went_away(ec); }
    bool closed_by_server() override {
        char byte = 0;
        error_code ec;
        socket_.receive(net::buffer(&byte, 1), net::socket_base::message_peek, ec);
        return ec == net::error::eof || server_went_away(ec);
    }
    bool named_pipe() const override { return false; }
    void close() override {
        error_code ignored;
        socket_.close(ignored);
    }

private:
    tcp::socket socket_;
};

class TcpTransport final : public LiveSplitTransport {
public:
    TcpTransport(std::string host, int port, std::string address)
        : host_(std::move(host)), port_(port), address_(std::move(address)) {}

    // A fresh socket each attempt: not every platform lets a socket connect again after a
    // failed attempt (BSD and macOS do not).
    std::unique_ptr<LiveSplitStream> open(net::io_context& io, std::string& connected_line, error_code& ec) override {
        tcp::socket socket(io);
        tcp::resolver resolver(io);
        const auto endpoints = resolver.resolve(tcp::v4(), host_, std::to_string(port_), ec);
        if (!ec && endpoints.empty()) ec = net::error::host_not_found;
        if (!ec) socket.open(tcp::v4(), ec);
        if (!ec) keep_from_child_processes(static_cast<std::uintptr_t>(socket.native_handle()));
        // A local server accepts or refuses at once.
        if (!ec) socket.connect(endpoints.begin()->endpoint(), ec);
        // A send to a server that stopped reading must never wait: it returns at once and says so.
        if (!ec) socket.non_blocking(true, ec);
        if (ec) {
            error_code ignored;
            socket.close(ignored);
            return nullptr;
        }
        connected_line = "Connected to LiveSplit server at " + address_;
        return std::make_unique<TcpStream>(std::move(socket));
    }

private:
    const std::string host_;
    const int port_;
    const std::string address_;
};

}  // namespace

std::unique_ptr<LiveSplitTransport> live_split_tcp(std::string host, int port, std::string address) {
    return std::make_unique<TcpTransport>(std::move(host), port, std::move(address));
}

}  // namespace vantor

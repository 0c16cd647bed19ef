#include "vantor_igt/live_split_client.h"

#include "vantor_core/utils.h"

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#if defined(__SANITIZE_THREAD__) && !defined(__clang__) && __GNUC__ >= 12
// asio's handler recycling uses a fence that ThreadSanitizer cannot model; only blocking calls
// are made here, which never reach it.
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <asio.hpp>

#include <thread>

namespace vantor {

using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto RETRY_AFTER = 1s;
constexpr auto PASS_INTERVAL = 10ms;
constexpr std::string_view PAUSE_COMMAND = "pausegametime\r\n";
constexpr std::string_view UNPAUSE_COMMAND = "unpausegametime\r\n";

// A server that went away shows as an aborted connection on Windows, and as a broken pipe or
// a reset connection on Linux and macOS; each means: start again on a fresh socket.
bool server_went_away(const std::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::broken_pipe ||
           ec == asio::error::connection_reset;
}

}  // namespace

struct LiveSplitClient::Network {
    asio::io_context io;
};

struct LiveSplitClient::Socket {
    explicit Socket(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
};

LiveSplitClient::LiveSplitClient(Address address)
    : address_(std::move(address)),
      address_str_(address_.first + ":" + std::to_string(address_.second)),
      network_(std::make_unique<Network>()) {}

LiveSplitClient::~LiveSplitClient() = default;

std::shared_ptr<LiveSplitClient::Socket> LiveSplitClient::make_socket() {
    auto fresh = std::make_shared<Socket>(network_->io);
    // A socket that cannot be opened now is opened by the next connection attempt, which
    // reports the failure then.
    std::error_code ignored;
    fresh->socket.open(tcp::v4(), ignored);
    return fresh;
}

void LiveSplitClient::connect() {
    const std::shared_ptr<Socket> sock = s_.load();
    std::error_code ec;
    tcp::resolver resolver(network_->io);
    const auto endpoints =
        resolver.resolve(tcp::v4(), address_.first, std::to_string(address_.second), ec);
    if (!ec && endpoints.empty()) ec = asio::error::host_not_found;
    if (!ec) sock->socket.connect(endpoints.begin()->endpoint(), ec);

    if (!ec) {
        log_line("Connected to LiveSplit server at " + address_str_);
        connected_.store(true);
        return;
    }
    if (ec == asio::error::connection_refused) {
        log_line("Could not connect to LiveSplit server at " + address_str_ +
                 ", trying again in 1 second...");
    } else {
        log_line("Could not connect to LiveSplit server at " + address_str_ + " (" +
                 ec.message() + "), trying again in 1 second...");
    }
    // Not every platform lets a socket connect again after a failed attempt (BSD and macOS do
    // not), so the next attempt starts on a fresh one. Nobody sends while disconnected: the
    // socket is this thread's alone until the flag goes true.
    s_.store(make_socket());
    connected_.store(false);
    connection_failed_at_.store(Clock::now());
}

void LiveSplitClient::run() {
    State expected = State::made;
    if (!state_.compare_exchange_strong(expected, State::running)) return;  // stopped already
    s_.store(make_socket());
    connect();
    while (state_.load() == State::running) {
        if (!connected_.load() && Clock::now() - connection_failed_at_.load() > RETRY_AFTER) {
            connect();
        }
        std::this_thread::sleep_for(PASS_INTERVAL);
    }
}

void LiveSplitClient::connection_lost() {
    // The flag last: once the LiveSplit thread sees it false, it connects whatever socket it
    // finds, which must be the fresh one, and waits out the second from this failure, not from
    // an older one.
    s_.store(make_socket());
    connection_failed_at_.store(Clock::now());
    connected_.store(false);
}

void LiveSplitClient::_send(std::string_view message) {
    if (!connected_.load()) return;
    const std::shared_ptr<Socket> sock = s_.load();
    std::error_code ec;
    // One send; asio passes MSG_NOSIGNAL (SO_NOSIGPIPE on macOS), so a vanished server gives
    // an error here rather than a SIGPIPE that would end the process.
    sock->socket.send(asio::buffer(message.data(), message.size()), 0, ec);
    if (!ec) return;
    if (!server_went_away(ec)) {
        log_line("Could not send to LiveSplit server at " + address_str_ + " (" + ec.message() +
                 "), connecting again in 1 second...");
    }
    std::error_code ignored;
    sock->socket.close(ignored);
    connection_lost();
}

void LiveSplitClient::pause() { _send(PAUSE_COMMAND); }

void LiveSplitClient::unpause() { _send(UNPAUSE_COMMAND); }

void LiveSplitClient::stop() { state_.store(State::stopped); }

}  // namespace vantor

#include "vantor_igt/live_split_client.h"

#include "vantor_core/utils.h"

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#if defined(__SANITIZE_THREAD__) && !defined(__clang__) && __GNUC__ >= 12
// asio's handler recycling uses a fence that ThreadSanitizer cannot model; only blocking and
// non-blocking synchronous calls are made here, which never reach it.
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <asio.hpp>

#include <chrono>

namespace vantor {

using asio::ip::tcp;

namespace {

constexpr std::string_view PAUSE_COMMAND = "pausegametime\r\n";
constexpr std::string_view UNPAUSE_COMMAND = "unpausegametime\r\n";

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

LiveSplitClient::Options with_defaults(LiveSplitClient::Options options) {
    if (!options.clock) options.clock = monotonic_seconds;
    return options;
}

// Ways in which a server that went away shows: closed (end of stream, broken pipe), reset, or
// aborted (Windows). Each means: start again on a fresh socket, without a line.
bool server_went_away(const std::error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::connection_aborted || ec == asio::error::broken_pipe ||
           ec == asio::error::connection_reset;
}

}  // namespace

struct LiveSplitClient::Socket {
    asio::io_context io;
    tcp::socket socket{io};
};

LiveSplitClient::LiveSplitClient(Address address, Options options)
    : address_(std::move(address)),
      address_str_(address_.first + ":" + std::to_string(address_.second)),
      options_(with_defaults(std::move(options))) {}

LiveSplitClient::~LiveSplitClient() = default;

void LiveSplitClient::set_loading(bool loading, std::uint64_t seq) {
    wanted_.store(pack(loading, seq));
    {
        const std::lock_guard lock(wake_mutex_);
        woken_ = true;
    }
    wake_.notify_one();
}

void LiveSplitClient::stop() {
    state_.store(State::stopped);
    {
        const std::lock_guard lock(wake_mutex_);
        woken_ = true;
    }
    wake_.notify_one();
}

void LiveSplitClient::run() {
    State expected = State::made;
    if (!state_.compare_exchange_strong(expected, State::running)) return;  // stopped already
    connect();
    std::unique_lock lock(wake_mutex_);
    while (state_.load() == State::running) {
        lock.unlock();
        pass();
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(options_.pass_ms), [this] { return woken_; });
        woken_ = false;
    }
    lock.unlock();
    if (socket_) {
        std::error_code ignored;
        socket_->socket.close(ignored);
    }
    connected_.store(false);
}

void LiveSplitClient::pass() {
    if (!connected_.load()) {
        // Changes that come while disconnected are passed by; the next connection carries the
        // state of its moment.
        record_.handled(wanted_.load() >> 1);
        if (options_.clock() - connection_failed_at_ > options_.retry_ms / 1000.0) connect();
        return;
    }
    if (!still_there()) {
        connection_lost();
        record_.handled(wanted_.load() >> 1);
        return;
    }
    const std::uint64_t wanted = wanted_.load();
    if ((wanted >> 1) != sent_seq_) send_state(wanted);
}

void LiveSplitClient::connect() {
    socket_ = std::make_unique<Socket>();
    std::error_code ec;
    tcp::resolver resolver(socket_->io);
    const auto endpoints = resolver.resolve(tcp::v4(), address_.first, std::to_string(address_.second), ec);
    if (!ec && endpoints.empty()) ec = asio::error::host_not_found;
    if (!ec) socket_->socket.connect(endpoints.begin()->endpoint(), ec);
    // Watching the connection must never wait, and neither may a send to a server that stopped
    // reading: both return at once and report what they found.
    if (!ec) socket_->socket.non_blocking(true, ec);

    if (!ec) {
        log_line("Connected to LiveSplit server at " + address_str_);
        connected_.store(true);
        send_state(wanted_.load());
        return;
    }
    // Not every platform lets a socket connect again after a failed attempt (BSD and macOS do
    // not), so each attempt starts on a fresh socket. The second is counted from the attempt,
    // not from its line.
    socket_.reset();
    connected_.store(false);
    connection_failed_at_ = options_.clock();
    if (ec == asio::error::connection_refused) {
        log_line("Could not connect to LiveSplit server at " + address_str_ + ", trying again in 1 second...");
    } else {
        log_line("Could not connect to LiveSplit server at " + address_str_ + " (" + ec.message() +
                 "), trying again in 1 second...");
    }
}

bool LiveSplitClient::still_there() {
    // The server sends nothing unasked; whatever it does send is read and dropped, so that only
    // an end of stream or an error remains to be seen.
    char buffer[256];
    for (int reads = 0; reads < 16; ++reads) {
        std::error_code ec;
        socket_->socket.receive(asio::buffer(buffer), 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
        if (ec) {
            if (!server_went_away(ec)) {
                log_line("Lost the connection to LiveSplit server at " + address_str_ + " (" + ec.message() +
                         "), connecting again in 1 second...");
            }
            return false;
        }
    }
    return true;
}

bool LiveSplitClient::send_state(std::uint64_t wanted) {
    const std::uint64_t seq = wanted >> 1;
    if (!send((wanted & 1) != 0 ? PAUSE_COMMAND : UNPAUSE_COMMAND)) {
        connection_lost();
        record_.handled(seq);
        return false;
    }
    sent_seq_ = seq;
    record_.mark_delivered(seq);
    record_.handled(seq);
    return true;
}

bool LiveSplitClient::send(std::string_view message) {
    std::error_code ec;
    // One send; asio passes MSG_NOSIGNAL (SO_NOSIGPIPE on macOS), so a vanished server gives an
    // error here rather than a SIGPIPE that would end the process.
    const std::size_t sent = socket_->socket.send(asio::buffer(message.data(), message.size()), 0, ec);
    if (!ec && sent == message.size()) return true;
    if (!ec || ec == asio::error::would_block || ec == asio::error::try_again) {
        // A few bytes are all a local server ever has to take; one that takes none is stuck.
        log_line("LiveSplit server at " + address_str_ + " does not take commands, connecting again in 1 second...");
    } else if (!server_went_away(ec)) {
        log_line("Could not send to LiveSplit server at " + address_str_ + " (" + ec.message() +
                 "), connecting again in 1 second...");
    }
    return false;
}

void LiveSplitClient::connection_lost() {
    std::error_code ignored;
    socket_->socket.close(ignored);
    socket_.reset();
    // The second is counted from the loss, which the flag then shows.
    connection_failed_at_ = options_.clock();
    connected_.store(false);
}

}  // namespace vantor

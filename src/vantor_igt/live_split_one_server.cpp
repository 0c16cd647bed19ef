#include "vantor_igt/live_split_one_server.h"

#include "vantor_core/json_text.h"
#include "vantor_core/utils.h"

#include "vantor_igt/link_thread.h"
#include "vantor_igt/platform/listen_socket.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <set>

namespace vantor {

std::string live_split_one_command(bool loading) {
    Json command;
    command["command"] = loading ? "pauseGameTime" : "resumeGameTime";
    return to_json_line(command);
}

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// A client that opens a socket and never completes the WebSocket handshake (or the closing one)
// is let go after this; a few such at once are all that is waited for.
constexpr auto HANDSHAKE_TIMEOUT = std::chrono::seconds(5);
constexpr int MAX_HANDSHAKES = 8;
// After a failed accept (out of descriptors, say), so that a lasting failure does not spin.
constexpr auto ACCEPT_RETRY_DELAY = std::chrono::milliseconds(100);

// Errors LiveSplit One gives in the normal course of a run (a load before the attempt starts,
// the state sent on connecting that the timer already has): not worth a line each.
const std::set<std::string> ROUTINE_ERRORS = {"NoRunInProgress", "GameTimeAlreadyPaused", "GameTimeNotPaused"};

enum class MessageKind { reply, event, not_json, unexpected };

struct Message {
    MessageKind kind = MessageKind::unexpected;
    std::string error_code;  // a reply's error code; empty for success
};

// An error code as a log line shows it: LiveSplit One's codes are plain words; anything else
// is cut down so that a line stays one short line.
std::string printable(const std::string& code) {
    std::string shown;
    for (const char c : code.substr(0, 64)) shown += (c >= 0x21 && c <= 0x7e) ? c : '?';
    return shown;
}

Message classify(const std::string& text) {
    const Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) return {MessageKind::not_json, {}};
    if (!message.is_object()) return {MessageKind::unexpected, {}};
    if (message.contains("event") && message.size() == 1) return {MessageKind::event, {}};
    if (message.contains("success") && message.size() == 1) return {MessageKind::reply, {}};
    if (message.contains("error") && message.size() == 1) {
        const Json& error = message["error"];
        std::string code = "unknown";
        if (error.is_object() && error.contains("code") && error["code"].is_string()) {
            code = error["code"].get<std::string>();
        }
        return {MessageKind::reply, code};
    }
    return {MessageKind::unexpected, {}};
}

// One timer's connection. Its handlers hold it alive until they have run; the server acts on
// them only while it is the current one.
struct Connection {
    explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}

    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer incoming;
    // The front is being written: Beast allows one write at a time. Bounded by max_unanswered,
    // as every command in it is also unanswered.
    std::deque<std::string> outgoing;
};

}  // namespace

// Every member below the atomics is used only on the link's thread (start() opens the acceptor
// before that thread first runs, and posts the first accept).
class LiveSplitOneServer::Impl {
public:
    explicit Impl(LiveSplitOneOptions options)
        : options_(options),
          thread_("LiveSplit One link"),
          acceptor_(thread_.io()),
          accept_timer_(thread_.io()),
          reply_timer_(thread_.io()) {}

    ~Impl() { stop(); }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Closes the sockets on the link's thread and ends it; what is still queued is dropped.
    void stop() {
        thread_.stop([this] {
            error_code ignored;
            acceptor_.close(ignored);
            drop();
        });
    }

    // Caller's thread, once.
    bool start() {
        if (thread_.stopping()) return false;
        const tcp::endpoint endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(options_.port));
        error_code ec;
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) keep_from_child_processes(static_cast<std::uintptr_t>(acceptor_.native_handle()));
        if (!ec && listener_reuses_address()) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            log_line("Cannot listen for LiveSplit One on 127.0.0.1:" + std::to_string(options_.port) + ": " +
                     ec.message());
            error_code ignored;
            acceptor_.close(ignored);
            return false;
        }
        port_.store(acceptor_.local_endpoint().port());
        log_line("Waiting for LiveSplit One at ws://127.0.0.1:" + std::to_string(port_.load()));
        // A handler that threw leaves the connection in doubt: it is dropped, the server goes on.
        thread_.start([this] { drop(); });
        thread_.post([this] { accept_next(); });
        return true;
    }

    int port() const { return port_.load(); }

    // Any thread: the link's queue keeps the changes in order.
    void post_change(bool loading, std::uint64_t seq) {
        thread_.post([this, loading, seq] { change(loading, seq); });
    }

    std::atomic<bool> connected{false};
    DeliveryRecord record_;

private:
    // In the order the changes were made.
    void change(bool loading, std::uint64_t seq) {
        loading_ = loading;
        current_seq_ = seq;
        if (current_ != nullptr) send_state();
        record_.handled(seq);
    }

    void accept_next() {
        acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
            if (thread_.stopping()) return;
            if (ec) {
                accept_timer_.expires_after(ACCEPT_RETRY_DELAY);
                accept_timer_.async_wait([this](error_code wait_ec) {
                    if (!wait_ec && !thread_.stopping()) accept_next();
                });
                return;
            }
            keep_from_child_processes(static_cast<std::uintptr_t>(socket.native_handle()));
            if (handshakes_ < MAX_HANDSHAKES) handshake(std::make_shared<Connection>(std::move(socket)));
            accept_next();
        });
    }

    // The timer becomes the current one once its handshake is done, as before that it is not
    // yet a WebSocket client at all.
    void handshake(const std::shared_ptr<Connection>& conn) {
        ++handshakes_;
        conn->ws.set_option(websocket::stream_base::timeout{HANDSHAKE_TIMEOUT, websocket::stream_base::none(), false});
        conn->ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(beast::http::field::server, "Vantor"); }));
        conn->ws.read_message_max(static_cast<std::uint64_t>(options_.max_message_bytes));
        conn->ws.async_accept([this, conn](error_code ec) {
            --handshakes_;
            if (ec || thread_.stopping()) return;
            adopt(conn);
        });
    }

    void adopt(const std::shared_ptr<Connection>& conn) {
        const bool replacing = current_ != nullptr;
        drop();
        current_ = conn;
        connected.store(true);
        log_line(replacing ? "LiveSplit One connected; it replaces the previous connection" : "LiveSplit One connected");
        read_next(conn);
        send_state();
    }

    // A read is always pending, so that a lost connection is noticed at once.
    void read_next(const std::shared_ptr<Connection>& conn) {
        conn->ws.async_read(conn->incoming, [this, conn](error_code ec, std::size_t) {
            if (conn != current_) return;
            if (ec == websocket::error::message_too_big) {
                close_with("LiveSplit One sent a message over " + std::to_string(options_.max_message_bytes) +
                           " bytes; closing the connection");
                return;
            }
            if (ec) {
                close_with("LiveSplit One disconnected");
                return;
            }
            if (!conn->ws.got_text()) {
                close_with("LiveSplit One sent a binary message; closing the connection");
                return;
            }
            const std::string text = beast::buffers_to_string(conn->incoming.data());
            conn->incoming.consume(conn->incoming.size());
            on_text(text);
            if (conn == current_) read_next(conn);
        });
    }

    void send_state() {
        const std::shared_ptr<Connection> conn = current_;
        conn->outgoing.push_back(live_split_one_command(loading_));
        if (conn->outgoing.size() == 1) write_next(conn);
        unanswered_.push_back({loading_ ? "pauseGameTime" : "resumeGameTime", Clock::now()});
        if (current_seq_ != 0) record_.mark_delivered(current_seq_);
        if (unanswered_.size() > options_.max_unanswered) {
            close_with("LiveSplit One left " + std::to_string(unanswered_.size()) +
                       " commands unanswered; closing the connection");
            return;
        }
        if (unanswered_.size() == 1) arm_reply_timer();
    }

    void write_next(const std::shared_ptr<Connection>& conn) {
        conn->ws.text(true);
        // A deque keeps its elements in place as more are added, so the buffer stays valid.
        conn->ws.async_write(net::buffer(conn->outgoing.front()), [this, conn](error_code ec, std::size_t) {
            if (conn != current_) return;
            if (ec) {
                close_with("LiveSplit One disconnected");
                return;
            }
            conn->outgoing.pop_front();
            if (!conn->outgoing.empty()) write_next(conn);
        });
    }

    void on_text(const std::string& text) {
        const Message message = classify(text);
        switch (message.kind) {
        case MessageKind::event:
            return;
        case MessageKind::not_json:
            close_with("LiveSplit One sent a message that is not JSON; closing the connection");
            return;
        case MessageKind::unexpected:
            close_with("LiveSplit One sent an unexpected message; closing the connection");
            return;
        case MessageKind::reply:
            break;
        }
        if (unanswered_.empty()) {
            close_with("LiveSplit One answered a command that was never sent; closing the connection");
            return;
        }
        const std::string command = unanswered_.front().command;
        unanswered_.pop_front();
        if (!message.error_code.empty() && ROUTINE_ERRORS.count(message.error_code) == 0) {
            log_line("LiveSplit One answered " + command + " with the error " + printable(message.error_code));
        }
        arm_reply_timer();
    }

    // Runs when the oldest unanswered command may have waited too long.
    void check_replies() {
        if (unanswered_.empty()) return;
        if (Clock::now() - unanswered_.front().sent_at >= std::chrono::milliseconds(options_.reply_timeout_ms)) {
            close_with("LiveSplit One did not answer a command within " + seconds_text(options_.reply_timeout_ms) +
                       "; closing the connection");
            return;
        }
        arm_reply_timer();
    }

    // Due when the oldest unanswered command has waited the reply time; a wait that a later
    // arming or a drop has replaced does nothing.
    void arm_reply_timer() {
        const std::uint64_t generation = ++reply_timer_generation_;
        if (unanswered_.empty()) {
            reply_timer_.cancel();
            return;
        }
        reply_timer_.expires_at(unanswered_.front().sent_at + std::chrono::milliseconds(options_.reply_timeout_ms));
        reply_timer_.async_wait([this, generation](error_code ec) {
            if (!ec && generation == reply_timer_generation_) check_replies();
        });
    }

    void close_with(const std::string& line) {
        log_line(line);
        drop();
    }

    // Forgets the connection at once; its socket is closed (no closing handshake to wait for
    // from a client that misbehaves), and its pending handlers run with nothing to do.
    void drop() {
        ++reply_timer_generation_;
        reply_timer_.cancel();
        unanswered_.clear();
        connected.store(false);
        if (current_ == nullptr) return;
        const std::shared_ptr<Connection> conn = std::move(current_);
        current_ = nullptr;
        beast::get_lowest_layer(conn->ws).close();
    }

    static std::string seconds_text(int ms) {
        if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
        return std::to_string(ms) + " ms";
    }

    struct Sent {
        std::string command;
        Clock::time_point sent_at;
    };

    const LiveSplitOneOptions options_;
    std::atomic<int> port_{0};
    // Declared first of the Asio objects so that it outlives them.
    LinkThread thread_;
    tcp::acceptor acceptor_;
    net::steady_timer accept_timer_;
    net::steady_timer reply_timer_;
    std::shared_ptr<Connection> current_;
    int handshakes_ = 0;
    std::deque<Sent> unanswered_;
    std::uint64_t reply_timer_generation_ = 0;
    bool loading_ = false;
    std::uint64_t current_seq_ = 0;
};

LiveSplitOneServer::LiveSplitOneServer(LiveSplitOneOptions options) : impl_(std::make_unique<Impl>(options)) {}

LiveSplitOneServer::~LiveSplitOneServer() = default;

bool LiveSplitOneServer::start() { return impl_->start(); }

void LiveSplitOneServer::stop() { impl_->stop(); }

int LiveSplitOneServer::port() const { return impl_->port(); }

void LiveSplitOneServer::set_loading(bool loading, std::uint64_t seq) { impl_->post_change(loading, seq); }

bool LiveSplitOneServer::connected() const { return impl_->connected.load(); }

std::uint64_t LiveSplitOneServer::handled_through() const { return impl_->record_.handled_through(); }

bool LiveSplitOneServer::delivered(std::uint64_t seq) const { return impl_->record_.delivered(seq); }

}  // namespace vantor

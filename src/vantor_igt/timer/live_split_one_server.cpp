#include "vantor_igt/timer/live_split_one_server.h"

#include "vantor_core/log.h"

#include "vantor_igt/platform/listen_socket.h"
#include "vantor_igt/timer/link_thread.h"
#include "vantor_igt/timer/live_split_one_admission.h"
#include "vantor_igt/timer/refusal_lines.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>

namespace vantor {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Kind = LiveSplitOneAction::Kind;

// Handshakes waited for at once. A timer's request follows its connection at once; clients that
// connect and say nothing (or half a request) take the places, so one more lets the oldest go.
constexpr std::size_t MAX_HANDSHAKES = 16;
// An upgrade request is a few hundred bytes.
constexpr std::uint32_t MAX_REQUEST_HEADER_BYTES = 8 * 1024;
// How long a dropped connection waits for the timer to answer its close frame.
constexpr auto CLOSE_TIMEOUT = std::chrono::milliseconds(500);
// After a failed accept (out of descriptors, say), so that a lasting failure does not spin.
constexpr auto ACCEPT_RETRY_DELAY = std::chrono::milliseconds(100);

// One client: a handshake under way, then the timer's connection. Its handlers hold it alive
// until they have run; the server acts on them only while it is the current connection or one
// of the handshakes waited for.
struct Connection {
    Connection(tcp::socket socket, const LiveSplitOneLimits& limits) : ws(std::move(socket)), session(limits) {}

    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer incoming;
    // The handshake: the upgrade request as read, and the refusal sent instead of accepting it.
    http::request_parser<http::empty_body> request;
    http::response<http::string_body> refusal;
    // The front is being written: Beast allows one write at a time. Bounded by the session's
    // unanswered commands, as every command in it is one.
    std::deque<std::string> outgoing;
    LiveSplitOneSession session;
};

HandshakeHeaders headers_of(const http::request<http::empty_body>& request) {
    HandshakeHeaders headers;
    headers.origin_count = request.count(http::field::origin);
    headers.host_count = request.count(http::field::host);
    if (headers.origin_count > 0) headers.origin = std::string(request[http::field::origin]);
    if (headers.host_count > 0) headers.host = std::string(request[http::field::host]);
    return headers;
}

std::string shown_origin(const HandshakeHeaders& headers) {
    if (headers.origin_count > 1) return "(several Origin headers)";
    return shown_header(headers.origin.value_or(""));
}

std::string shown_host(const HandshakeHeaders& headers) {
    if (headers.host_count == 0) return "(no Host header)";
    if (headers.host_count > 1) return "(several Host headers)";
    return shown_header(headers.host.value_or(""));
}

}  // namespace

// Every member below the atomics is used only on the link's thread (start() opens the acceptor
// before that thread first runs, and posts the first accept).
class LiveSplitOneServer::Impl {
public:
    explicit Impl(LiveSplitOneOptions options)
        : options_(std::move(options)),
          limits_{options_.reply_timeout_ms, options_.max_unanswered, options_.max_message_bytes,
                  options_.busy_retry_ms},
          thread_("LiveSplit One link"),
          acceptor_(thread_.io()),
          accept_timer_(thread_.io()),
          reply_timer_(thread_.io()),
          busy_timer_(thread_.io()) {}

    ~Impl() { stop(); }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Closes the sockets on the link's thread and ends it; what is still queued is dropped.
    void stop() {
        thread_.stop([this] {
            error_code ignored;
            acceptor_.close(ignored);
            while (!handshakes_.empty()) let_go(handshakes_.front());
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
        rules_.emplace(options_.origins, port_.load());
        log_line("Waiting for LiveSplit One at ws://127.0.0.1:" + std::to_string(port_.load()));
        if (rules_->any_origin()) {
            log_line(
                "LiveSplit One: [livesplit_one] origins is *, so any web page open in a browser may take the "
                "connection");
        }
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
    DeliveryRecord record;

private:
    // In the order the changes were made. Without a timer to tell, the change is dealt with at
    // once; otherwise once the timer answers the command that carries it.
    void change(bool loading, std::uint64_t seq) {
        loading_ = loading;
        current_seq_ = seq;
        if (current_ != nullptr) {
            perform(current_->session.change(loading_, current_seq_, Clock::now()));
        } else {
            record.handled(seq);
        }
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
            if (handshakes_.size() >= MAX_HANDSHAKES) let_go(handshakes_.front());
            read_request(std::make_shared<Connection>(std::move(socket), limits_));
            accept_next();
        });
    }

    // The upgrade request is read here rather than by the WebSocket stream, so that its headers
    // decide before anything is sent. The client becomes the timer only once its handshake is
    // done, as before that it is not yet a WebSocket client at all.
    void read_request(const std::shared_ptr<Connection>& conn) {
        handshakes_.push_back(conn);
        auto& stream = beast::get_lowest_layer(conn->ws);
        stream.expires_after(std::chrono::milliseconds(options_.handshake_timeout_ms));
        conn->request.header_limit(MAX_REQUEST_HEADER_BYTES);
        http::async_read(stream, conn->incoming, conn->request, [this, conn](error_code ec, std::size_t) {
            if (thread_.stopping() || !waited_for(conn)) return;
            if (ec) {
                let_go(conn);
                return;
            }
            const HandshakeHeaders headers = headers_of(conn->request.get());
            switch (rules_->check(headers)) {
            case Admission::admitted:
                accept(conn);
                return;
            case Admission::wrong_origin:
                note_refusal("origin " + shown_origin(headers),
                             "Refused a LiveSplit One connection from the origin " + shown_origin(headers) +
                                 ": not an allowed origin (see [livesplit_one] origins in vantor.ini)");
                break;
            case Admission::wrong_host:
                note_refusal("host " + shown_host(headers), "Refused a LiveSplit One connection addressed to " +
                                                                shown_host(headers) +
                                                                ": only 127.0.0.1, localhost or [::1] with the port " +
                                                                std::to_string(port_.load()) + " are served");
                break;
            }
            refuse(conn);
        });
    }

    void accept(const std::shared_ptr<Connection>& conn) {
        // From here the WebSocket stream keeps the time.
        beast::get_lowest_layer(conn->ws).expires_never();
        conn->ws.set_option(websocket::stream_base::timeout{std::chrono::milliseconds(options_.handshake_timeout_ms),
                                                            websocket::stream_base::none(), false});
        conn->ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "Vantor"); }));
        conn->ws.read_message_max(static_cast<std::uint64_t>(options_.max_message_bytes));
        conn->ws.async_accept(conn->request.get(), [this, conn](error_code ec) {
            if (thread_.stopping() || !waited_for(conn)) return;
            if (ec) {
                let_go(conn);
                return;
            }
            forget(conn);
            conn->incoming.consume(conn->incoming.size());
            adopt(conn);
        });
    }

    // 403, then the connection ends: the timer's connection stays as it was.
    void refuse(const std::shared_ptr<Connection>& conn) {
        auto& response = conn->refusal;
        response.result(http::status::forbidden);
        response.version(conn->request.get().version());
        response.set(http::field::server, "Vantor");
        response.set(http::field::content_type, "text/plain");
        response.keep_alive(false);
        response.body() = "Only LiveSplit One may connect here.\n";
        response.prepare_payload();
        http::async_write(beast::get_lowest_layer(conn->ws), response, [this, conn](error_code, std::size_t) {
            if (thread_.stopping() || !waited_for(conn)) return;
            error_code ignored;
            beast::get_lowest_layer(conn->ws).socket().shutdown(tcp::socket::shutdown_send, ignored);
            let_go(conn);
        });
    }

    // One line for each origin or host a minute, however often it is refused.
    void note_refusal(const std::string& key, const std::string& line) {
        switch (refusal_lines_.note(key, Clock::now())) {
        case RefusalLines::Verdict::line:
            log_line(line);
            return;
        case RefusalLines::Verdict::overflow:
            log_line(
                "Refused LiveSplit One connections from more origins and hosts than are named; "
                "no more are named for a minute");
            return;
        case RefusalLines::Verdict::quiet:
            return;
        }
    }

    bool waited_for(const std::shared_ptr<Connection>& conn) const {
        return std::find(handshakes_.begin(), handshakes_.end(), conn) != handshakes_.end();
    }

    void forget(const std::shared_ptr<Connection>& conn) {
        handshakes_.erase(std::remove(handshakes_.begin(), handshakes_.end(), conn), handshakes_.end());
    }

    // Ends a handshake: its socket is closed, its pending handler runs with nothing to do.
    // By value: forget() may drop the last other owner while the socket is still closed below.
    void let_go(std::shared_ptr<Connection> conn) {  // NOLINT(performance-unnecessary-value-param)
        forget(conn);
        beast::get_lowest_layer(conn->ws).close();
    }

    void adopt(const std::shared_ptr<Connection>& conn) {
        const bool replacing = current_ != nullptr;
        drop();
        current_ = conn;
        connected.store(true);
        log_line(replacing ? "LiveSplit One connected; it replaces the previous connection"
                           : "LiveSplit One connected");
        read_next(conn);
        perform(conn->session.open(loading_, current_seq_, Clock::now()));
    }

    // A read is always pending, so that a lost connection is noticed at once.
    void read_next(const std::shared_ptr<Connection>& conn) {
        conn->ws.async_read(conn->incoming, [this, conn](error_code ec, std::size_t) {
            if (conn != current_) return;
            if (ec == websocket::error::message_too_big) {
                perform(conn->session.oversized());
            } else if (ec) {
                perform(conn->session.lost());
            } else if (!conn->ws.got_text()) {
                perform(conn->session.binary());
            } else {
                const std::string text = beast::buffers_to_string(conn->incoming.data());
                conn->incoming.consume(conn->incoming.size());
                perform(conn->session.text(text, Clock::now()));
            }
            if (conn == current_) read_next(conn);
        });
    }

    // Carries out what the current connection's session said.
    void perform(const LiveSplitOneActions& actions) {
        const std::shared_ptr<Connection> conn = current_;
        for (const LiveSplitOneAction& action : actions) {
            switch (action.kind) {
            case Kind::send:
                conn->outgoing.push_back(action.text);
                if (conn->outgoing.size() == 1) write_next(conn);
                break;
            case Kind::answered:
                // Only an answer tells what the timer did with a change.
                if (action.seq != 0) {
                    if (action.took == LiveSplitOneAction::Took::yes) record.mark_delivered(action.seq);
                    if (action.took == LiveSplitOneAction::Took::no_attempt) record.mark_no_attempt(action.seq);
                    record.handled(action.seq);
                }
                break;
            case Kind::retry:
                retry_busy(conn);
                break;
            case Kind::log:
                log_line(action.text);
                break;
            case Kind::close:
                drop();
                return;
            }
        }
        arm_reply_timer();
    }

    void write_next(const std::shared_ptr<Connection>& conn) {
        conn->ws.text(true);
        // A deque keeps its elements in place as more are added, so the buffer stays valid.
        conn->ws.async_write(net::buffer(conn->outgoing.front()), [this, conn](error_code ec, std::size_t) {
            if (conn != current_) return;
            if (ec) {
                perform(conn->session.lost());
                return;
            }
            conn->outgoing.pop_front();
            if (!conn->outgoing.empty()) write_next(conn);
        });
    }

    // A command the timer dropped as busy goes again after the wait, on the same connection.
    void retry_busy(const std::shared_ptr<Connection>& conn) {
        busy_timer_.expires_after(std::chrono::milliseconds(limits_.busy_retry_ms));
        busy_timer_.async_wait([this, conn](error_code ec) {
            if (ec || conn != current_ || thread_.stopping()) return;
            perform(conn->session.retry(Clock::now()));
        });
    }

    // Due when the oldest unanswered command has waited the reply time; a wait that a later
    // arming or a drop has replaced does nothing.
    void arm_reply_timer() {
        const std::uint64_t generation = ++reply_timer_generation_;
        const auto deadline = current_ ? current_->session.reply_deadline() : std::nullopt;
        if (!deadline) {
            reply_timer_.cancel();
            return;
        }
        reply_timer_.expires_at(*deadline);
        reply_timer_.async_wait([this, generation](error_code ec) {
            if (ec || generation != reply_timer_generation_ || current_ == nullptr) return;
            perform(current_->session.tick(Clock::now()));
        });
    }

    // Forgets the connection at once: every change so far is dealt with (no answer will come),
    // and the timer gets a close frame, which ends its connection at its end too. The socket is
    // closed once the timer answers the frame, or after a short wait for one that does not.
    void drop() {
        ++reply_timer_generation_;
        reply_timer_.cancel();
        busy_timer_.cancel();
        connected.store(false);
        record.handled(current_seq_);
        if (current_ == nullptr) return;
        const std::shared_ptr<Connection> conn = std::move(current_);
        current_ = nullptr;
        conn->ws.set_option(websocket::stream_base::timeout{CLOSE_TIMEOUT, CLOSE_TIMEOUT, false});
        conn->ws.async_close(websocket::close_code::going_away,
                             [conn](error_code) { beast::get_lowest_layer(conn->ws).close(); });
    }

    const LiveSplitOneOptions options_;
    const LiveSplitOneLimits limits_;
    std::atomic<int> port_{0};
    // Declared first of the Asio objects so that it outlives them.
    LinkThread thread_;
    tcp::acceptor acceptor_;
    net::steady_timer accept_timer_;
    net::steady_timer reply_timer_;
    net::steady_timer busy_timer_;
    std::optional<AdmissionRules> rules_;
    RefusalLines refusal_lines_;
    std::deque<std::shared_ptr<Connection>> handshakes_;
    std::shared_ptr<Connection> current_;
    std::uint64_t reply_timer_generation_ = 0;
    bool loading_ = false;
    std::uint64_t current_seq_ = 0;
};

LiveSplitOneServer::LiveSplitOneServer(LiveSplitOneOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

LiveSplitOneServer::~LiveSplitOneServer() = default;

bool LiveSplitOneServer::start() { return impl_->start(); }

void LiveSplitOneServer::stop() { impl_->stop(); }

int LiveSplitOneServer::port() const { return impl_->port(); }

void LiveSplitOneServer::set_loading(bool loading, std::uint64_t seq) { impl_->post_change(loading, seq); }

bool LiveSplitOneServer::connected() const { return impl_->connected.load(); }

std::uint64_t LiveSplitOneServer::handled_through() const { return impl_->record.handled_through(); }

bool LiveSplitOneServer::delivered(std::uint64_t seq) const { return impl_->record.delivered(seq); }

}  // namespace vantor

namespace vantor {

bool LiveSplitOneServer::no_attempt(std::uint64_t seq) const { return impl_->record.no_attempt(seq); }

}  // namespace vantor

#include "vantor_igt/live_split_one_server.h"

#include "vantor_core/json_text.h"
#include "vantor_core/utils.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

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

using Clock = std::chrono::steady_clock;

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

}  // namespace

class LiveSplitOneServer::Impl : public QObject {
public:
    explicit Impl(LiveSplitOneOptions options)
        : options_(options), server_("Vantor", QWebSocketServer::NonSecureMode) {
        QObject::connect(&server_, &QWebSocketServer::newConnection, this, [this] { accept(); });
        reply_timer_.setSingleShot(true);
        QObject::connect(&reply_timer_, &QTimer::timeout, this, [this] { check_replies(); });
    }

    ~Impl() override { drop(); }

    bool listen() {
        if (!server_.listen(QHostAddress::LocalHost, static_cast<quint16>(options_.port))) {
            log_line("Cannot listen for LiveSplit One on 127.0.0.1:" + std::to_string(options_.port) + ": " +
                     server_.errorString().toStdString());
            return false;
        }
        log_line("Waiting for LiveSplit One at ws://127.0.0.1:" + std::to_string(server_.serverPort()));
        return true;
    }

    int port() const { return server_.serverPort(); }

    // Main thread, in the order the changes were made.
    void change(bool loading, std::uint64_t seq) {
        loading_ = loading;
        current_seq_ = seq;
        if (socket_ != nullptr) send_state();
        record_.handled(seq);
    }

    std::atomic<bool> connected{false};
    DeliveryRecord record_;

private:
    void accept() {
        while (QWebSocket* next = server_.nextPendingConnection()) {
            const bool replacing = socket_ != nullptr;
            drop();
            adopt(next);
            log_line(replacing ? "LiveSplit One connected; it replaces the previous connection"
                               : "LiveSplit One connected");
            send_state();
        }
    }

    void adopt(QWebSocket* socket) {
        socket_ = socket;
        socket_->setMaxAllowedIncomingMessageSize(static_cast<quint64>(options_.max_message_bytes));
        socket_->setMaxAllowedIncomingFrameSize(static_cast<quint64>(options_.max_message_bytes));
        QObject::connect(socket_, &QWebSocket::textMessageReceived, this,
                         [this, socket](const QString& text) {
                             if (socket == socket_) on_text(text.toStdString());
                         });
        QObject::connect(socket_, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray&) {
            if (socket == socket_) close_with("LiveSplit One sent a binary message; closing the connection");
        });
        QObject::connect(socket_, &QWebSocket::disconnected, this, [this, socket] {
            if (socket != socket_) return;
            if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
                close_with("LiveSplit One sent a message over " + std::to_string(options_.max_message_bytes) +
                           " bytes; closing the connection");
            } else {
                close_with("LiveSplit One disconnected");
            }
        });
        connected.store(true);
    }

    void send_state() {
        const std::string command = live_split_one_command(loading_);
        socket_->sendTextMessage(QString::fromStdString(command));
        unanswered_.push_back({loading_ ? "pauseGameTime" : "resumeGameTime", Clock::now()});
        if (current_seq_ != 0) record_.mark_delivered(current_seq_);
        if (unanswered_.size() > options_.max_unanswered) {
            close_with("LiveSplit One left " + std::to_string(unanswered_.size()) +
                       " commands unanswered; closing the connection");
            return;
        }
        if (!reply_timer_.isActive()) arm_reply_timer();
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

    void arm_reply_timer() {
        if (unanswered_.empty()) {
            reply_timer_.stop();
            return;
        }
        const auto due = unanswered_.front().sent_at + std::chrono::milliseconds(options_.reply_timeout_ms);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        reply_timer_.start(static_cast<int>(std::max<long long>(left, 0) + 1));
    }

    void close_with(const std::string& line) {
        log_line(line);
        drop();
    }

    // Forgets the connection at once; the socket is aborted (no closing handshake to wait
    // for from a client that misbehaves) and deleted once its signals are done.
    void drop() {
        reply_timer_.stop();
        unanswered_.clear();
        connected.store(false);
        if (socket_ == nullptr) return;
        QWebSocket* socket = socket_;
        socket_ = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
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
    QWebSocketServer server_;
    QWebSocket* socket_ = nullptr;
    QTimer reply_timer_;
    std::deque<Sent> unanswered_;
    bool loading_ = false;
    std::uint64_t current_seq_ = 0;
};

LiveSplitOneServer::LiveSplitOneServer(LiveSplitOneOptions options) : impl_(std::make_unique<Impl>(options)) {}

LiveSplitOneServer::~LiveSplitOneServer() = default;

bool LiveSplitOneServer::listen() { return impl_->listen(); }

int LiveSplitOneServer::port() const { return impl_->port(); }

void LiveSplitOneServer::set_loading(bool loading, std::uint64_t seq) {
    Impl* impl = impl_.get();
    QMetaObject::invokeMethod(impl, [impl, loading, seq] { impl->change(loading, seq); }, Qt::QueuedConnection);
}

bool LiveSplitOneServer::connected() const { return impl_->connected.load(); }

std::uint64_t LiveSplitOneServer::handled_through() const { return impl_->record_.handled_through(); }

bool LiveSplitOneServer::delivered(std::uint64_t seq) const { return impl_->record_.delivered(seq); }

}  // namespace vantor

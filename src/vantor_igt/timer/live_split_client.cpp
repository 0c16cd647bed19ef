#include "vantor_igt/timer/live_split_client.h"

#include "vantor_core/log.h"
#include "vantor_igt/timer/link_thread.h"
#include "vantor_igt/timer/live_split_stream.h"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>

namespace vantor {

namespace {

namespace net = boost::asio;
using boost::system::error_code;

// The state while a loading screen shows, and otherwise; each goes out in one write.
constexpr std::string_view PAUSE_STATE = "pausegametime\r\n";
constexpr std::string_view PLAY_STATE = "unpausegametime\r\naddloadingtimes 0\r\n";

// "1 second", "2 seconds", "0.2 seconds": the wait the retry lines announce, as it is.
std::string interval_text(int ms) {
    if (ms == 1000) return "1 second";
    char text[32];
    if (ms % 1000 == 0) {
        std::snprintf(text, sizeof text, "%d seconds", ms / 1000);
    } else {
        std::snprintf(text, sizeof text, "%g seconds", ms / 1000.0);
    }
    return text;
}

}  // namespace

// Everything below the atomics is used on the link's thread only.
class LiveSplitClient::Impl {
public:
    Impl(Address address, std::string address_str, const Options& options)
        : address_(std::move(address)),
          address_str_(std::move(address_str)),
          retry_ms_(options.retry_ms),
          repeat_(std::chrono::milliseconds(std::max(1, options.repeat_ms))),
          retry_text_(interval_text(options.retry_ms)),
          transports_(live_split_transports(address_.first, address_.second, address_str_, options.pipe)),
          thread_("LiveSplit link"),
          retry_timer_(thread_.io()),
          beat_timer_(thread_.io()) {}

    ~Impl() { stop(); }

    bool start() {
        if (!thread_.start([this] { lose_connection(); })) return false;
        thread_.post([this] {
            connect();
            next_beat_ = Clock::now() + repeat_;
            beat();
        });
        return true;
    }

    void stop() {
        thread_.stop([this] {
            retry_timer_.cancel();
            beat_timer_.cancel();
            close_transport();
            connected.store(false);
        });
    }

    // Any thread: the change is published first, so that whatever the link's thread writes
    // from now on carries it.
    void post_change(bool loading, std::uint64_t seq) {
        latest_.store((seq << 1) | (loading ? 1 : 0));
        thread_.post([this] { change(); });
    }

    std::atomic<bool> connected{false};
    std::atomic<bool> on_pipe{false};  // the connection is LiveSplit's named pipe
    DeliveryRecord record;

private:
    using Clock = std::chrono::steady_clock;

    // The stream goes with its connection; a read still pending ends aborted.
    void close_transport() {
        if (stream_) stream_->close();
        stream_.reset();
    }

    void change() {
        if (thread_.stopping()) return;
        const std::uint64_t seq = latest_.load() >> 1;
        if (connected.load()) {
            send_state(true);
        } else {
            // The server was there a moment ago (or never answered yet): the change goes with a
            // new connection at once rather than at the next beat.
            reconnect();
        }
        // Changes that find the server absent are passed by; the next connection carries the
        // state of its moment.
        record.handled(seq);
    }

    // Every `repeat_`: the state again, or a new connection where one was lost.
    void beat() {
        beat_timer_.expires_at(next_beat_);
        beat_timer_.async_wait([this](error_code ec) {
            if (ec || thread_.stopping()) return;
            // A late beat (a busy machine) does not bring a burst of them after it.
            next_beat_ = std::max(next_beat_ + repeat_, Clock::now());
            if (connected.load()) {
                send_state(false);
            } else {
                reconnect();
            }
            beat();
        });
    }

    // One attempt by each way in turn, until one connects or one fails with an error.
    void connect() {
        if (thread_.stopping()) return;
        close_transport();
        on_pipe.store(false);
        error_code ec;
        for (const auto& transport : transports_) {
            std::string line;
            if (auto stream = transport->open(thread_.io(), line, ec)) {
                stream_ = std::move(stream);
                on_pipe.store(stream_->named_pipe());
                made(line);
                return;
            }
            if (ec) break;
        }
        if (!ec) ec = net::error::connection_refused;
        // Just after a lost connection a refusal is most likely LiveSplit's server being
        // started again: for one retry interval it is tried again at each beat, without a line.
        if (ec == net::error::connection_refused && lost_at_ &&
            Clock::now() - *lost_at_ < std::chrono::milliseconds(retry_ms_)) {
            return;
        }
        lost_at_.reset();
        if (ec == net::error::connection_refused) {
            log_line("Could not connect to LiveSplit server at " + address_str_ + ", trying again in " + retry_text_ +
                     "...");
        } else {
            log_line("Could not connect to LiveSplit server at " + address_str_ + " (" + ec.message() +
                     "), trying again in " + retry_text_ + "...");
        }
        retry_later();
    }

    // A connection is made (`on_pipe` says over what): said, watched, and told the state.
    void made(const std::string& line) {
        log_line(line);
        lost_at_.reset();
        ++connection_;
        connected.store(true);
        watch();
        send_state(false);
    }

    // A new connection now, unless one is up or a refused attempt waits for its retry.
    void reconnect() {
        if (!connected.load() && !retry_pending_ && !thread_.stopping()) connect();
    }

    void retry_later() {
        retry_pending_ = true;
        retry_timer_.expires_after(std::chrono::milliseconds(retry_ms_));
        retry_timer_.async_wait([this](error_code ec) {
            if (ec) return;
            retry_pending_ = false;
            connect();
        });
    }

    // A read is always pending while connected: what the server sends (replies, or error lines
    // for commands it does not know) is dropped, and an end of stream or an error shows at once.
    void watch() {
        // A read of a connection already closed (and perhaps made again since) says nothing of
        // the connection there is now.
        const auto on_read = [this, connection = connection_](error_code ec, std::size_t) {
            if (connection != connection_ || !connected.load() || thread_.stopping()) return;
            if (!ec) {
                watch();
                return;
            }
            if (!stream_->went_away(ec) && ec != net::error::operation_aborted) {
                log_line("Lost the connection to LiveSplit server at " + address_str_ + " (" + ec.message() +
                         "), connecting again...");
            }
            lose_connection();
        };
        stream_->async_read_some(net::buffer(incoming_), on_read);
    }

    // Writes the latest state in one write; a failed write ends the connection. `for_change`:
    // the write carries a change, which must not wait for the next beat if it was lost.
    void send_state(bool for_change) {
        if (stream_->closed_by_server()) {
            lose_connection();
            reconnect();
            return;
        }
        const std::uint64_t latest = latest_.load();
        const std::string_view state = (latest & 1) != 0 ? PAUSE_STATE : PLAY_STATE;
        error_code ec;
        const std::size_t sent = stream_->write(state, ec);
        if (!ec && sent == state.size()) {
            record.mark_delivered(latest >> 1);
            change_written_ = for_change;
            return;
        }
        if (!ec || ec == net::error::would_block || ec == net::error::try_again) {
            // A few bytes are all a local server ever has to take; one that takes none is stuck.
            log_line("LiveSplit server at " + address_str_ + " does not take commands, connecting again...");
        } else if (!stream_->went_away(ec)) {
            log_line("Could not send to LiveSplit server at " + address_str_ + " (" + ec.message() +
                     "), connecting again...");
        }
        change_written_ = for_change;
        lose_connection();
    }

    // A lost connection is made again at the next beat, or at once when the last write carried
    // a change that the server may not have read: never faster than the beats and changes, so a
    // server that closes every connection cannot make the link spin.
    void lose_connection() {
        if (!connected.exchange(false)) return;
        lost_at_ = Clock::now();
        close_transport();
        if (change_written_) {
            change_written_ = false;
            thread_.post([this] { reconnect(); });
        }
    }

    const Address address_;
    const std::string address_str_;
    const int retry_ms_;
    const Clock::duration repeat_;
    const std::string retry_text_;
    // The latest change: its number shifted left by one, and 1 while loading.
    std::atomic<std::uint64_t> latest_{0};
    bool retry_pending_ = false;                // a refused attempt waits for its retry
    bool change_written_ = false;               // the last write on this connection carried a change
    std::uint64_t connection_ = 0;              // counts the connections made
    std::optional<Clock::time_point> lost_at_;  // when the last connection was lost, until one is made
    Clock::time_point next_beat_{};
    std::array<char, 256> incoming_{};
    const std::vector<std::unique_ptr<LiveSplitTransport>> transports_;  // in the order tried
    // Declared first of the Asio objects so that it outlives them.
    LinkThread thread_;
    std::unique_ptr<LiveSplitStream> stream_;  // while connected
    net::steady_timer retry_timer_;
    net::steady_timer beat_timer_;
};

LiveSplitClient::LiveSplitClient(Address address, const Options& options)
    : address_str_(address.first + ":" + std::to_string(address.second)),
      impl_(std::make_unique<Impl>(std::move(address), address_str_, options)) {}

LiveSplitClient::~LiveSplitClient() = default;

bool LiveSplitClient::start() { return impl_->start(); }

void LiveSplitClient::stop() { impl_->stop(); }

void LiveSplitClient::set_loading(bool loading, std::uint64_t seq) { impl_->post_change(loading, seq); }

bool LiveSplitClient::connected() const { return impl_->connected.load(); }

std::string LiveSplitClient::connection_text() const {
    if (!impl_->connected.load()) return "not connected";
    return impl_->on_pipe.load() ? "connected (pipe)" : "connected";
}

std::uint64_t LiveSplitClient::handled_through() const { return impl_->record.handled_through(); }

bool LiveSplitClient::delivered(std::uint64_t seq) const { return impl_->record.delivered(seq); }

}  // namespace vantor

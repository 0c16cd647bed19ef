// The timer link for LiveSplit One: a WebSocket server on 127.0.0.1 that the timer connects
// to ("Connect to Server"), after which the server pauses and resumes its game time.
#pragma once

#include "vantor_igt/timer/live_split_one_session.h"
#include "vantor_igt/timer/timer_link.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantor {

inline constexpr int DEFAULT_LIVESPLIT_ONE_PORT = 16836;

struct LiveSplitOneOptions {
    int port = DEFAULT_LIVESPLIT_ONE_PORT;  // 0: one the kernel picks (tests)
    // A command the timer has not answered within this time ends the connection.
    int reply_timeout_ms = 5000;
    // Larger messages end the connection; LiveSplit One's replies and events are tiny.
    std::int64_t max_message_bytes = 64 * 1024;
    // Commands sent and not yet answered, at most; more means the timer stopped answering.
    std::size_t max_unanswered = 64;
    // Origins admitted beside LiveSplit One's own ([livesplit_one] origins), each as
    // browser_origin gives it, or ANY_ORIGIN.
    std::vector<std::string> origins;
    // A client that has not completed its handshake within this time is let go.
    int handshake_timeout_ms = 5000;
    // How long a command LiveSplit One answered "Busy" waits before it is sent again.
    int busy_retry_ms = 100;
};

// Runs on a thread of its own (a LinkThread), started once it listens and joined when it stops:
// the listening socket, the one connection and every send are handled there, so each socket has
// one user. set_loading may be called from any thread; it queues the change to that thread, in
// order. Stopping (or destroying) the server closes its sockets and ends the thread at once.
//
// One timer at a time: a new connection replaces the one before. Only a handshake that the
// admission rules admit (live_split_one_admission.h) becomes a connection; any other is answered
// 403 with one line naming its origin or host (at most one a minute for each), and the timer's
// connection stays as it was. A few handshakes are waited for at once; one more lets the
// oldest go, so that clients that connect and say nothing cannot keep the timer out.
//
// On each connection the timer's game time is initialized and the current state sent
// ("pauseGameTime" while loading, "resumeGameTime" otherwise), then one command per change; what
// the timer sends back (its answers and its events, "Started" among them) is handled as
// LiveSplitOneSession says, and the timer gets the state again when it reconnects. A change
// counts as delivered once the timer answered that it took it. A connection that ends gets a
// close frame.
class LiveSplitOneServer final : public TimerLink {
public:
    explicit LiveSplitOneServer(LiveSplitOneOptions options = {});
    ~LiveSplitOneServer() override;
    LiveSplitOneServer(const LiveSplitOneServer&) = delete;
    LiveSplitOneServer& operator=(const LiveSplitOneServer&) = delete;

    // Starts listening on 127.0.0.1 and the link's thread; a port that cannot be had gives one
    // line and false. False too when stop() came first.
    bool start() override;
    // Closes the sockets and ends the thread; from any thread but the link's own.
    void stop() override;
    // The port listened on (the one picked when the options said 0).
    int port() const;

    void set_loading(bool loading, std::uint64_t seq) override;
    bool connected() const override;
    std::string name() const override { return "LiveSplit One:"; }
    std::uint64_t handled_through() const override;
    bool delivered(std::uint64_t seq) const override;
    bool no_attempt(std::uint64_t seq) const override;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantor

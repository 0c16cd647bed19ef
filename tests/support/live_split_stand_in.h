// A stand-in LiveSplit server on 127.0.0.1 for tests: accepts connections on its own thread
// and keeps the bytes each one sent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::testing {

class LiveSplitStandIn {
public:
    // Listens on `port`, 0 for one the kernel picks.
    explicit LiveSplitStandIn(int port = 0);
    ~LiveSplitStandIn();
    LiveSplitStandIn(const LiveSplitStandIn&) = delete;
    LiveSplitStandIn& operator=(const LiveSplitStandIn&) = delete;

    bool listening() const { return listener_ >= 0; }
    int port() const { return port_; }

    // Everything received so far, all connections in the order of acceptance.
    std::string received() const;
    // Waits until at least `n` bytes arrived in all; returns what did.
    std::string wait_for_bytes(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    int connections() const;
    bool wait_for_connections(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    void serve();

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> quit_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    int connections_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens right now.
int free_port();

}  // namespace vantor::testing

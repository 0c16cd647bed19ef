#include "support/live_split_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantor::testing {

namespace {

sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int bound_port(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

}  // namespace

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback_address(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int port = bound_port(fd);
    close(fd);
    return port;
}

LiveSplitStandIn::LiveSplitStandIn(int port) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback_address(port);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0) {
        close(listener_);
        listener_ = -1;
        return;
    }
    port_ = bound_port(listener_);
    thread_ = std::thread([this] { serve(); });
}

LiveSplitStandIn::~LiveSplitStandIn() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
}

void LiveSplitStandIn::serve() {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    while (!quit_) {
        if (poll(fds.data(), fds.size(), 5) <= 0) continue;
        for (std::size_t i = fds.size(); i-- > 1;) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[256];
            const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                received_.append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            const int accepted = accept(listener_, nullptr, nullptr);
            if (accepted >= 0) {
                fds.push_back({accepted, POLLIN, 0});
                std::lock_guard lock(mutex_);
                ++connections_;
            }
        }
        changed_.notify_all();
    }
    for (std::size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
}

std::string LiveSplitStandIn::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::string LiveSplitStandIn::wait_for_bytes(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
    return received_;
}

int LiveSplitStandIn::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool LiveSplitStandIn::wait_for_connections(int n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= n; });
}

}  // namespace vantor::testing

/*
 * Runs a small TCP server whose single thread polls the listener and all connections, cuts the
 * received bytes into command lines and applies them to the timer. Test threads never touch the
 * sockets: they set atomic flags that serve() picks up in its next round, or read the shared
 * records under mutex_. After each round in which poll reports something, serve() signals
 * changed_, on which the wait functions sleep. Connections are numbered in the order of
 * acceptance, and their records outlive their sockets.
 */
#include "support/live_split_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>

namespace vantor::testing {

namespace {

sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// With lingering on and a time of zero, close() drops unsent data and sends an RST; without it,
// the usual FIN goes out.
void close_connection(int fd, bool reset) {
    if (reset) {
        const linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(fd);
}

int bound_port(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

}  // namespace

// Binding to port 0 makes the kernel choose. The socket is closed before the return, so the number
// is not reserved for the caller.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback_address(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int port = bound_port(fd);
    close(fd);
    return port;
}

LiveSplitStandIn::LiveSplitStandIn(int port, std::shared_ptr<LiveSplitTimer> timer)
    : timer_(timer ? std::move(timer) : std::make_shared<LiveSplitTimer>()) {
    // Close-on-exec: a program started meanwhile must not keep the port listening after a kill.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback_address(port);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0) {
        close(listener_);
        // A failed start leaves -1 here, which listening() reports, and no thread, which is why
        // the destructor tests joinable().
        listener_ = -1;
        return;
    }
    port_ = bound_port(listener_);
    thread_ = std::thread([this] { serve(); });
}

LiveSplitStandIn::~LiveSplitStandIn() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
}

// The sockets belong to this thread alone; the test only asks and waits.
void LiveSplitStandIn::serve() {
    // The two vectors run in parallel, with the listener in entry 0. Once connection 0 has gone,
    // connection 1 sits in fds[1], but index[1] is still 1, so its bytes keep going to
    // received_[1].
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    std::vector<std::size_t> index{0};  // the connection number of each fds entry after the first
    while (!quit_) {
        // The exchange consumes the request, and the descriptor test keeps a second kill from
        // closing the listener again.
        if (const int how = kill_.exchange(0); how != 0 && fds[0].fd >= 0) {
            for (std::size_t i = 1; i < fds.size(); ++i) close_connection(fds[i].fd, how == 2);
            close(fds[0].fd);
            fds.assign(1, pollfd{-1, 0, 0});  // poll ignores a negative descriptor
            index.assign(1, 0);
            {
                std::lock_guard lock(mutex_);
                killed_ = true;
            }
            changed_.notify_all();
        }
        // The timeout of 5 ms bounds how long an idle server takes to notice quit_ or kill_.
        if (poll(fds.data(), fds.size(), 5) <= 0) continue;
        // Runs backwards down to entry 1, so an erase moves only entries already handled.
        for (std::size_t i = fds.size(); i-- > 1;) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[256];
            const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
            // Taken before the lock, so waiting for a test thread does not make the commands look
            // later. All lines completed by one read share this time.
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            if (n > 0) {
                received_[index[i]].append(buffer, static_cast<std::size_t>(n));
                std::string answers;
                for (std::string& line : lines_[index[i]].add(std::string_view(buffer, static_cast<std::size_t>(n)))) {
                    const auto reply = timer_->command(line, now);
                    if (answer_every_) {
                        answers += reply.value_or("Error: unknown command " + line) + "\n";
                    } else if (reply) {
                        answers += *reply + "\n";
                    }
                    // The line is moved away only here, after the timer and the error text have
                    // used it.
                    commands_.push_back({now, index[i], std::move(line)});
                    ++line_counts_[index[i]];
                }
                // The mutex is held, so a client that does not read must not block the send; what
                // does not fit is dropped. MSG_NOSIGNAL turns a vanished client into an error
                // instead of a SIGPIPE.
                if (!answers.empty()) send(fds[i].fd, answers.data(), answers.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                const std::size_t lines_now = line_counts_[index[i]];
                // Checked after a whole read: with a limit of 2, three commands arriving together
                // are all applied and recorded before the close. A connection already at a newly
                // set limit is closed when it next sends something.
                if (const int limit = close_after_.load(); limit > 0 && lines_now >= static_cast<std::size_t>(limit)) {
                    close_connection(fds[i].fd, close_by_reset_);
                    ended_[index[i]] = true;
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                    index.erase(index.begin() + static_cast<std::ptrdiff_t>(i));
                }
            } else {
                close(fds[i].fd);
                ended_[index[i]] = true;
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                index.erase(index.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            const int accepted = accept4(fds[0].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                std::lock_guard lock(mutex_);
                fds.push_back({accepted, POLLIN, 0});
                // The size before the new record is added is the new connection's number. The
                // per-connection vectors must grow together, since that number indexes them all.
                index.push_back(received_.size());
                received_.emplace_back();
                lines_.emplace_back();
                line_counts_.push_back(0);
                ended_.push_back(false);
                accepted_at_.push_back(Clock::now());
            }
        }
        changed_.notify_all();
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
}

std::string LiveSplitStandIn::received() const {
    std::lock_guard lock(mutex_);
    return std::accumulate(received_.begin(), received_.end(), std::string());
}

std::string LiveSplitStandIn::wait_for_bytes(std::size_t n, std::chrono::milliseconds timeout) {
    auto total = [this] {
        std::size_t size = 0;
        for (const std::string& bytes : received_) size += bytes.size();
        return size;
    };
    {
        // The inner scope releases the mutex before received() locks it again; std::mutex is not
        // recursive.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return total() >= n; });
    }
    return received();
}

int LiveSplitStandIn::connections() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(received_.size());
}

bool LiveSplitStandIn::wait_for_connections(int n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return static_cast<int>(received_.size()) >= n; });
}

std::vector<std::string> LiveSplitStandIn::connection_bytes() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::string LiveSplitStandIn::wait_for_connection_bytes(std::size_t index, std::size_t n,
                                                        std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The connection may not exist yet, so its number is tested before its bytes. If it never
    // comes, the result is an empty string.
    changed_.wait_for(lock, timeout, [&] { return received_.size() > index && received_[index].size() >= n; });
    return received_.size() > index ? received_[index] : std::string();
}

bool LiveSplitStandIn::wait_for_end_of(std::size_t index, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_.size() > index && ended_[index]; });
}

void LiveSplitStandIn::close_after(int commands, bool reset) {
    // Stored before the limit, so once serve() sees the new limit it also sees the manner of
    // closing.
    close_by_reset_ = reset;
    close_after_ = commands;
}

void LiveSplitStandIn::answer_every_command(bool answer) { answer_every_ = answer; }

void LiveSplitStandIn::start_attempt() {
    std::lock_guard lock(mutex_);
    timer_->start(Clock::now());
}

void LiveSplitStandIn::split() {
    std::lock_guard lock(mutex_);
    timer_->split(Clock::now());
}

void LiveSplitStandIn::reset_attempt() {
    std::lock_guard lock(mutex_);
    timer_->reset(Clock::now());
}

LiveSplitTimer LiveSplitStandIn::timer() const {
    std::lock_guard lock(mutex_);
    return *timer_;
}

std::vector<LiveSplitStandIn::Command> LiveSplitStandIn::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::string LiveSplitStandIn::states() const {
    std::string told;
    for (const Command& command : commands()) {
        if (command.text == "addloadingtimes 0") continue;
        const char state = command.text == "pausegametime" ? 'P' : command.text == "unpausegametime" ? 'U' : '?';
        // "pausegametime", "addloadingtimes 0", "pausegametime", "unpausegametime" give "PU".
        if (told.empty() || told.back() != state) told += state;
    }
    return told;
}

// Replays the commands of all connections as one sequence. Paused at 10 s, again at 12 s, resumed
// at 15 s and paused at 20 s, with until at 22 s: the second pause is ignored, 5 s and 2 s add up
// to 7 s, and paused stays true.
LiveSplitStandIn::Removal LiveSplitStandIn::removal(Clock::time_point until) const {
    Removal result;
    Clock::time_point paused_at{};
    for (const Command& command : commands()) {
        if (command.text == "pausegametime" && !result.paused) {
            result.paused = true;
            paused_at = command.at;
        } else if (command.text == "unpausegametime" && result.paused) {
            result.paused = false;
            result.removed += command.at - paused_at;
        }
    }
    if (result.paused) result.removed += until - paused_at;
    return result;
}

std::vector<LiveSplitStandIn::Clock::time_point> LiveSplitStandIn::accepted_at() const {
    std::lock_guard lock(mutex_);
    return accepted_at_;
}

void LiveSplitStandIn::kill(bool reset) {
    // serve() does the closing; the wait below lets the caller go on once the port is released, or
    // after five seconds.
    kill_ = reset ? 2 : 1;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return killed_; });
}

}  // namespace vantor::testing

// What holding LiveSplit in the game's state costs: the LiveSplit link connected for a second to a
// server on loopback that reads and drops every byte, with the state written again every
// `repeat_ms` (the default, 200) or never (the link before it wrote the state again). Counters:
// writes and command lines a second, and this process's processor time a second (the link's
// thread, the server's reading thread and the benchmark's own waiting, so an upper bound).
#include "vantor_igt/timer/live_split_client.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One connection accepted on 127.0.0.1, read and dropped; counts the lines.
class Sink {
public:
    Sink() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
        socklen_t size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int fd = accept(listener_, nullptr, nullptr);
            char buffer[4096];
            for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                writes_.fetch_add(1);
                for (ssize_t i = 0; i < n; ++i) lines_.fetch_add(buffer[i] == '\n' ? 1 : 0);
            }
            close(fd);
        });
    }
    ~Sink() {
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    long lines() const { return lines_.load(); }
    long writes() const { return writes_.load(); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<long> lines_{0};
    std::atomic<long> writes_{0};
    std::thread thread_;
};

void BM_ConnectedSecond(benchmark::State& state) {
    const int repeat_ms = static_cast<int>(state.range(0));
    double lines = 0;
    double writes = 0;
    double cpu = 0;
    double seconds = 0;
    for (auto _ : state) {
        Sink sink;
        vantor::LiveSplitClientOptions options;
        options.repeat_ms = repeat_ms;
        vantor::LiveSplitClient client({"127.0.0.1", sink.port()}, options);
        client.start();
        while (!client.connected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const long lines_before = sink.lines();
        const long writes_before = sink.writes();
        const double cpu_before = cpu_seconds();
        const auto began = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
        cpu += cpu_seconds() - cpu_before;
        lines += static_cast<double>(sink.lines() - lines_before);
        writes += static_cast<double>(sink.writes() - writes_before);
        seconds += elapsed;
        state.SetIterationTime(elapsed);
        client.stop();
    }
    state.counters["lines_per_s"] = lines / seconds;
    state.counters["writes_per_s"] = writes / seconds;
    state.counters["cpu_ms_per_s"] = 1000 * cpu / seconds;
}

// The default beat, and none.
BENCHMARK(BM_ConnectedSecond)
    ->Arg(vantor::LIVESPLIT_REPEAT_MS)
    ->Arg(600000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

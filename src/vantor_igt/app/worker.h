// The program's worker threads, each stopped and joined on every way out.
#pragma once

#include <functional>
#include <thread>

namespace vantor {

// A worker thread with its stop action. stop_and_join() stops it and waits for it; the
// destructor does the same, so that a start-up given up halfway leaves no thread running.
class Worker {
public:
    Worker(std::function<void()> body, std::function<void()> stop);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    void stop_and_join();

private:
    std::function<void()> stop_;
    std::thread thread_;
};

}  // namespace vantor

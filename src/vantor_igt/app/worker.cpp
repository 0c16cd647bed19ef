#include "vantor_igt/app/worker.h"

#include <utility>

namespace vantor {

Worker::Worker(std::function<void()> body, std::function<void()> stop)
    : stop_(std::move(stop)), thread_(std::move(body)) {}

Worker::~Worker() { stop_and_join(); }

void Worker::stop_and_join() {
    if (thread_.joinable()) {
        stop_();
        thread_.join();
    }
}

}  // namespace vantor

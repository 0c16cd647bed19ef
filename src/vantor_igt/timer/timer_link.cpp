#include "vantor_igt/timer/timer_link.h"

namespace vantor {

void DeliveryRecord::mark_delivered(std::uint64_t seq) {
    if (seq != 0) delivered_[seq % SIZE].store(seq, std::memory_order_release);
}

void DeliveryRecord::mark_no_attempt(std::uint64_t seq) {
    if (seq != 0) no_attempt_[seq % SIZE].store(seq, std::memory_order_release);
}

void DeliveryRecord::handled(std::uint64_t seq) {
    if (seq > handled_through_.load(std::memory_order_relaxed)) handled_through_.store(seq, std::memory_order_release);
}

bool DeliveryRecord::delivered(std::uint64_t seq) const {
    return seq != 0 && delivered_[seq % SIZE].load(std::memory_order_acquire) == seq;
}

bool DeliveryRecord::no_attempt(std::uint64_t seq) const {
    return seq != 0 && no_attempt_[seq % SIZE].load(std::memory_order_acquire) == seq;
}

}  // namespace vantor

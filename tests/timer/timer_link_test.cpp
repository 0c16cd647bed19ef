// The record of which loading changes a timer link delivered, read lock-free by other threads.
#include "vantor_igt/timer/timer_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vantor {
namespace {

TEST(DeliveryRecord, KeepsWhatWasDeliveredAndHowFarItWasHandled) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> delivered;
        std::vector<std::uint64_t> handled;
        std::uint64_t asked;
        bool expected_delivered;
        std::uint64_t expected_handled_through;
    };
    const auto far = DeliveryRecord::SIZE;
    const Case cases[] = {
        {"nothing yet", {}, {}, 1, false, 0},
        {"delivered", {1}, {1}, 1, true, 1},
        {"passed by while disconnected", {}, {1, 2}, 1, false, 2},
        {"the state sent on connecting", {2}, {1, 2}, 2, true, 2},
        {"handled never goes back", {}, {5, 3}, 3, false, 5},
        {"0 names no change", {0}, {0}, 0, false, 0},
        {"an older change in the same slot", {3, 3 + far}, {3 + far}, 3, false, 3 + far},
        {"the newer change in that slot", {3, 3 + far}, {3 + far}, 3 + far, true, 3 + far},
    };
    for (const Case& c : cases) {
        DeliveryRecord record;
        for (const auto seq : c.delivered) record.mark_delivered(seq);
        for (const auto seq : c.handled) record.handled(seq);
        EXPECT_EQ(record.delivered(c.asked), c.expected_delivered) << c.what;
        EXPECT_EQ(record.handled_through(), c.expected_handled_through) << c.what;
    }
}

// A reader that sees a change handled also sees whether it was delivered.
TEST(DeliveryRecordThreads, AHandledChangeShowsItsDelivery) {
    DeliveryRecord record;
    constexpr std::uint64_t CHANGES = 20000;
    // The writer stays within half the record of the reader, so nothing is overwritten unread.
    std::atomic<std::uint64_t> checked{0};
    std::thread link([&] {
        for (std::uint64_t seq = 1; seq <= CHANGES; ++seq) {
            while (seq > checked.load() + DeliveryRecord::SIZE / 2) std::this_thread::yield();
            if (seq % 3 != 0) record.mark_delivered(seq);
            record.handled(seq);
        }
    });
    bool all_right = true;
    while (checked.load() < CHANGES) {
        const std::uint64_t through = record.handled_through();
        for (std::uint64_t seq = checked.load() + 1; seq <= through; ++seq) {
            all_right = all_right && record.delivered(seq) == (seq % 3 != 0);
        }
        checked = through;
    }
    link.join();
    EXPECT_TRUE(all_right);
}

}  // namespace
}  // namespace vantor

// The record of which loading changes a timer link delivered, read lock-free by other threads.
#include "vantor_igt/timer/timer_link.h"
#include "support/threadless_link.h"
#include "vantor_igt/timer/timer_link_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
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

// A link that keeps every change it was told, from any thread.
struct ToldLink final : testing::ThreadlessLink {
    void set_loading(bool loading, std::uint64_t seq) override {
        const std::lock_guard lock(mutex);
        told.emplace_back(loading, seq);
    }
    bool connected() const override { return true; }
    std::string name() const override { return "told:"; }
    std::uint64_t handled_through() const override { return 0; }
    bool delivered(std::uint64_t) const override { return false; }
    std::vector<std::pair<bool, std::uint64_t>> changes() const {
        const std::lock_guard lock(mutex);
        return told;
    }
    mutable std::mutex mutex;
    std::vector<std::pair<bool, std::uint64_t>> told;
};

using Told = std::vector<std::pair<bool, std::uint64_t>>;

TEST(TimerLinkSet, TellsTheLinksOfTheMomentAndANewOneTheLatestChangeFirst) {
    const auto a = std::make_shared<ToldLink>();
    const auto b = std::make_shared<ToldLink>();
    TimerLinkSet set({a});
    set.replace({a, b});  // no change yet: nothing to tell
    EXPECT_EQ(b->changes(), Told{});
    set.replace({a});
    set.set_loading(true, 1);
    set.replace({a, b});  // switched on during a load: it pauses at once
    EXPECT_EQ(b->changes(), (Told{{true, 1}}));
    set.set_loading(false, 2);
    set.replace({b});
    set.set_loading(true, 3);
    EXPECT_EQ(a->changes(), (Told{{true, 1}, {false, 2}}));
    EXPECT_EQ(b->changes(), (Told{{true, 1}, {false, 2}, {true, 3}}));
    EXPECT_EQ(set.links(), TimerLinks{b});
}

// A link taken out goes once the last reader lets it go, not at the end of the program.
TEST(TimerLinkSet, ALinkTakenOutGoesWithItsLastReader) {
    auto link = std::make_shared<ToldLink>();
    const std::weak_ptr<ToldLink> watched = link;
    TimerLinkSet set({link});
    const TimerLinks held = set.links();  // a reader in the middle of a refresh
    set.replace({});
    link.reset();
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(held.front()->name(), "told:");
    const_cast<TimerLinks&>(held).clear();
    EXPECT_TRUE(watched.expired());
}

// Links switched on while the tracking thread tells changes miss none: each is told an unbroken
// run of changes from the one current when it came.
TEST(TimerLinkSetThreads, ALinkSwitchedOnMissesNoChange) {
    std::vector<std::shared_ptr<ToldLink>> links{std::make_shared<ToldLink>()};
    TimerLinkSet set({links.front()});
    constexpr std::uint64_t CHANGES = 20000;
    std::atomic<bool> done{false};
    std::thread tracking([&] {
        for (std::uint64_t seq = 1; seq <= CHANGES; ++seq) set.set_loading(seq % 2 == 1, seq);
        done = true;
    });
    while (!done.load()) {
        links.push_back(std::make_shared<ToldLink>());
        set.replace({links.back()});
        std::this_thread::yield();
    }
    tracking.join();
    bool unbroken = true;
    for (const auto& link : links) {
        const Told told = link->changes();
        for (std::size_t i = 1; i < told.size(); ++i) unbroken = unbroken && told[i].second == told[i - 1].second + 1;
        for (const auto& [loading, seq] : told) unbroken = unbroken && loading == (seq % 2 == 1);
    }
    EXPECT_TRUE(unbroken);
    EXPECT_EQ(links.back()->changes().back().second, CHANGES) << "the last link is told the last change";
}

}  // namespace
}  // namespace vantor

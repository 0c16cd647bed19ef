#include "vantor_igt/loads/load_log.h"
#include "support/frames.h"
#include "support/log_capture.h"
#include "support/threadless_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

namespace vantor {
namespace {

using testing::TempDir;
using namespace std::chrono;

// A timer link whose record the test writes.
struct RecordedLink final : testing::ThreadlessLink {
    void set_loading(bool, std::uint64_t) override {}
    bool connected() const override { return true; }
    std::string name() const override { return "recorded:"; }
    std::uint64_t handled_through() const override { return handled; }
    bool delivered(std::uint64_t seq) const override { return sent.count(seq) != 0; }
    bool no_attempt(std::uint64_t seq) const override { return unattempted.count(seq) != 0; }
    std::uint64_t handled = 0;
    std::set<std::uint64_t> sent;
    std::set<std::uint64_t> unattempted;  // answered "no attempt is running"
};

const system_clock::time_point NOON = system_clock::time_point(seconds(1'800'000'000)) + milliseconds(42);

LoadingChange change(std::uint64_t seq, double at_s) {
    return LoadingChange{seq, seq % 2 == 1, at_s, NOON + duration_cast<system_clock::duration>(duration<double>(at_s))};
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string field(const std::string& line, int index) {
    std::stringstream fields(line);
    std::string value;
    for (int i = 0; i <= index; ++i) std::getline(fields, value, ',');
    return value;
}

class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(LoadLog, WhatTheTimerGotDecidesEachRecord) {
    struct Case {
        const char* name;
        int links;                                  // 0: the timer is off
        std::vector<std::set<std::uint64_t>> sent;  // per link
        const char* timer;
        std::vector<std::set<std::uint64_t>> unattempted = {};  // per link, where given
    };
    const std::vector<Case> cases = {
        {"no link", 0, {}, "off"},
        {"both commands delivered", 1, {{1, 2}}, "paused"},
        {"the pause was lost", 1, {{2}}, "not connected"},
        {"the resume was lost", 1, {{1}}, "not connected"},
        {"never connected", 1, {{}}, "not connected"},
        {"one of two links got both", 2, {{1}, {1, 2}}, "paused"},
        {"neither of two got both", 2, {{1}, {2}}, "not connected"},
        // LiveSplit One answered that no attempt ran: it kept no game time for the load.
        {"no attempt throughout", 1, {{}}, "no attempt", {{1, 2}}},
        {"an attempt started in the load", 1, {{1, 2}}, "paused", {{1}}},
        {"no attempt at the start, the end lost", 1, {{}}, "not connected", {{1}}},
        {"paused by one, no attempt at the other", 2, {{1, 2}, {}}, "paused", {{}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::shared_ptr<TimerLink>> links;
        for (int i = 0; i < c.links; ++i) {
            auto link = std::make_shared<RecordedLink>();
            link->handled = 2;
            link->sent = c.sent[i];
            if (!c.unattempted.empty()) link->unattempted = c.unattempted[i];
            links.push_back(std::move(link));
        }
        const TimerLinkSet set(links);
        LoadLog log(dir.file("loads.csv"), set);
        log.change(change(1, 10.0));
        log.change(change(2, 11.6666));
        log.settle();
        const auto lines = lines_of(dir.file("loads.csv"));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "start,duration_s,timer");
        EXPECT_EQ(field(lines[1], 1), "1.667");
        EXPECT_EQ(field(lines[1], 2), c.timer);
        EXPECT_EQ(log.summary().count, 1);
        EXPECT_DOUBLE_EQ(log.summary().removed_s, std::string(c.timer) == "paused" ? 1.6666 : 0.0);
    }
}

TEST(LoadLog, ALoadWaitsUntilEveryLinkHasDealtWithItsEnd) {
    TempDir dir;
    const auto fast = std::make_shared<RecordedLink>();
    const auto slow = std::make_shared<RecordedLink>();
    const TimerLinkSet set({fast, slow});
    LoadLog log(dir.file("loads.csv"), set);
    log.change(change(1, 1.0));
    log.change(change(2, 2.0));
    log.change(change(3, 3.0));  // a load under way is never written
    fast->handled = 3;
    fast->sent = {1, 2, 3};
    slow->handled = 1;
    log.settle();
    EXPECT_FALSE(std::filesystem::exists(dir.file("loads.csv")));
    EXPECT_EQ(log.summary().count, 0);
    slow->handled = 2;
    log.settle();
    EXPECT_EQ(lines_of(dir.file("loads.csv")).size(), 2u);
    EXPECT_EQ(log.summary().count, 1);
}

// Settings switch links on and off while the program runs: a load counts the links that ran
// both when it began and when it ended, and waits only for those that still run.
TEST(LoadLog, ALoadCountsTheLinksThatRanThroughoutAndWaitsForNoneSwitchedOff) {
    TempDir dir;
    const auto kept = std::make_shared<RecordedLink>();
    const auto added = std::make_shared<RecordedLink>();
    auto removed = std::make_shared<RecordedLink>();
    const std::weak_ptr<RecordedLink> removed_watch = removed;
    TimerLinkSet now({kept, removed});
    LoadLog log(dir.file("loads.csv"), now);
    log.change(change(1, 1.0));
    now.replace({kept, added});  // switched on and off during the load
    removed->sent = {1, 2};
    removed.reset();
    log.change(change(2, 2.0));
    EXPECT_TRUE(removed_watch.expired()) << "the log keeps no link that did not run throughout";
    kept->handled = 2;
    kept->sent = {1};  // it missed the end: not paused
    added->handled = 2;
    added->sent = {1, 2};  // it says it got both, but did not run at the beginning
    log.settle();          // waits for no link: `removed` has stopped and will never deal with the end
    ASSERT_EQ(lines_of(dir.file("loads.csv")).size(), 2u);
    EXPECT_EQ(field(lines_of(dir.file("loads.csv"))[1], 2), "not connected");

    // A load while no link ran at its beginning: the timer was off for it.
    now.replace({});
    log.change(change(3, 3.0));
    now.replace({kept});
    log.change(change(4, 4.0));
    log.settle();
    ASSERT_EQ(lines_of(dir.file("loads.csv")).size(), 3u);
    EXPECT_EQ(field(lines_of(dir.file("loads.csv"))[2], 2), "off");
}

TEST(LoadLog, AppendsToAnExistingLogAndSettlesTheRestAtTheEnd) {
    TempDir dir;
    const std::string path = dir.file("loads.csv");
    std::ofstream(path) << "start,duration_s,timer\nearlier,1.000,paused\n";
    const auto stopped = std::make_shared<RecordedLink>();  // its thread has ended: it deals with nothing more
    stopped->sent = {1, 2, 3, 4};
    const TimerLinkSet set({stopped});
    {
        LoadLog log(path, set);
        log.change(change(1, 0.0));
        log.change(change(2, 0.25));
        log.change(change(3, 5.0));
        log.change(change(4, 70.0));
        log.settle();
        EXPECT_EQ(lines_of(path).size(), 2u);
    }
    const auto lines = lines_of(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "earlier,1.000,paused");
    EXPECT_EQ(field(lines[2], 1), "0.250");
    EXPECT_EQ(field(lines[3], 1), "65.000");
    EXPECT_EQ(field(lines[3], 2), "paused");
}

TEST(LoadLog, AnUnwritableFileIsOneLineAndTheCountGoesOn) {
    TempDir dir;
    const TimerLinkSet none;
    LoadLog log(dir.file("missing/loads.csv"), none);
    testing::LogCapture log_capture;
    for (std::uint64_t seq = 1; seq <= 6; ++seq) log.change(change(seq, static_cast<double>(seq)));
    log.settle();
    const std::string out = log_capture.text();
    EXPECT_EQ(out, "Cannot write the load log " + dir.file("missing/loads.csv") +
                       ": No such file or directory; the program goes on without it\n");
    EXPECT_EQ(log.summary().count, 3);
    EXPECT_DOUBLE_EQ(log.summary().longest_s, 1.0);
}

TEST(LoadLog, TimesAreLocalWithMillisecondsAndTheirOffset) {
    struct Case {
        const char* zone;
        const char* text;
    };
    // 1800000000 s after the epoch is 2027-01-15T08:00:00Z.
    const std::vector<Case> cases = {
        {"UTC0", "2027-01-15T08:00:00.042+00:00"},
        {"XYZ-1:30", "2027-01-15T09:30:00.042+01:30"},
        {"XYZ+9", "2027-01-14T23:00:00.042-09:00"},
        {"XYZ-14", "2027-01-15T22:00:00.042+14:00"},
    };
    for (const Case& c : cases) {
        ZoneGuard zone(c.zone);
        EXPECT_EQ(iso_local_time(NOON), c.text) << c.zone;
    }
}

TEST(LoadLog, TheWindowLineReadsAtAGlance) {
    struct Case {
        LoadSummary summary;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0}, "0 loads, 0:00.0 removed, longest 0:00.0"},
        {{1, 1.66, 1.66}, "1 load, 0:01.7 removed, longest 0:01.7"},
        {{12, 59.96, 7.04}, "12 loads, 1:00.0 removed, longest 0:07.0"},
        {{400, 3725.25, 65.0}, "400 loads, 62:05.3 removed, longest 1:05.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(load_summary_text(c.summary), c.text);
}

}  // namespace
}  // namespace vantor

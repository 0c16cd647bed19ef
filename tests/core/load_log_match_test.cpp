/*
 * Tests how a log of loading screens is lined up with the loads seen in a video, on made-up routes
 * and on hand-written tables. route() draws a video's loads from a seed and log_of() shifts and
 * jitters them into a log, so the true offset is known beforehand; joined() and without() then add
 * other runs or take loads out. The first test checks the offset from find_offset and counts the
 * pairs match_loads makes with it. The second fixes the offset and compares whole rows exactly,
 * and the last runs both steps in sequence.
 */
#include "vantor_core/load_log_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vantor {
namespace {

// 2026-12-17T19:14:03.512Z less the video's first second: where a log's clock puts a video's 0.
constexpr double OFFSET_S = 1797534842.512;
// One near it that the starts of the tables below, sixteenths and thirty-seconds of a second,
// add to and come back from exactly.
constexpr double ROUND_OFFSET_S = 1797534842.5;

// A run as a video shows it: from `first_s`, a load of 0.5 to 4 s every 20 to 80 s, in whole
// milliseconds. Each seed draws another route.
std::vector<VideoLoad> route(std::uint64_t seed, int count, double first_s = 5.0) {
    // The C++ standard fixes this engine's sequence, while the results of the library's
    // distributions may differ between implementations. With plain remainders a seed gives the
    // same route everywhere, so the expected counts can be constants.
    std::mt19937_64 random(seed);
    std::vector<VideoLoad> loads;
    double start_s = first_s;
    for (int i = 0; i < count; ++i) {
        // 500 + 0..3499 gives 0.500 to 3.999 s. The cast makes the division a floating-point one;
        // an integer division would leave whole seconds.
        const double duration_s = static_cast<double>(500 + random() % 3500) / 1000;
        loads.push_back({i + 1, start_s, duration_s});
        // The gap of 20.000 to 79.999 s counts from the load's end, so loads cannot overlap and
        // their starts only rise. One load and its gap take at most 83.998 s.
        start_s += duration_s + static_cast<double>(20'000 + random() % 60'000) / 1000;
    }
    return loads;
}

// What the program wrote of those loads: each start `offset_s` later, it and the duration moved
// by up to `jitter_ms` either way (the log's clock is not the video's frames).
std::vector<LoggedLoad> log_of(const std::vector<VideoLoad>& loads, double offset_s, int jitter_ms = 0,
                               std::uint64_t seed = 7) {
    std::mt19937_64 random(seed);
    const auto jitter_s = [&] {
        if (jitter_ms == 0) return 0.0;
        // The remainder becomes an int before the subtraction, because unsigned 0 - 20 would wrap
        // to a huge value. With a jitter_ms of 20 the remainder is 0 to 40 and the shift -0.020 to
        // 0.020 s.
        return static_cast<double>(static_cast<int>(random() % (2 * jitter_ms + 1)) - jitter_ms) / 1000;
    };
    std::vector<LoggedLoad> logged;
    for (const VideoLoad& load : loads) {
        const double start_s = offset_s + load.start_s + jitter_s();
        // The duration gets a shift of its own, drawn after the start's. The last field counts up
        // from 2 in each call, so these numbers repeat in joined logs.
        logged.push_back({start_s, load.duration_s + jitter_s(), TIMER_PAUSED, static_cast<int>(logged.size()) + 2});
    }
    return logged;
}

// Takes `a` by value, so the caller's list stays as it was. Nothing is sorted here: the callers
// pass the earlier run first.
template <typename T>
std::vector<T> joined(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `index` counts from 0 and must be below the size, since erasing at end() is undefined. In an
// untouched route index 6 is load 7. To drop two, take out the higher index first, as in
// without(without(video, 30), 3), so that the lower one still means the same load.
template <typename T>
std::vector<T> without(std::vector<T> loads, std::size_t index) {
    loads.erase(loads.begin() + static_cast<std::ptrdiff_t>(index));
    return loads;
}

TEST(FindOffset, LinesTheLogUpWithTheVideo) {
    // Where no offset is expected, within_s and matched keep their zeros and are not looked at.
    struct Case {
        const char* name;
        std::vector<VideoLoad> video;
        std::vector<LoggedLoad> logged;
        std::optional<double> offset_s;  // none: no offset
        double within_s = 0;
        int matched = 0;  // at the offset found, over the video's range
    };
    const auto video = route(1, 40);
    const auto other = route(2, 40);
    const double later_s = OFFSET_S + 3 * 3600 + 0.377;
    // Two loads of the same duration, twice over: once 50 ms early and late, once 5 ms.
    const std::vector<VideoLoad> pair = {{1, 10.0, 2.0}, {2, 40.0, 2.0}};
    // Both copies match two loads, so the count alone cannot choose; the second wins with starts 5
    // ms off instead of 50. Its errors are +5 and -5 ms, and the case allows only 1e-5 s, so an
    // offset taken from one of the two pairs alone would fail.
    const std::vector<LoggedLoad> two_copies = {{OFFSET_S + 10.05, 2.0, TIMER_PAUSED, 2},
                                                {OFFSET_S + 39.95, 2.0, TIMER_PAUSED, 3},
                                                {OFFSET_S + 600 + 10.005, 2.0, TIMER_PAUSED, 4},
                                                {OFFSET_S + 600 + 39.995, 2.0, TIMER_PAUSED, 5}};
    // Run 7 is the eighth and the only one drawn with route(3, 300), the video's route. It starts
    // 7 * 6 * 3600 = 151200 s after the first, which is the offset its case expects.
    std::vector<LoggedLoad> many_runs;
    for (std::uint64_t run = 0; run < 10; ++run) {
        const auto loads = run == 7 ? route(3, 300) : route(100 + run, 300);
        many_runs = joined(many_runs, log_of(loads, OFFSET_S + static_cast<double>(run) * 6 * 3600, 20, run));
    }
    // Even the exact logs need a small within_s: near 1.8e9 neighbouring doubles lie about 2.4e-7
    // apart, so adding the offset rounds each start. The jittered logs allow as much as one start
    // can move, 0.02 s.
    const std::vector<Case> cases = {
        {"an exact log", video, log_of(video, OFFSET_S), OFFSET_S, 1e-5, 40},
        {"a log hours away with 20 ms of jitter either way", video, log_of(video, later_s, 20), later_s, 0.02, 40},
        {"a load missing from the log", video, without(log_of(video, OFFSET_S, 20), 6), OFFSET_S, 0.02, 39},
        {"loads the video has not", without(without(video, 30), 3), log_of(video, OFFSET_S, 20), OFFSET_S, 0.02, 38},
        {"two runs hours apart, the video the second", video,
         joined(log_of(other, OFFSET_S - 5 * 3600, 20), log_of(video, OFFSET_S, 20)), OFFSET_S, 0.02, 40},
        {"two runs hours apart, the video the first", video,
         joined(log_of(video, OFFSET_S, 20), log_of(other, OFFSET_S + 2 * 3600, 20)), OFFSET_S, 0.02, 40},
        {"an attempt reset after the route's first three loads, an hour before", video,
         joined(log_of({video.begin(), video.begin() + 3}, OFFSET_S - 3600), log_of(video, OFFSET_S, 20)), OFFSET_S,
         0.02, 40},
        {"ten runs of 300 loads, the video the eighth", route(3, 300), many_runs, OFFSET_S + 7 * 6 * 3600, 0.02, 300},
        {"as many matched twice: the pairs closer in start", pair, two_copies, OFFSET_S + 600, 1e-5, 2},
        {"no load of the same duration", {{1, 10.0, 1.0}}, {{OFFSET_S + 10, 1.25, TIMER_PAUSED, 2}}, std::nullopt},
        {"an empty log", video, {}, std::nullopt},
        {"a video without loads", {}, log_of(video, OFFSET_S), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> found = find_offset(c.video, c.logged);
        // An ASSERT leaves the whole test, so the cases after a failing one do not run. It has to
        // come before the two dereferences below, which need both values.
        ASSERT_EQ(found.has_value(), c.offset_s.has_value());
        if (!found) continue;
        EXPECT_NEAR(*found - *c.offset_s, 0.0, c.within_s);
        // back() needs a load. The case without any expects no offset, so it has left the loop
        // body by now.
        const double to_s = c.video.back().start_s + c.video.back().duration_s;
        EXPECT_EQ(match_loads(c.video, c.logged, *found, 0.0, to_s).summary.matched, c.matched);
    }
}

TEST(MatchLoads, PairsEachLoadOnceAndListsTheRest) {
    using Row = LoadComparison;
    struct Case {
        const char* name;
        std::vector<VideoLoad> video;
        std::vector<LoggedLoad> logged;  // starts from ROUND_OFFSET_S
        double from_s = 0;
        double to_s = 100;
        std::vector<Row> rows;   // {load, video start, video duration, log start, log duration, difference, timer}
        LoadLogSummary summary;  // {matched, only in video, only in log, in range, offset, load time, removed, largest}
        // Numbers of the video loads that the log lacks or has as "not connected". Loads logged as
        // "no attempt" or "off" are not among them.
        std::vector<int> not_taken;
    };
    const std::vector<VideoLoad> three = {{1, 10.0, 1.5}, {2, 40.0, 2.25}, {3, 70.0, 0.5}};
    // Takes the start on the video's clock and moves it to the log's. Starts and durations are
    // binary fractions, so subtracting the offset again gives the very same number.
    const auto at = [](double start_s, double duration_s, const char* timer = TIMER_PAUSED) {
        return LoggedLoad{ROUND_OFFSET_S + start_s, duration_s, timer, 0};
    };
    // The cases hold the tolerance between two values: durations 0.09375 s apart still pair and
    // 0.125 s apart do not, while starts pair at 0.0625 s and not at 0.125 s. An empty field
    // stands for the side that lacks the load. Rows follow the start, and at equal starts the
    // video's row comes first. The largest difference goes by magnitude, so -0.09375 beats 0.0625;
    // between 0.0625 and -0.0625 the earlier row's is kept.
    const Case cases[] = {
        {"an exact log",
         three,
         {at(10.0, 1.5), at(40.0, 2.25), at(70.0, 0.5)},
         0,
         100,
         {{1, 10.0, 1.5, 10.0, 1.5, 0.0, "paused"},
          {2, 40.0, 2.25, 40.0, 2.25, 0.0, "paused"},
          {3, 70.0, 0.5, 70.0, 0.5, 0.0, "paused"}},
         {3, 0, 0, 3, ROUND_OFFSET_S, 4.25, 4.25, 0.0},
         {}},
        {"a load missing from the log, another the timer did not take",
         three,
         {at(10.0625, 1.5625), at(70.0, 0.4375, TIMER_NOT_CONNECTED)},
         0,
         100,
         {{1, 10.0, 1.5, 10.0625, 1.5625, 0.0625, "paused"},
          {2, 40.0, 2.25, {}, {}, {}, {}},
          {3, 70.0, 0.5, 70.0, 0.4375, -0.0625, "not connected"}},
         {2, 1, 0, 2, ROUND_OFFSET_S, 4.25, 1.5625, 0.0625},
         {2, 3}},
        {"no attempt and off are neither removed nor missed",
         three,
         {at(10.0, 1.5, TIMER_NO_ATTEMPT), at(40.0, 2.25, TIMER_OFF), at(70.0, 0.5)},
         0,
         100,
         {{1, 10.0, 1.5, 10.0, 1.5, 0.0, "no attempt"},
          {2, 40.0, 2.25, 40.0, 2.25, 0.0, "off"},
          {3, 70.0, 0.5, 70.0, 0.5, 0.0, "paused"}},
         {3, 0, 0, 3, ROUND_OFFSET_S, 4.25, 0.5, 0.0},
         {}},
        {"a load only the log has, in time order",
         three,
         {at(10.0, 1.5), at(25.0, 3.0, TIMER_NOT_CONNECTED), at(40.0, 2.25), at(70.0, 0.5)},
         0,
         100,
         {{1, 10.0, 1.5, 10.0, 1.5, 0.0, "paused"},
          {{}, {}, {}, 25.0, 3.0, {}, "not connected"},
          {2, 40.0, 2.25, 40.0, 2.25, 0.0, "paused"},
          {3, 70.0, 0.5, 70.0, 0.5, 0.0, "paused"}},
         {3, 0, 1, 4, ROUND_OFFSET_S, 4.25, 4.25, 0.0},
         {}},
        {"logged loads beyond the range by more than the tolerance are no rows",
         {{1, 40.0, 2.25}},
         {at(9.875, 1.5), at(9.9375, 0.75), at(40.0, 2.25), at(60.0625, 0.5), at(60.125, 0.5)},
         10,
         60,
         {{{}, {}, {}, 9.9375, 0.75, {}, "paused"},
          {1, 40.0, 2.25, 40.0, 2.25, 0.0, "paused"},
          {{}, {}, {}, 60.0625, 0.5, {}, "paused"}},
         {1, 0, 2, 3, ROUND_OFFSET_S, 2.25, 2.25, 0.0},
         {}},
        {"a duration beyond the tolerance: two loads, one in each",
         {{1, 10.0, 1.5}},
         {at(10.0, 1.625)},
         0,
         100,
         {{1, 10.0, 1.5, {}, {}, {}, {}}, {{}, {}, {}, 10.0, 1.625, {}, "paused"}},
         {0, 1, 1, 1, ROUND_OFFSET_S, 1.5, 0.0, std::nullopt},
         {1}},
        {"a start beyond the tolerance",
         {{1, 10.0, 1.5}},
         {at(9.875, 1.5)},
         0,
         100,
         {{{}, {}, {}, 9.875, 1.5, {}, "paused"}, {1, 10.0, 1.5, {}, {}, {}, {}}},
         {0, 1, 1, 1, ROUND_OFFSET_S, 1.5, 0.0, std::nullopt},
         {1}},
        {"two logged loads near one: the nearer start, not the earlier",
         {{1, 10.0, 1.5}},
         {at(10.03125, 1.5625), at(9.9375, 1.5)},
         0,
         100,
         {{{}, {}, {}, 9.9375, 1.5, {}, "paused"}, {1, 10.0, 1.5, 10.03125, 1.5625, 0.0625, "paused"}},
         {1, 0, 1, 2, ROUND_OFFSET_S, 1.5, 1.5625, 0.0625},
         {}},
        {"each logged load pairs once: two loads within the tolerance of one",
         {{1, 10.0, 1.5}, {2, 10.0625, 1.5}},
         {at(10.03125, 1.5)},
         0,
         100,
         {{1, 10.0, 1.5, 10.03125, 1.5, 0.0, "paused"}, {2, 10.0625, 1.5, {}, {}, {}, {}}},
         {1, 1, 0, 1, ROUND_OFFSET_S, 3.0, 1.5, 0.0},
         {2}},
        {"the largest difference with its sign",
         three,
         {at(10.0, 1.5625), at(40.0, 2.15625), at(70.0, 0.5625)},
         0,
         100,
         {{1, 10.0, 1.5, 10.0, 1.5625, 0.0625, "paused"},
          {2, 40.0, 2.25, 40.0, 2.15625, -0.09375, "paused"},
          {3, 70.0, 0.5, 70.0, 0.5625, 0.0625, "paused"}},
         {3, 0, 0, 3, ROUND_OFFSET_S, 4.25, 4.28125, -0.09375},
         {}},
        {"a video without loads",
         {},
         {at(10.0, 1.5), at(200.0, 1.5)},
         0,
         100,
         {{{}, {}, {}, 10.0, 1.5, {}, "paused"}},
         {0, 0, 1, 1, ROUND_OFFSET_S, 0.0, 0.0, std::nullopt},
         {}},
        {"nothing logged in the range",
         {{1, 10.0, 1.5}},
         {at(-3600.0, 1.5)},
         0,
         100,
         {{1, 10.0, 1.5, {}, {}, {}, {}}},
         {0, 1, 0, 0, ROUND_OFFSET_S, 1.5, 0.0, std::nullopt},
         {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadLogMatch match = match_loads(c.video, c.logged, ROUND_OFFSET_S, c.from_s, c.to_s);
        // Compared without a margin, doubles included, so a new case needs values that survive the
        // offset exactly.
        EXPECT_EQ(match.rows, c.rows);
        EXPECT_EQ(match.summary, c.summary);
        std::vector<int> not_taken;
        // Dereferencing needs a load number, so loads_not_taken must leave out rows that only the
        // log has. The case with an unconnected load at 25.0 checks this: it expects an empty
        // list.
        for (const LoadComparison& row : loads_not_taken(match)) not_taken.push_back(*row.load);
        EXPECT_EQ(not_taken, c.not_taken);
    }
}

// Found and matched together, as vantor-inspect does: a log hours away with jitter, a load the
// program missed and one the timer did not take, another run before, and loads outside the range.
TEST(MatchLoads, TheOffsetFoundPairsEveryLoadBothSaw) {
    // Starting at 30 s leaves room for the two earlier loads at 2 and 12 s, with the range
    // beginning between them and the route at 25 s.
    const auto video = route(5, 60, 30.0);
    std::vector<LoggedLoad> run = log_of(video, OFFSET_S + 7200.25, 20, 11);
    // Index 12 is load 13 and index 40 below is load 41. The first stays in the log and still
    // pairs, but was not taken; the second has no logged partner at all.
    run[12].timer = TIMER_NOT_CONNECTED;
    run = without(run, 40);
    // Loads before the range and after it, as the program logged them that evening.
    const auto before = log_of({{1, 2.0, 1.0}, {2, 12.0, 2.0}}, OFFSET_S + 7200.25);
    // 60 s after the last load's start, while the range ends 30 s after it.
    const auto after = log_of({{1, video.back().start_s + 60, 1.0}}, OFFSET_S + 7200.25);
    // The parts follow each other in time: route(6, 80) ends by 5 + 80 * 83.998, about 6725 s, and
    // the run's clock begins at 7200.25 s.
    const auto logged = joined(joined(joined(log_of(route(6, 80), OFFSET_S), before), run), after);
    const std::optional<double> offset_s = find_offset(video, logged);
    ASSERT_TRUE(offset_s);
    const LoadLogMatch match = match_loads(video, logged, *offset_s, 25.0, video.back().start_s + 30);
    EXPECT_EQ(match.summary.matched, 59);
    EXPECT_EQ(match.summary.only_in_video, 1);
    // Zero although the log holds the other route and three more loads: none of them falls into
    // the range.
    EXPECT_EQ(match.summary.only_in_log, 0);
    EXPECT_EQ(match.summary.logged_in_range, 59);
    ASSERT_TRUE(match.summary.largest_difference_s);
    EXPECT_LE(std::abs(*match.summary.largest_difference_s), 0.02 + 1e-9);
    std::vector<int> not_taken;
    for (const LoadComparison& row : loads_not_taken(match)) not_taken.push_back(*row.load);
    EXPECT_EQ(not_taken, (std::vector<int>{13, 41}));
    double removed_s = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        // `run` has already lost load 41, and load 13 is not paused, so this adds up 58 durations,
        // as logged and not as the video shows them.
        if (run[i].timer == TIMER_PAUSED) removed_s += run[i].duration_s;
    }
    EXPECT_NEAR(match.summary.log_removed_s, removed_s, 1e-9);
}

}  // namespace
}  // namespace vantor

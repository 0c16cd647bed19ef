#include "vantor_core/load_retime.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor {
namespace {

// All at once, as a reader of a whole video does: every frame, then the end of the video.
struct RetimeResult {
    std::vector<RetimedLoad> loads;
    RetimeSummary summary;
};

RetimeResult retime_loads(const std::vector<FrameVerdict>& frames, const RetimeOptions& options) {
    LoadRetimer retimer(options);
    RetimeResult result;
    const auto keep = [&result](const std::vector<RetimeEvent>& events) {
        for (const auto& event : events) {
            if (event.kind == RetimeEvent::Kind::ended) result.loads.push_back(event.load);
        }
    };
    for (const auto& frame : frames) {
        keep(retimer.add_frame(frame));
        if (retimer.done()) break;
    }
    keep(retimer.finish());
    result.summary = retimer.summary();
    return result;
}

// One frame per character ('L' loading, '.' not), 100 ms apart from 0.
std::vector<FrameVerdict> frames(const std::string& pattern, double interval_s = 0.1) {
    std::vector<FrameVerdict> out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        out.push_back({static_cast<std::int64_t>(i), static_cast<double>(i) * interval_s, pattern[i] == 'L'});
    }
    return out;
}

// Frames with the given timestamps and the pattern's verdicts.
std::vector<FrameVerdict> timed(const std::string& pattern, const std::vector<double>& timestamps_s) {
    std::vector<FrameVerdict> out = frames(pattern);
    for (std::size_t i = 0; i < out.size(); ++i) out[i].timestamp_s = timestamps_s[i];
    return out;
}

RetimeOptions range(double from_s, std::optional<double> to_s = std::nullopt, int min_frames = 1) {
    RetimeOptions options;
    options.from_s = from_s;
    options.to_s = to_s;
    options.min_frames = min_frames;
    return options;
}

TEST(RetimeLoads, LoadsAndTotals) {
    struct Case {
        const char* name;
        std::vector<FrameVerdict> frames;
        RetimeOptions options;
        std::vector<RetimedLoad> loads;  // {load, first_frame, end_frame, start_ms, end_ms, frames}
        RetimeSummary summary;           // {frames, from_ms, to_ms, loads, load_time_ms}
    };
    RetimeOptions single = range(0.0);
    single.nominal_frame_s = 1.0 / 60.0;
    const Case cases[] = {
        {"two loads",
         frames("..LLL..L.."),
         range(0.0),
         {{1, 2, 5, 200, 500, 3}, {2, 7, 8, 700, 800, 1}},
         {10, 0, 1000, 2, 400}},
        {"a load from the first frame", frames("LL.."), range(0.0), {{1, 0, 2, 0, 200, 2}}, {4, 0, 400, 1, 200}},
        {"a load to the video's end: the last frame plus one interval",
         frames("..LL"),
         range(0.0),
         {{1, 2, 4, 200, 400, 2}},
         {4, 0, 400, 1, 200}},
        {"min-frames 2 drops the one-frame load, numbers stay dense",
         frames(".L..LLL..L"),
         range(0.0, {}, 2),
         {{1, 4, 7, 400, 700, 3}},
         {10, 0, 1000, 1, 300}},
        {"min-frames 3 keeps a load of exactly 3",
         frames("..LLL..L.."),
         range(0.0, {}, 3),
         {{1, 2, 5, 200, 500, 3}},
         {10, 0, 1000, 1, 300}},
        {"from and to on frames: the load at the end is cut at to",
         frames("..LLL..L.."),
         range(0.3, 0.75),
         {{1, 3, 5, 300, 500, 2}, {2, 7, 8, 700, 750, 1}},
         {5, 300, 750, 2, 250}},
        {"from between frames: the frame on screen then is the first",
         frames("..LLL..L.."),
         range(0.25),
         {{1, 2, 5, 250, 500, 3}, {2, 7, 8, 700, 800, 1}},
         {8, 250, 1000, 2, 350}},
        {"from inside a load, min-frames counts only frames in the range",
         frames("LLL...LL.."),
         range(0.2, {}, 2),
         {{1, 6, 8, 600, 800, 2}},
         {8, 200, 1000, 1, 200}},
        {"to after the video's end ends at the video's end",
         frames("..LL"),
         range(0.0, 5.0),
         {{1, 2, 4, 200, 400, 2}},
         {4, 0, 400, 1, 200}},
        {"to inside the last frame", frames("..LL"), range(0.0, 0.35), {{1, 2, 4, 200, 350, 2}}, {4, 0, 350, 1, 150}},
        {"from at the video's end: an empty range", frames("..LL"), range(0.4), {}, {0, 400, 400, 0, 0}},
        {"from inside the last frame", frames("..LL"), range(0.35), {{1, 3, 4, 350, 400, 1}}, {1, 350, 400, 1, 50}},
        {"variable frame rate",
         timed(".LL.LL", {0.0, 0.016, 0.05, 0.1, 0.101, 0.2}),
         range(0.0),
         {{1, 1, 3, 16, 100, 2}, {2, 4, 6, 101, 299, 2}},
         {6, 0, 299, 2, 282}},
        {"59.94 frames a second: timestamps rounded to milliseconds",
         frames("..LLL", 1001.0 / 60000.0),
         range(0.0),
         {{1, 2, 5, 33, 83, 3}},
         {5, 0, 83, 1, 50}},
        {"one frame: its duration from the nominal rate",
         frames("L"),
         single,
         {{1, 0, 1, 0, 17, 1}},
         {1, 0, 17, 1, 17}},
        {"no frames", {}, range(0.0), {}, {0, 0, 0, 0, 0}},
        {"a timestamp going back counts as the one before: the load there lasts no time",
         timed(".L.L", {0.0, 0.1, 0.05, 0.2}),
         range(0.0),
         {{1, 3, 4, 200, 300, 1}},
         {4, 0, 300, 1, 100}},
    };
    for (const auto& c : cases) {
        const RetimeResult result = retime_loads(c.frames, c.options);
        EXPECT_EQ(result.loads, c.loads) << c.name;
        EXPECT_EQ(result.summary, c.summary) << c.name;
        EXPECT_EQ(result.summary.game_time_ms(), c.summary.real_time_ms() - c.summary.load_time_ms) << c.name;
    }
}

// How far the loads are exact: one more than the longest run of frames whose verdict was taken
// from the judged frames around them ('l' and ','), counted within the range only.
TEST(RetimeLoads, ExactFromOneMoreThanTheLongestRunNotJudged) {
    struct Case {
        const char* name;
        std::string pattern;
        RetimeOptions options;
        std::int64_t exact_from;
    };
    const Case cases[] = {
        {"every frame judged", "..LLL..L.", range(0), 1},
        {"runs of one and three", ".,.,,,L.", range(0), 4},
        {"a run inside a load", ".LllL.", range(0), 3},
        {"a run at the end", "L...,,", range(0), 3},
        {"a longer run before the range counts not", ",,,,.L,.", range(0.4), 2},
        {"nor one after it", ".,.L,,,,", range(0, 0.45), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameVerdict> verdicts = frames(c.pattern);
        for (std::size_t i = 0; i < c.pattern.size(); ++i) {
            verdicts[i].loading = c.pattern[i] == 'L' || c.pattern[i] == 'l';
            verdicts[i].judged = c.pattern[i] == 'L' || c.pattern[i] == '.';
        }
        EXPECT_EQ(retime_loads(verdicts, c.options).summary.exact_from_frames, c.exact_from);
    }
}

TEST(LoadRetimer, ReportsEachChangeAsItHappens) {
    using Kind = RetimeEvent::Kind;
    LoadRetimer retimer(range(0.0, 0.65, 2));
    std::vector<std::pair<std::int64_t, Kind>> seen;  // (frame index, change)
    const auto input = frames("..LL.L.L..");
    for (const auto& frame : input) {
        for (const auto& change : retimer.add_frame(frame)) seen.emplace_back(frame.index, change.kind);
        if (retimer.done()) break;
    }
    EXPECT_TRUE(retimer.done());
    EXPECT_TRUE(retimer.finish().empty());
    const std::vector<std::pair<std::int64_t, Kind>> expected = {{2, Kind::began},
                                                                 {4, Kind::ended},
                                                                 {5, Kind::began},
                                                                 {6, Kind::dropped}};
    EXPECT_EQ(seen, expected);
    // Frame 7 (at 700 ms) lies past `to`: the range ended there and nothing after it counts.
    const RetimeSummary summary = retimer.summary();
    EXPECT_EQ(summary.to_ms, 650);
    EXPECT_EQ(summary.frames, 7);
    EXPECT_EQ(summary.loads, 1);
}

TEST(LoadRetimer, ALoadOnScreenAtTheVideosEndEndsOnePastItsLastFrame) {
    LoadRetimer retimer(range(0.0));
    for (const auto& frame : frames("..LLL")) EXPECT_LE(retimer.add_frame(frame).size(), 1u);
    EXPECT_EQ(retimer.read_end_ms(), 500);
    const auto changes = retimer.finish();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, RetimeEvent::Kind::ended);
    EXPECT_EQ(changes[0].load, (RetimedLoad{1, 2, 5, 200, 500, 3}));
}

}  // namespace
}  // namespace vantor

// What the capture costs: the figures over the last ten seconds, their texts, and when the log
// is told them; and the tracking loop that paces the captures at their rate and measures them.
#include "vantor_igt/tracking/capture_cost.h"
#include "support/frames.h"
#include "support/log_capture.h"
#include "vantor_igt/tracking/tracking_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantor {
namespace {

// `per_second` captures a second of `took_ms` each from `from_s` to `to_s`, the process using
// `core` of a core; its processor time told once a second.
void run(CaptureCostMeter& meter, double from_s, double to_s, int per_second, double took_ms, double core,
         double& cpu_s) {
    const int steps = static_cast<int>((to_s - from_s) * per_second + 0.5);
    for (int i = 1; i <= steps; ++i) {
        const double at_s = from_s + static_cast<double>(i) / per_second;
        meter.captured(at_s, took_ms / 1000);
        if (i % per_second == 0) {
            cpu_s += core;
            meter.processor_time(at_s, cpu_s);
        }
    }
}

TEST(CaptureCostMeter, TakesItsFiguresOverTheLastTenSeconds) {
    CaptureCostMeter meter;
    double cpu_s = 5.0;
    meter.processor_time(100.0, cpu_s);
    EXPECT_EQ(meter.figures(100.0), std::nullopt) << "no share of a core from one look at the processor time";

    // Two seconds in: the rate is over the two seconds there were, not over ten.
    run(meter, 100.0, 102.0, 50, 2.0, 0.10, cpu_s);
    auto cost = meter.figures(102.0);
    ASSERT_TRUE(cost);
    EXPECT_EQ(cost->captures, 100);
    EXPECT_DOUBLE_EQ(cost->per_second, 50);
    EXPECT_DOUBLE_EQ(cost->median_ms, 2.0);
    EXPECT_NEAR(cost->core_percent, 10.0, 1e-9);

    // Twenty seconds of 100 a second at 1 ms and 30 %: the first two seconds are forgotten.
    run(meter, 102.0, 122.0, 100, 1.0, 0.30, cpu_s);
    cost = meter.figures(122.0);
    ASSERT_TRUE(cost);
    EXPECT_EQ(cost->captures, 1000);
    EXPECT_DOUBLE_EQ(cost->per_second, 100);
    EXPECT_DOUBLE_EQ(cost->median_ms, 1.0);
    EXPECT_NEAR(cost->core_percent, 30.0, 1e-9);

    // A window stops showing: no captures, and the share of an idle program.
    cpu_s += 0.01;
    meter.processor_time(133.0, cpu_s);
    cost = meter.figures(133.0);
    ASSERT_TRUE(cost);
    EXPECT_EQ(cost->captures, 0);
    EXPECT_EQ(cost->per_second, 0);
    EXPECT_EQ(cost->median_ms, 0);
    EXPECT_NEAR(cost->core_percent, 0.01 / 11 * 100, 1e-9) << "from the last look at or before the window's start";
}

TEST(CaptureCostMeter, TheNinetyNinthPercentileSeesTheSlowCapturesTheMedianHides) {
    CaptureCostMeter meter;
    meter.processor_time(0.0, 0.0);
    for (int i = 1; i <= 1000; ++i) meter.captured(i / 100.0, (i % 50 == 0 ? 30.0 : 0.5) / 1000);
    meter.processor_time(10.0, 1.0);
    const auto cost = meter.figures(10.0);
    ASSERT_TRUE(cost);
    EXPECT_DOUBLE_EQ(cost->median_ms, 0.5);
    EXPECT_DOUBLE_EQ(cost->p99_ms, 30.0) << "20 of 1000 captures took 30 ms: more than the slowest 1 %";
    EXPECT_NEAR(cost->core_percent, 10.0, 1e-9);
}

TEST(CaptureCost, Texts) {
    struct Case {
        CaptureCost cost;
        const char* status;
        const char* log;
    };
    const Case cases[] = {
        {{980, 0.4, 1.2, 98, 2.2},
         "capture 0.4 ms a frame, 98 a second; Vantor 2 % of a core",
         "Capture cost: 0.4 ms a frame (99th percentile 1.2 ms), 98 a second; Vantor 2 % of a core"},
        {{600, 0.043, 0.09, 60.4, 0.4},
         "capture 0.04 ms a frame, 60 a second; Vantor 0 % of a core",
         "Capture cost: 0.04 ms a frame (99th percentile 0.09 ms), 60 a second; Vantor 0 % of a core"},
        {{1000, 14.6, 41.0, 99.6, 152.0},
         "capture 15 ms a frame, 100 a second; Vantor 152 % of a core",
         "Capture cost: 15 ms a frame (99th percentile 41 ms), 100 a second; Vantor 152 % of a core"},
        {{0, 0, 0, 0, 0.6},
         "capture none in the last 10 s; Vantor 1 % of a core",
         "Capture cost: no capture in the last 10 s; Vantor 1 % of a core"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capture_cost_text(c.cost), c.status);
        EXPECT_EQ(capture_cost_log_line(c.cost), c.log);
    }
}

TEST(CaptureCostReport, LogsTenSecondsInThenWhenAFigureMovesByHalfAtMostOnceAMinute) {
    const CaptureCost usual{1000, 0.4, 1.0, 100, 2.0};
    CaptureCost slower = usual;
    slower.median_ms = 0.7;  // moved by 75 %
    CaptureCost busier = usual;
    busier.core_percent = 2.9;  // by 45 %: not half
    CaptureCost fewer = usual;
    fewer.per_second = 40;

    struct Step {
        double at_s;
        CaptureCost cost;
        bool due;
    };
    const Step steps[] = {
        {1009.0, usual, false},                            // a window not yet full
        {1010.0, usual, true},                             // start-up plus 10 s
        {1011.0, slower, false},                           // moved, but within the minute
        {1069.0, slower, false}, {1070.0, slower, true},   // a minute on and still moved
        {1071.0, busier, false}, {1200.0, slower, false},  // the same as logged
        {1201.0, busier, false},                           // 2.9 % from 2 %: less than half
        {1202.0, fewer, true},                             // 100 a second to 40
        {1300.0, fewer, false},
    };
    CaptureCostReport report(1000.0);
    for (const Step& step : steps) EXPECT_EQ(report.due(step.at_s, step.cost), step.due) << "at " << step.at_s;
}

TEST(CaptureCostReport, SmallFiguresMustMoveByMoreThanTheirLastDigitToCount) {
    const CaptureCost tiny{1000, 0.04, 0.1, 100, 0.3};
    CaptureCost still_tiny = tiny;
    still_tiny.median_ms = 0.09;    // more than doubled, but 0.05 ms
    still_tiny.core_percent = 0.8;  // likewise, 0.5 %
    CaptureCost not_tiny = tiny;
    not_tiny.core_percent = 3.0;
    CaptureCostReport report(0.0);
    EXPECT_TRUE(report.due(10.0, tiny));
    EXPECT_FALSE(report.due(100.0, still_tiny));
    EXPECT_TRUE(report.due(101.0, not_tiny));
}

// A tracking loop on a clock the test moves, over a grey picture whose capture takes `took_s`
// of that clock and as much processor time; the loop stops at `until_s`. Each capture's time is
// kept.
struct PacedLoop {
    explicit PacedLoop(int rate) {
        TrackingLoop::Options options;
        options.capture_rate = rate;
        options.make_capture = [this] {
            struct Timed final : WindowCapture {
                explicit Timed(PacedLoop& test) : test(test) {}
                Snapshot get_snapshot(const CaptureRequest&) override {
                    test.captured_at.push_back(test.now_s);
                    if (test.during_capture) test.during_capture();
                    test.now_s += test.took_s;
                    test.cpu_s += test.took_s;
                    return Snapshot{testing::solid(90, 160, Color(60, 70, 80)), std::nullopt, 1,
                                    CaptureRequest::whole_area()};
                }
                PacedLoop& test;
            };
            return std::make_unique<Timed>(*this);
        };
        options.clock = [this] { return now_s; };
        options.processor_seconds = [this] { return cpu_s; };
        options.sleep_until = [this](double until_s) {
            now_s = std::max(now_s, until_s);
            if (now_s >= stop_at_s) loop->stop();
        };
        loop = std::make_unique<TrackingLoop>(options);
    }

    // Captures for `seconds` of the loop's clock.
    void run_for(double seconds) {
        stop_at_s = now_s + seconds;
        loop->run();
    }
    // The captures made in [from_s, to_s).
    int captures_between(double from_s, double to_s) const {
        return static_cast<int>(std::count_if(captured_at.begin(), captured_at.end(),
                                              [&](double at) { return at >= from_s - 1e-9 && at < to_s - 1e-9; }));
    }

    double now_s = 500.0;
    double cpu_s = 0.0;
    double took_s = 0.0;
    double stop_at_s = 0.0;
    std::function<void()> during_capture;
    std::vector<double> captured_at;
    std::unique_ptr<TrackingLoop> loop;
};

TEST(CapturePacing, WindowCapturesComeAtTheRateWhateverACaptureTakes) {
    struct Case {
        int rate;
        double took_ms;
    };
    for (const Case c : {Case{10, 0.0}, Case{100, 0.0}, Case{100, 6.0}, Case{240, 3.0}}) {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + ", " + std::to_string(c.took_ms) + " ms a capture");
        PacedLoop paced(c.rate);
        paced.took_s = c.took_ms / 1000;
        paced.run_for(12.0);
        // Each second of the loop's clock after the first has its rate of captures, give or take
        // the one at a second's edge.
        for (double from = 501.0; from < 511.0; from += 1.0) {
            EXPECT_NEAR(paced.captures_between(from, from + 1.0), c.rate, 1) << "from " << from;
        }
        const auto cost = paced.loop->capture_cost();
        ASSERT_NE(cost, nullptr);
        EXPECT_NEAR(cost->per_second, c.rate, 0.2);
        EXPECT_NEAR(cost->median_ms, c.took_ms, 1e-6);
        EXPECT_NEAR(cost->core_percent, c.rate * c.took_ms / 10, 0.5) << "the processor time the captures took";
    }
}

TEST(CapturePacing, ACaptureSlowerThanTheRateIsNotMadeUpForByABurst) {
    PacedLoop paced(100);
    paced.took_s = 0.001;
    // One capture takes half a second: the next comes a period after it, not fifty at once.
    paced.during_capture = [&paced, slowed = false]() mutable {
        if (!slowed && paced.now_s > 502.0) {
            slowed = true;
            paced.now_s += 0.5;
        }
    };
    paced.run_for(4.0);
    for (std::size_t i = 1; i < paced.captured_at.size(); ++i) {
        EXPECT_GE(paced.captured_at[i] - paced.captured_at[i - 1], 0.01 - 1e-9) << "capture " << i;
    }
}

TEST(CapturePacing, ANewRateHoldsFromTheNextPause) {
    PacedLoop paced(100);
    paced.during_capture = [&paced] {
        if (paced.now_s >= 502.0) paced.loop->set_capture_rate(20);
    };
    paced.run_for(4.0);
    EXPECT_NEAR(paced.captures_between(501.0, 502.0), 100, 1);
    EXPECT_NEAR(paced.captures_between(502.5, 503.5), 20, 1);
}

TEST(CaptureCostInTheLoop, IsLoggedTenSecondsInAndAgainWhenItMovesAMinuteOn) {
    testing::LogCapture log;
    PacedLoop paced(100);
    paced.took_s = 0.002;
    paced.during_capture = [&paced] {
        if (paced.now_s >= 540.0) paced.took_s = 0.008;  // the game went fullscreen, say
    };
    paced.run_for(130.0);
    std::vector<std::string> cost_lines;
    for (const std::string& line : log.lines()) {
        if (line.rfind("Capture cost: ", 0) == 0) cost_lines.push_back(line);
    }
    EXPECT_EQ(cost_lines,
              (std::vector<std::string>{
                  "Capture cost: 2.0 ms a frame (99th percentile 2.0 ms), 100 a second; Vantor 20 % of a core",
                  "Capture cost: 8.0 ms a frame (99th percentile 8.0 ms), 100 a second; Vantor 80 % of a core",
              }));
    const auto cost = paced.loop->capture_cost();
    ASSERT_NE(cost, nullptr);
    EXPECT_EQ(capture_cost_text(*cost), "capture 8.0 ms a frame, 100 a second; Vantor 80 % of a core");
}

}  // namespace
}  // namespace vantor

// What the capture costs on this machine: how long one capture takes, how many a second, and
// the program's share of one core, over the last ten seconds; its status line, and when the
// log is told.
#pragma once

#include <deque>
#include <optional>
#include <string>

namespace vantor {

// The window the figures are taken over.
inline constexpr double CAPTURE_COST_WINDOW_S = 10.0;

struct CaptureCost {
    int captures = 0;         // in the window
    double median_ms = 0;     // of one capture; 0 without captures
    double p99_ms = 0;        // the 99th percentile, likewise
    double per_second = 0;    // captures a second
    double core_percent = 0;  // the program's processor time over the wall time, in percent of one core
    friend bool operator==(const CaptureCost&, const CaptureCost&) = default;
};

// Told each capture and, now and then, the process's processor time; both on one clock in
// seconds. One thread (the tracking loop's).
class CaptureCostMeter {
public:
    void captured(double at_s, double took_s);
    void processor_time(double at_s, double cpu_s);
    // The figures over the window up to `now_s`; none before a processor time was told twice.
    std::optional<CaptureCost> figures(double now_s);

private:
    struct Capture {
        double at_s;
        double took_s;
    };
    struct Sample {
        double at_s;
        double cpu_s;
    };
    void forget_before(double from_s);

    std::deque<Capture> captures_;
    std::deque<Sample> samples_;
};

// "capture 0.4 ms a frame, 98 a second; Vantor 2 % of a core"; "capture none in the last 10 s;
// ..." without captures.
std::string capture_cost_text(const CaptureCost& cost);
// The log's line: the status line's figures and the 99th percentile.
std::string capture_cost_log_line(const CaptureCost& cost);

// When the log is told the figures: ten seconds after the start (a full window), then whenever
// one of them (the time a capture takes, the captures a second, the share of a core) moved by
// more than half from what was last logged, at most once a minute.
class CaptureCostReport {
public:
    explicit CaptureCostReport(double start_s) : start_s_(start_s) {}
    // Whether `cost`, the figures at `now_s`, are to be logged now; if so they are the new base.
    bool due(double now_s, const CaptureCost& cost);

private:
    double start_s_;
    std::optional<double> logged_at_s_;
    CaptureCost logged_;
};

}  // namespace vantor

#include "vantor_igt/tracking/capture_cost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace vantor {

namespace {

constexpr double START_DELAY_S = CAPTURE_COST_WINDOW_S;
constexpr double LEAST_LOG_INTERVAL_S = 60.0;

// The smallest changes that count, whatever half of a figure is: a capture of 0.05 ms that
// takes 0.08 ms, or an idle program at 0.3 % that reaches 0.6 %, is not news.
constexpr double LEAST_MS_CHANGE = 0.1;
constexpr double LEAST_RATE_CHANGE = 2.0;
constexpr double LEAST_PERCENT_CHANGE = 1.0;

// The value at rank `fraction` of the sorted `values` (nearest rank).
double percentile(std::vector<double>& values, double fraction) {
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    const std::size_t index = std::min(values.size() - 1, rank == 0 ? 0 : rank - 1);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

// Two figures of a millisecond time: "0.04", "0.4", "4.2", "42".
std::string ms_text(double ms) {
    char text[32];
    if (ms >= 10) {
        std::snprintf(text, sizeof text, "%.0f", ms);
    } else if (ms >= 0.1) {
        std::snprintf(text, sizeof text, "%.1f", ms);
    } else {
        std::snprintf(text, sizeof text, "%.2f", ms);
    }
    return text;
}

std::string whole_text(double value) { return std::to_string(std::lround(value)); }

std::string core_text(const CaptureCost& cost) { return "Vantor " + whole_text(cost.core_percent) + " % of a core"; }

bool moved(double before, double now, double least) {
    const double change = std::abs(now - before);
    return change > before / 2 && change >= least;
}

}  // namespace

void CaptureCostMeter::captured(double at_s, double took_s) { captures_.push_back({at_s, std::max(0.0, took_s)}); }

void CaptureCostMeter::processor_time(double at_s, double cpu_s) { samples_.push_back({at_s, cpu_s}); }

void CaptureCostMeter::forget_before(double from_s) {
    while (!captures_.empty() && captures_.front().at_s <= from_s) captures_.pop_front();
    // One sample at or before the window's start is kept: the share is taken from it.
    while (samples_.size() > 2 && samples_[1].at_s <= from_s) samples_.pop_front();
}

std::optional<CaptureCost> CaptureCostMeter::figures(double now_s) {
    const double from_s = now_s - CAPTURE_COST_WINDOW_S;
    forget_before(from_s);
    if (samples_.size() < 2) return std::nullopt;
    CaptureCost cost;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const double wall_s = last.at_s - first.at_s;
    if (wall_s > 0) cost.core_percent = std::max(0.0, (last.cpu_s - first.cpu_s) / wall_s * 100);
    cost.captures = static_cast<int>(captures_.size());
    // Over the whole window once it has run that long; over what there was before.
    const double span_s = std::clamp(now_s - first.at_s, 0.0, CAPTURE_COST_WINDOW_S);
    if (span_s > 0) cost.per_second = cost.captures / span_s;
    if (!captures_.empty()) {
        std::vector<double> took;
        took.reserve(captures_.size());
        for (const Capture& capture : captures_) took.push_back(capture.took_s * 1000);
        cost.median_ms = percentile(took, 0.5);
        cost.p99_ms = percentile(took, 0.99);
    }
    return cost;
}

std::string capture_cost_text(const CaptureCost& cost) {
    if (cost.captures == 0) return "capture none in the last 10 s; " + core_text(cost);
    return "capture " + ms_text(cost.median_ms) + " ms a frame, " + whole_text(cost.per_second) + " a second; " +
           core_text(cost);
}

std::string capture_cost_log_line(const CaptureCost& cost) {
    if (cost.captures == 0) return "Capture cost: no capture in the last 10 s; " + core_text(cost);
    return "Capture cost: " + ms_text(cost.median_ms) + " ms a frame (99th percentile " + ms_text(cost.p99_ms) +
           " ms), " + whole_text(cost.per_second) + " a second; " + core_text(cost);
}

bool CaptureCostReport::due(double now_s, const CaptureCost& cost) {
    if (!logged_at_s_) {
        if (now_s - start_s_ < START_DELAY_S) return false;
    } else {
        if (now_s - *logged_at_s_ < LEAST_LOG_INTERVAL_S) return false;
        if (!moved(logged_.median_ms, cost.median_ms, LEAST_MS_CHANGE) &&
            !moved(logged_.per_second, cost.per_second, LEAST_RATE_CHANGE) &&
            !moved(logged_.core_percent, cost.core_percent, LEAST_PERCENT_CHANGE)) {
            return false;
        }
    }
    logged_at_s_ = now_s;
    logged_ = cost;
    return true;
}

}  // namespace vantor

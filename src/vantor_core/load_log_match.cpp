#include "vantor_core/load_log_match.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace vantor {

namespace {

constexpr double TOLERANCE_S = LOAD_MATCH_TOLERANCE_S;
// The offsets find_offset pairs the loads at: the densest windows of candidates, each at least a
// window's width from the others. A window counts pairs, not loads paired one to one, so more
// than the densest one is tried.
constexpr int OFFSETS_TRIED = 8;

struct Pairing {
    std::vector<int> logged_of;  // for each video load, the index of its logged load, or -1
    int matched = 0;
    double start_error_s = 0;  // over the pairs
};

std::vector<std::size_t> order_by(std::size_t size, const auto& less) {
    std::vector<std::size_t> order(size);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), less);
    return order;
}

// `eligible`: the logged loads that may be paired, in start order.
Pairing pair_loads(const std::vector<VideoLoad>& video, const std::vector<LoggedLoad>& logged,
                   const std::vector<std::size_t>& eligible, double offset_s) {
    // Both starts are near the offset, so each difference is exact; the video's then compare
    // with small numbers.
    std::vector<double> shifted_s(eligible.size());
    for (std::size_t i = 0; i < eligible.size(); ++i) shifted_s[i] = logged[eligible[i]].start_s - offset_s;
    std::vector<bool> used(eligible.size(), false);
    Pairing pairing;
    pairing.logged_of.assign(video.size(), -1);
    const auto by_start =
        order_by(video.size(), [&](std::size_t a, std::size_t b) { return video[a].start_s < video[b].start_s; });
    for (const std::size_t v : by_start) {
        const VideoLoad& load = video[v];
        std::size_t best = eligible.size();
        double best_error_s = 0;
        const auto first = std::lower_bound(shifted_s.begin(), shifted_s.end(), load.start_s - TOLERANCE_S);
        for (auto i = static_cast<std::size_t>(first - shifted_s.begin());
             i < shifted_s.size() && shifted_s[i] <= load.start_s + TOLERANCE_S; ++i) {
            const double error_s = std::abs(shifted_s[i] - load.start_s);
            if (used[i] || error_s > TOLERANCE_S) continue;
            if (std::abs(logged[eligible[i]].duration_s - load.duration_s) > TOLERANCE_S) continue;
            if (best == eligible.size() || error_s < best_error_s) {
                best = i;
                best_error_s = error_s;
            }
        }
        if (best == eligible.size()) continue;
        used[best] = true;
        pairing.logged_of[v] = static_cast<int>(eligible[best]);
        ++pairing.matched;
        pairing.start_error_s += best_error_s;
    }
    return pairing;
}

std::vector<std::size_t> by_start(const std::vector<LoggedLoad>& logged) {
    return order_by(logged.size(), [&](std::size_t a, std::size_t b) { return logged[a].start_s < logged[b].start_s; });
}

}  // namespace

std::optional<double> find_offset(const std::vector<VideoLoad>& video, const std::vector<LoggedLoad>& logged) {
    if (video.empty() || logged.empty()) return std::nullopt;
    // The candidates are offsets less a base near them, so that they keep fractions of a
    // millisecond and their differences are exact.
    const double base_s =
        std::floor(std::min_element(logged.begin(), logged.end(), [](const LoggedLoad& a, const LoggedLoad& b) {
                       return a.start_s < b.start_s;
                   })->start_s);
    // One candidate per pair of loads of about the same duration: the offset that lines them up.
    const auto by_duration = order_by(logged.size(), [&](std::size_t a, std::size_t b) {
        return logged[a].duration_s < logged[b].duration_s;
    });
    std::vector<double> durations_s(by_duration.size());
    for (std::size_t i = 0; i < by_duration.size(); ++i) durations_s[i] = logged[by_duration[i]].duration_s;
    std::vector<double> candidates;
    for (const VideoLoad& load : video) {
        const auto first = std::lower_bound(durations_s.begin(), durations_s.end(), load.duration_s - TOLERANCE_S);
        for (auto i = static_cast<std::size_t>(first - durations_s.begin());
             i < durations_s.size() && durations_s[i] <= load.duration_s + TOLERANCE_S; ++i) {
            candidates.push_back((logged[by_duration[i]].start_s - base_s) - load.start_s);
        }
    }
    if (candidates.empty()) return std::nullopt;
    std::sort(candidates.begin(), candidates.end());

    // The pairs that match at one offset have candidates within twice the tolerance of each
    // other: each window of that width, from one candidate on, and its median.
    const std::size_t n = candidates.size();
    std::vector<std::size_t> window_end(n);
    for (std::size_t i = 0, j = 0; i < n; ++i) {
        while (j < n && candidates[j] - candidates[i] <= 2 * TOLERANCE_S) ++j;
        window_end[i] = j;
    }
    const auto median = [&](std::size_t i) {
        const std::size_t count = window_end[i] - i;
        const std::size_t middle = i + count / 2;
        return count % 2 == 1 ? candidates[middle] : (candidates[middle - 1] + candidates[middle]) / 2;
    };
    std::vector<double> tried;
    for (int k = 0; k < OFFSETS_TRIED; ++k) {
        std::optional<std::size_t> densest;
        for (std::size_t i = 0; i < n; ++i) {
            if (densest && window_end[i] - i <= window_end[*densest] - *densest) continue;
            const double offset = median(i);
            const bool near_tried = std::any_of(tried.begin(), tried.end(), [&](double other) {
                return std::abs(other - offset) <= 2 * TOLERANCE_S;
            });
            if (!near_tried) densest = i;
        }
        if (!densest) break;
        tried.push_back(median(*densest));
    }

    const auto eligible = by_start(logged);
    std::optional<double> best_s;
    Pairing best;
    for (const double offset : tried) {
        const double offset_s = base_s + offset;
        Pairing pairing = pair_loads(video, logged, eligible, offset_s);
        if (pairing.matched == 0) continue;
        if (!best_s || pairing.matched > best.matched ||
            (pairing.matched == best.matched && pairing.start_error_s < best.start_error_s)) {
            best_s = offset_s;
            best = std::move(pairing);
        }
    }
    return best_s;
}

LoadLogMatch match_loads(const std::vector<VideoLoad>& video, const std::vector<LoggedLoad>& logged, double offset_s,
                         double from_s, double to_s) {
    std::vector<std::size_t> eligible;
    for (const std::size_t i : by_start(logged)) {
        const double start_s = logged[i].start_s - offset_s;
        if (start_s >= from_s - TOLERANCE_S && start_s <= to_s + TOLERANCE_S) eligible.push_back(i);
    }
    const Pairing pairing = pair_loads(video, logged, eligible, offset_s);

    LoadLogMatch match;
    LoadLogSummary& summary = match.summary;
    summary.offset_s = offset_s;
    summary.logged_in_range = static_cast<int>(eligible.size());
    std::vector<bool> paired(logged.size(), false);
    for (std::size_t v = 0; v < video.size(); ++v) {
        const VideoLoad& load = video[v];
        LoadComparison row;
        row.load = load.load;
        row.video_start_s = load.start_s;
        row.video_duration_s = load.duration_s;
        summary.video_load_time_s += load.duration_s;
        if (const int l = pairing.logged_of[v]; l >= 0) {
            const LoggedLoad& logged_load = logged[static_cast<std::size_t>(l)];
            paired[static_cast<std::size_t>(l)] = true;
            row.log_start_s = logged_load.start_s - offset_s;
            row.log_duration_s = logged_load.duration_s;
            row.difference_s = logged_load.duration_s - load.duration_s;
            row.timer = logged_load.timer;
            ++summary.matched;
            if (logged_load.timer == TIMER_PAUSED) summary.log_removed_s += logged_load.duration_s;
        } else {
            ++summary.only_in_video;
        }
        match.rows.push_back(std::move(row));
    }
    for (const std::size_t l : eligible) {
        if (paired[l]) continue;
        LoadComparison row;
        row.log_start_s = logged[l].start_s - offset_s;
        row.log_duration_s = logged[l].duration_s;
        row.timer = logged[l].timer;
        ++summary.only_in_log;
        match.rows.push_back(std::move(row));
    }
    const auto time_of = [](const LoadComparison& row) {
        return row.video_start_s ? *row.video_start_s : *row.log_start_s;
    };
    std::stable_sort(match.rows.begin(), match.rows.end(),
                     [&](const LoadComparison& a, const LoadComparison& b) { return time_of(a) < time_of(b); });
    for (const LoadComparison& row : match.rows) {
        if (!row.difference_s) continue;
        if (!summary.largest_difference_s || std::abs(*row.difference_s) > std::abs(*summary.largest_difference_s)) {
            summary.largest_difference_s = row.difference_s;
        }
    }
    return match;
}

std::vector<LoadComparison> loads_not_taken(const LoadLogMatch& match) {
    std::vector<LoadComparison> rows;
    for (const LoadComparison& row : match.rows) {
        if (row.load && (!row.timer || *row.timer == TIMER_NOT_CONNECTED)) rows.push_back(row);
    }
    return rows;
}

}  // namespace vantor

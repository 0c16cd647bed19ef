// A recorded run held against the load log the program wrote while it ran: the offset from the
// log's clock to the video's, the loads both saw, those only one saw, and how far the durations
// differ. The log's starts are seconds since the epoch, the video's seconds of the video, so the
// offset is some 1.7e9 s; the log's durations come from another clock than the video's frames,
// and differ from them by some tens of milliseconds.
#pragma once

#include "vantor_core/load_log_format.h"

#include <optional>
#include <string>
#include <vector>

namespace vantor {

// How far a start (once offset) and a duration may differ for a load of the video and a logged
// load to be the same load.
inline constexpr double LOAD_MATCH_TOLERANCE_S = 0.1;

struct VideoLoad {
    int load = 0;        // its number in the video's list
    double start_s = 0;  // seconds of the video
    double duration_s = 0;
};

// The offset S from the log's clock to the video's (video time = log start - S) under which the
// most loads match one to one (as match_loads pairs them, over the whole log); of offsets that
// match as many, the one whose pairs' starts differ least in all. None when no load of the video
// has a logged load of its duration. Takes a log of several runs of the program, thousands of
// loads, in well under a second.
std::optional<double> find_offset(const std::vector<VideoLoad>& video, const std::vector<LoggedLoad>& logged);

// One row of the comparison: a load both saw, or one only the video or only the log saw.
struct LoadComparison {
    std::optional<int> load;  // the video's number
    std::optional<double> video_start_s;
    std::optional<double> video_duration_s;
    std::optional<double> log_start_s;  // the log's start minus the offset: seconds of the video
    std::optional<double> log_duration_s;
    std::optional<double> difference_s;  // the log's duration minus the video's, for a load both saw
    std::optional<std::string> timer;    // what the log says the timer got
    friend bool operator==(const LoadComparison&, const LoadComparison&) = default;
};

struct LoadLogSummary {
    int matched = 0;
    int only_in_video = 0;
    int only_in_log = 0;      // of those in the video's range
    int logged_in_range = 0;  // matched + only_in_log
    double offset_s = 0;
    double video_load_time_s = 0;                // every load of the video
    double log_removed_s = 0;                    // the logged durations of the matched loads the timer paused
    std::optional<double> largest_difference_s;  // the difference of largest size, with its sign
    friend bool operator==(const LoadLogSummary&, const LoadLogSummary&) = default;
};

struct LoadLogMatch {
    std::vector<LoadComparison> rows;  // in time order: the video's start, or the log's for its own rows
    LoadLogSummary summary;
};

// The loads of the video and of the log paired at `offset_s`: each video load, in time order,
// with the unused logged load of nearest start within the tolerance of both start and duration.
// Logged loads that begin outside the video's range [from_s, to_s] by more than the tolerance
// are left out of rows and counts alike.
LoadLogMatch match_loads(const std::vector<VideoLoad>& video, const std::vector<LoggedLoad>& logged, double offset_s,
                         double from_s, double to_s);

// The rows of the video's loads the timer did not take: logged as "not connected" (they
// counted as game time), or not logged at all.
std::vector<LoadComparison> loads_not_taken(const LoadLogMatch& match);

}  // namespace vantor

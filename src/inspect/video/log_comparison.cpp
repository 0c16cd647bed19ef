/*
 * Matches the loads of a video with those of a live log and puts the result into the forms retime
 * gives out. Reading the log and comparing both report failure as LogComparisonError, so a caller
 * handles one type. The LoadLogMatch that comes back is the one source for the JSON lines, the
 * totals, the line of missed loads, the CSV and the sheet's notes, none of which change it. An
 * optional without a value stays visible as missing all the way through.
 */
#include "inspect/video/log_comparison.h"

#include "inspect/video/retime_drawing.h"
#include "inspect/video/video_retime.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vantor::inspect {

namespace {

// Seconds rounded to milliseconds, as every time retime shows.
double to_millis(double seconds) { return double(std::llround(seconds * 1000.0)) / 1000.0; }

// A missing time becomes null and not 0, which would read as a real time or a perfect match.
Json seconds_or_null(const std::optional<double>& seconds) {
    return seconds ? Json(to_millis(*seconds)) : Json(nullptr);
}

std::string cell(const std::optional<double>& seconds) { return seconds ? seconds_text(*seconds) : ""; }

}  // namespace

std::vector<LoggedLoad> read_load_log(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LogComparisonError(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw LogComparisonError(path + ": cannot be read");
    try {
        return parse_load_log(text.str(), path);
    } catch (const LoadLogError& e) {
        // Parsing errors take this module's own type, so the command can treat an unreadable and a
        // malformed log alike.
        throw LogComparisonError(e.what());
    }
}

LoadLogMatch compare_with_log(const std::string& log_path, const std::vector<LoggedLoad>& logged,
                              const std::vector<RetimedLoad>& loads, const RetimeSummary& summary,
                              std::optional<double> offset_s) {
    std::vector<VideoLoad> video;
    video.reserve(loads.size());
    for (const RetimedLoad& load : loads) {
        // The matcher works in seconds, so a load of 1734 ms goes in as 1.734.
        video.push_back({load.load, double(load.start_ms) / 1000.0, double(load.duration_ms()) / 1000.0});
    }
    // An offset that was given is used as it is, with no search. Past this block the offset has a
    // value, whichever way it came.
    if (!offset_s) offset_s = find_offset(video, logged);
    if (!offset_s) {
        throw LogComparisonError("no load of " + log_path +
                                 " matches a load of the video (start and duration within 0.1 s); give the "
                                 "offset with --offset");
    }
    LoadLogMatch match =
        match_loads(video, logged, *offset_s, double(summary.from_ms) / 1000.0, double(summary.to_ms) / 1000.0);
    // An offset given by hand can move the whole log outside the video's range. Stopping here
    // avoids a table in which each video load merely looks missed.
    if (match.summary.logged_in_range == 0) {
        throw LogComparisonError(log_path + " holds no load in the video's range (" +
                                 seconds_text(double(summary.from_ms) / 1000.0) + " s to " +
                                 seconds_text(double(summary.to_ms) / 1000.0) + " s) at the offset " +
                                 seconds_text(*offset_s) + " s");
    }
    return match;
}

Json comparison_json(const LoadComparison& row) {
    Json line;
    line["load"] = row.load ? Json(*row.load) : Json(nullptr);
    line["video_start"] = seconds_or_null(row.video_start_s);
    line["video_duration"] = seconds_or_null(row.video_duration_s);
    line["log_start"] = seconds_or_null(row.log_start_s);
    line["log_duration"] = seconds_or_null(row.log_duration_s);
    line["difference"] = seconds_or_null(row.difference_s);
    line["timer"] = row.timer ? Json(*row.timer) : Json(nullptr);
    return line;
}

void add_comparison_totals(Json& summary, const LoadLogSummary& totals) {
    summary["matched"] = totals.matched;
    summary["only_in_video"] = totals.only_in_video;
    summary["only_in_log"] = totals.only_in_log;
    summary["offset"] = to_millis(totals.offset_s);
    summary["video_load_time"] = to_millis(totals.video_load_time_s);
    summary["log_removed"] = to_millis(totals.log_removed_s);
    // Unlike the totals above, this one may have no value, and is then null.
    summary["largest_difference"] = seconds_or_null(totals.largest_difference_s);
}

std::string not_taken_line(const LoadLogMatch& match) {
    const std::vector<LoadComparison> missed = loads_not_taken(match);
    if (missed.empty()) return "";
    std::string line = std::to_string(missed.size()) + (missed.size() == 1 ? " load" : " loads") +
                       " in the video the timer did not take:";
    for (std::size_t i = 0; i < missed.size(); ++i) {
        const LoadComparison& row = missed[i];
        // The reason in brackets is the log's timer text where the row has one. A load without it
        // is named as not in the log, so the two cases stay apart.
        line += (i == 0 ? " load " : ", load ") + std::to_string(row.load.value_or(0)) + " at " +
                clock_text(std::llround(row.video_start_s.value_or(0.0) * 1000.0)) + " (" +
                (row.timer ? *row.timer : std::string("not in the log")) + ")";
    }
    return line;
}

void write_comparison_csv(const std::string& path, const LoadLogMatch& match) {
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    out << "load,video_start,video_duration,log_start,log_duration,difference,timer\n";
    for (const LoadComparison& row : match.rows) {
        out << (row.load ? std::to_string(*row.load) : "") << ',' << cell(row.video_start_s) << ','
            << cell(row.video_duration_s) << ',' << cell(row.log_start_s) << ',' << cell(row.log_duration_s) << ','
            << cell(row.difference_s) << ',' << row.timer.value_or("") << '\n';
    }
    // Buffered bytes may fail only when they reach the disk, so the flush has to come before the
    // test. A failed open leaves the stream in a failed state too, so this one test covers it.
    out.flush();
    if (!out) throw std::runtime_error(path + ": cannot be written");
}

std::vector<std::string> log_notes(const LoadLogMatch& match, const std::vector<RetimedLoad>& loads) {
    std::vector<std::string> notes;
    notes.reserve(loads.size());
    for (const RetimedLoad& load : loads) {
        std::string note = "not in the log";
        for (const LoadComparison& row : match.rows) {
            // A row found only in the log has no load number and so equals no load here. A row
            // without a log duration leaves the default note standing.
            if (row.load == load.load && row.log_duration_s) {
                note = "log " + seconds_text(*row.log_duration_s) + " s, " + row.timer.value_or("");
            }
        }
        // One note is added per load, in the order of the loads, so a note's index is its load's
        // index.
        notes.push_back(note);
    }
    return notes;
}

}  // namespace vantor::inspect

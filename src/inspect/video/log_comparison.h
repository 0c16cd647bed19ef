// `retime --against loads.csv`: the loads a video shows held against those the program's live
// log recorded while the run was played (vantor_core/load_log_match.h), as standard output,
// standard error, the CSV file and the contact sheet show them.
#pragma once

#include "vantor_core/json_text.h"
#include "vantor_core/load_log_match.h"
#include "vantor_core/load_retime.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor::inspect {

// The log cannot be read, or holds nothing to compare: one line, exit status 2.
class LogComparisonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The log's loads. Throws LogComparisonError naming the file (and the line).
std::vector<LoggedLoad> read_load_log(const std::string& path);

// The video's loads in its range [from, to) against the log's, at `offset_s` or, without it, at
// the offset that matches the most. Throws LogComparisonError when no offset matches a load, or
// no logged load lies in the range.
LoadLogMatch compare_with_log(const std::string& log_path, const std::vector<LoggedLoad>& logged,
                              const std::vector<RetimedLoad>& loads, const RetimeSummary& summary,
                              std::optional<double> offset_s);

// One row as a JSON line's value; the fields of the side a load is missing from are null.
Json comparison_json(const LoadComparison& row);
// The comparison's totals, added to the summary line.
void add_comparison_totals(Json& summary, const LoadLogSummary& totals);
// The moderator's first question, one line: the video's loads the timer did not take. Empty
// when it took them all.
std::string not_taken_line(const LoadLogMatch& match);
// The rows as CSV, "\n" line ends, empty cells where JSON has null. Throws std::runtime_error.
void write_comparison_csv(const std::string& path, const LoadLogMatch& match);
// For each of the loads, what the log says of it: "log 1.734 s, paused" or "not in the log".
std::vector<std::string> log_notes(const LoadLogMatch& match, const std::vector<RetimedLoad>& loads);

}  // namespace vantor::inspect

// loads.csv, the live load log: the program writes one line per load as it ends, and
// vantor-inspect reads the file back to hold a recorded run against it. Both sides are here so
// that they cannot drift apart.
//
//   start,duration_s,timer
//   2026-12-17T20:14:03.512+01:00,1.734,paused
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor {

inline constexpr const char* LOAD_LOG_FILE = "loads.csv";
inline constexpr const char* LOAD_LOG_HEADER = "start,duration_s,timer";

// What the timer got for a load: "paused" (a timer took both the pause and the resume), "no
// attempt" (LiveSplit One answered that no attempt was running, throughout the load), "not
// connected" (the load counted as game time), "off" (no timer link ran).
inline constexpr const char* TIMER_PAUSED = "paused";
inline constexpr const char* TIMER_NO_ATTEMPT = "no attempt";
inline constexpr const char* TIMER_NOT_CONNECTED = "not connected";
inline constexpr const char* TIMER_OFF = "off";

struct LoadRecord {
    std::chrono::system_clock::time_point began;
    double duration_s = 0;
    std::string timer;  // one of the TIMER_ texts
};

// "2026-12-17T05:55:01.123+01:00": local time with milliseconds and the offset from UTC. A
// moment the C library cannot convert is written in UTC, "+00:00".
std::string iso_local_time(std::chrono::system_clock::time_point time);
// One CSV line, without its line end.
std::string load_record_line(const LoadRecord& record);

// A load log that cannot be read; its message is one line naming the file and the line.
class LoadLogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LoggedLoad {
    double start_s = 0;  // seconds since the Unix epoch (UTC), from the local time and its offset
    double duration_s = 0;
    std::string timer;  // one of the TIMER_ texts
    int line = 0;       // in the file, from 1
    friend bool operator==(const LoggedLoad&, const LoggedLoad&) = default;
};

// The loads of a load log's text, in the file's order; errors name the file as `name`. Takes
// what the program writes and what becomes of it: the header on any line (runs append to one
// file, and files get joined), LF or CRLF line ends, a UTF-8 byte order mark, blank lines, and
// starts with an offset +HH:MM, -HH:MM or Z whose seconds have a fraction of up to 9 digits or
// none. Throws LoadLogError at the first other line (a start that is no real moment, or outside
// the years 1970 to 2199; a duration that is not a number of seconds of 0 or more; an unknown
// timer), and for a file that holds no load. Independent of the locale and the time zone.
std::vector<LoggedLoad> parse_load_log(const std::string& text, const std::string& name);

}  // namespace vantor

#include "vantor_core/load_log_format.h"

#include "vantor_core/local_time.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace vantor {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr const char* TIMERS[] = {TIMER_PAUSED, TIMER_NO_ATTEMPT, TIMER_NOT_CONNECTED, TIMER_OFF};
constexpr long long SECONDS_PER_DAY = 86400;

struct CivilDate {
    long long year;
    int month;
    int day;
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (Howard Hinnant's
// algorithm): the file's times are read the same whatever the machine's time zone.
constexpr long long days_from_civil(long long year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long year_of_era = year - era * 400;
    const long long day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

constexpr CivilDate civil_from_days(long long days) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long day_of_era = days - era * 146097;
    const long long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long shifted_month = (5 * day_of_year + 2) / 153;
    const int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The program's clock holds nanoseconds in 64 bits, which end in 2262: every start the reader
// takes is one the program can write back, in any time zone.
constexpr long long LAST_START_S = days_from_civil(2200, 1, 1) * SECONDS_PER_DAY;

bool leap_year(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(long long year, int month) {
    constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : DAYS[month - 1];
}

// UTC written by hand, for the moments the C library cannot convert.
std::string iso_utc_time(long long seconds, int ms) {
    const long long days = seconds >= 0 ? seconds / SECONDS_PER_DAY : -((-seconds - 1) / SECONDS_PER_DAY) - 1;
    const long long in_day = seconds - days * SECONDS_PER_DAY;
    const CivilDate date = civil_from_days(days);
    char text[80];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02lld:%02lld:%02lld.%03d+00:00", date.year, date.month,
                  date.day, in_day / 3600, in_day / 60 % 60, in_day % 60, ms);
    return text;
}

// A start as written, before its fields are checked for a real moment.
struct WrittenTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::string_view fraction;  // the digits after the point, none or up to 9
    int offset_sign = 1;
    int offset_hours = 0;
    int offset_minutes = 0;
};

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool at_end() const { return pos_ == text_.size(); }
    bool take(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // Exactly `count` ASCII digits.
    std::optional<int> number(std::size_t count) {
        if (text_.size() - pos_ < count) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }
    std::string_view digits() {
        const std::size_t first = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return text_.substr(first, pos_ - first);
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
std::optional<WrittenTime> read_written_time(std::string_view text) {
    Cursor in(text);
    WrittenTime t;
    const auto field = [&in](int& out, std::size_t count, char after) {
        const auto value = in.number(count);
        if (!value || (after != 0 && !in.take(after))) return false;
        out = *value;
        return true;
    };
    if (!field(t.year, 4, '-') || !field(t.month, 2, '-') || !field(t.day, 2, 'T') || !field(t.hour, 2, ':') ||
        !field(t.minute, 2, ':') || !field(t.second, 2, 0)) {
        return std::nullopt;
    }
    if (in.take('.')) {
        t.fraction = in.digits();
        if (t.fraction.empty() || t.fraction.size() > 9) return std::nullopt;
    }
    if (in.take('Z')) return in.at_end() ? std::optional(t) : std::nullopt;
    if (in.take('-')) {
        t.offset_sign = -1;
    } else if (!in.take('+')) {
        return std::nullopt;
    }
    if (!field(t.offset_hours, 2, ':') || !field(t.offset_minutes, 2, 0) || !in.at_end()) return std::nullopt;
    return t;
}

bool real_moment(const WrittenTime& t) {
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= days_in_month(t.year, t.month) && t.hour <= 23 &&
           t.minute <= 59 && t.second <= 59 && t.offset_hours <= 23 && t.offset_minutes <= 59;
}

// A field of the file inside a message: quoted, its bytes beyond printable ASCII escaped so that
// the message stays one line, and cut when long.
std::string shown(std::string_view field) {
    constexpr std::size_t MOST = 40;
    std::string out = "\"";
    for (std::size_t i = 0; i < field.size() && i < MOST; ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    if (field.size() > MOST) out += "...";
    return out + "\"";
}

struct LineError {
    std::string what;
};

double start_of(std::string_view field) {
    const auto written = read_written_time(field);
    if (!written) throw LineError{"the start " + shown(field) + " is not a time like 2026-12-17T20:14:03.512+01:00"};
    if (!real_moment(*written)) throw LineError{"the start " + shown(field) + " is not a real date and time"};
    const WrittenTime& t = *written;
    const long long offset_s = t.offset_sign * (t.offset_hours * 3600LL + t.offset_minutes * 60LL);
    const long long whole_s = days_from_civil(t.year, t.month, t.day) * SECONDS_PER_DAY + t.hour * 3600LL +
                              t.minute * 60LL + t.second - offset_s;
    if (whole_s < 0 || whole_s >= LAST_START_S) {
        throw LineError{"the start " + shown(field) + " is outside the years 1970 to 2199"};
    }
    // Read back as one decimal number, so that the value is the double nearest to what the file
    // says (and 1797534843.512 compares equal to the start written so).
    char number[32];  // up to 10 digits, the point and 9 more
    char* end = std::to_chars(number, number + 12, whole_s).ptr;
    if (!t.fraction.empty()) {
        *end++ = '.';
        for (const char c : t.fraction) *end++ = c;
    }
    double start_s = 0;
    std::from_chars(number, end, start_s, std::chars_format::fixed);
    return start_s;
}

double duration_of(std::string_view field) {
    double duration_s = 0;
    const auto [end, error] =
        std::from_chars(field.data(), field.data() + field.size(), duration_s, std::chars_format::fixed);
    if (field.empty() || error != std::errc() || end != field.data() + field.size() || !std::isfinite(duration_s)) {
        throw LineError{"the duration " + shown(field) + " is not a number of seconds"};
    }
    if (std::signbit(duration_s)) throw LineError{"the duration " + shown(field) + " is negative"};
    return duration_s;
}

std::string timer_of(std::string_view field) {
    for (const char* timer : TIMERS) {
        if (field == timer) return timer;
    }
    throw LineError{"the timer " + shown(field) + " is not " + TIMER_PAUSED + ", " + TIMER_NO_ATTEMPT + ", " +
                    TIMER_NOT_CONNECTED + " or " + TIMER_OFF};
}

LoggedLoad load_of(std::string_view line, int number) {
    const std::size_t first = line.find(',');
    const std::size_t second = first == std::string_view::npos ? first : line.find(',', first + 1);
    if (second == std::string_view::npos || line.find(',', second + 1) != std::string_view::npos) {
        std::size_t fields = 1;
        for (const char c : line) fields += c == ',' ? 1 : 0;
        throw LineError{std::to_string(fields) + (fields == 1 ? " field" : " fields") + " (expected " +
                        LOAD_LOG_HEADER + ")"};
    }
    LoggedLoad load;
    load.start_s = start_of(line.substr(0, first));
    load.duration_s = duration_of(line.substr(first + 1, second - first - 1));
    load.timer = timer_of(line.substr(second + 1));
    load.line = number;
    return load;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

std::string iso_local_time(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since_epoch = time.time_since_epoch();
    const auto whole = floor<seconds>(since_epoch);
    const int ms = static_cast<int>(duration_cast<milliseconds>(since_epoch - whole).count());
    const auto t = static_cast<std::time_t>(whole.count());
    const std::optional<std::tm> local = local_tm(t);
    const std::optional<std::tm> utc = utc_tm(t);
    if (!local || !utc) return iso_utc_time(whole.count(), ms);
    // The offset from the two broken-down times: strftime's %z is not the offset everywhere.
    int days = local->tm_yday - utc->tm_yday;
    if (local->tm_year != utc->tm_year) days = local->tm_year > utc->tm_year ? 1 : -1;
    const int offset_min = days * 24 * 60 + (local->tm_hour - utc->tm_hour) * 60 + (local->tm_min - utc->tm_min);
    const int offset_abs = std::abs(offset_min);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local->tm_year + 1900,
                  local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec, ms,
                  offset_min < 0 ? '-' : '+', offset_abs / 60, offset_abs % 60);
    return text;
}

std::string load_record_line(const LoadRecord& record) {
    // Whatever its size: a huge duration is written whole, not cut at a buffer's end.
    std::string duration(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%.3f", record.duration_s)), '\0');
    std::snprintf(duration.data(), duration.size() + 1, "%.3f", record.duration_s);
    return iso_local_time(record.began) + "," + duration + "," + record.timer;
}

std::vector<LoggedLoad> parse_load_log(const std::string& text, const std::string& name) {
    std::vector<LoggedLoad> loads;
    const std::string_view all(text);
    int number = 0;
    for (std::size_t pos = 0; pos < all.size();) {
        const std::size_t end = std::min(all.find('\n', pos), all.size());
        std::string_view line = all.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        // An editor's byte order mark: at the file's start, or where joined files put it, before
        // a header.
        if (line.starts_with(BOM) && (number == 1 || line.substr(BOM.size()) == LOAD_LOG_HEADER)) {
            line.remove_prefix(BOM.size());
        }
        if (blank(line) || line == LOAD_LOG_HEADER) continue;
        try {
            loads.push_back(load_of(line, number));
        } catch (const LineError& e) {
            throw LoadLogError(name + " line " + std::to_string(number) + ": " + e.what);
        }
    }
    if (loads.empty()) throw LoadLogError(name + " holds no load");
    return loads;
}

}  // namespace vantor

/*
 * Checks the load log's text format from both sides: parse_load_log turns text into loads or
 * throws LoadLogError, and load_record_line turns one record into one line. Two tables of cases
 * fix what the parser accepts and the exact message it refuses with, a third fixes the written
 * line, and a seeded random test sends written lines back through the parser. The writer works in
 * local time, so the tests set the TZ variable through a guard and put the old value back
 * afterwards. TZ belongs to the whole process, so nothing in another thread may read or change the
 * environment while a guard lives.
 */
#include "vantor_core/load_log_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// The machine's time zone for the guard's life.
class ZoneGuard {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may be changed or left dangling by a later setenv.
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        // The C library keeps its own record of the zone, and the reentrant time conversions need
        // not look at TZ again by themselves. Without tzset the new value could go unnoticed.
        tzset();
    }
    // A variable that was not set is removed rather than set to an empty string, since the two can
    // select different zones. tzset must come last, after the environment is back as it was.
    ~ZoneGuard() {
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    // A copy would restore the variable a second time, perhaps in the middle of another guard's
    // life.
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    // Empty when TZ was not set at all; a TZ set to an empty string is held as an empty string.
    std::optional<std::string> old_;
};

// Ends in a bare newline, so the Windows case builds its header from LOAD_LOG_HEADER itself to put
// a carriage return in front.
const std::string HEADER = std::string(LOAD_LOG_HEADER) + "\n";
// The three bytes of the UTF-8 byte order mark. They need a literal of their own: a hex escape
// swallows every hex digit after it, so "\xBF2026" would be read as one oversized escape.
const std::string BOM = "\xEF\xBB\xBF";
// 2026-12-17T19:14:03.512Z and 2026-12-17T19:16:41.090Z.
constexpr double FIRST_S = 1797534843.512;
constexpr double SECOND_S = 1797535001.090;

// Each accepted text runs under each zone, and the whole vector is compared, so a load too many, a
// load missing or a changed order fails too.
TEST(ParseLoadLog, TakesWhatTheProgramWritesAndWhatBecomesOfTheFile) {
    // The last member of each expected load is its line in the text, counted from 1 with headers
    // and blank lines included.
    struct Case {
        const char* name;
        std::string text;
        std::vector<LoggedLoad> loads;
    };
    const std::vector<LoggedLoad> two = {{FIRST_S, 1.734, "paused", 2}, {SECOND_S, 0.851, "not connected", 3}};
    const Case cases[] = {
        {"as the program writes it",
         HEADER + "2026-12-17T20:14:03.512+01:00,1.734,paused\n2026-12-17T20:16:41.090+01:00,0.851,not connected\n",
         two},
        {"Windows line ends and a byte order mark",
         BOM + LOAD_LOG_HEADER +
             "\r\n2026-12-17T20:14:03.512+01:00,1.734,paused\r\n"
             "2026-12-17T20:16:41.090+01:00,0.851,not connected\r\n",
         two},
        {"no line end after the last line",
         HEADER + "2026-12-17T20:14:03.512+01:00,1.734,paused\n2026-12-17T20:16:41.090+01:00,0.851,not connected", two},
        {"two runs appended: the header again",
         HEADER + "2026-12-17T20:14:03.512+01:00,1.734,paused\n" + HEADER +
             "2026-12-17T20:16:41.090+01:00,0.851,not connected\n",
         {{FIRST_S, 1.734, "paused", 2}, {SECOND_S, 0.851, "not connected", 4}}},
        {"two saved files joined: a byte order mark before the second header",
         BOM + HEADER + "2026-12-17T20:14:03.512+01:00,1.734,paused\n" + BOM + HEADER +
             "2026-12-17T20:16:41.090+01:00,0.851,not connected\n",
         {{FIRST_S, 1.734, "paused", 2}, {SECOND_S, 0.851, "not connected", 4}}},
        {"blank lines, and lines of spaces and tabs",
         "\n" + HEADER + "\n2026-12-17T20:14:03.512+01:00,1.734,paused\n  \t\n\r\n" +
             "2026-12-17T20:16:41.090+01:00,0.851,not connected\n\n",
         {{FIRST_S, 1.734, "paused", 4}, {SECOND_S, 0.851, "not connected", 7}}},
        {"no header at all", "2026-12-17T20:14:03.512+01:00,1.734,paused\n", {{FIRST_S, 1.734, "paused", 1}}},
        {"a byte order mark and no header",
         BOM + "2026-12-17T20:14:03.512+01:00,1.734,paused\n",
         {{FIRST_S, 1.734, "paused", 1}}},
        {"UTC written Z", HEADER + "2026-12-17T19:14:03.512Z,1.734,paused\n", {{FIRST_S, 1.734, "paused", 2}}},
        {"a negative offset with half an hour",
         HEADER + "2026-12-17T09:44:03.512-09:30,1.734,paused\n",
         {{FIRST_S, 1.734, "paused", 2}}},
        {"an offset that takes the start back into the year before",
         HEADER + "2027-01-01T00:30:00.000+01:00,1.000,off\n",
         {{1798759800.0, 1.0, "off", 2}}},
        {"an offset that takes the start into the next day",
         HEADER + "2026-12-17T23:59:59.999-14:00,2.000,no attempt\n",
         {{1797602399.999, 2.0, "no attempt", 2}}},
        {"a leap day", HEADER + "2028-02-29T12:00:00.000Z,0.500,paused\n", {{1835438400.0, 0.5, "paused", 2}}},
        {"every timer",
         HEADER + "2026-12-17T19:14:03.512Z,1.734,paused\n2026-12-17T19:14:03.512Z,1.734,no attempt\n"
                  "2026-12-17T19:14:03.512Z,1.734,not connected\n2026-12-17T19:14:03.512Z,1.734,off\n",
         {{FIRST_S, 1.734, "paused", 2},
          {FIRST_S, 1.734, "no attempt", 3},
          {FIRST_S, 1.734, "not connected", 4},
          {FIRST_S, 1.734, "off", 5}}},
        {"seconds without a fraction, and a fraction of nanoseconds",
         HEADER + "2026-12-17T19:14:03Z,1.734,paused\n2026-06-01T08:00:00.123456789+02:00,1.734,paused\n",
         {{1797534843.0, 1.734, "paused", 2}, {1780293600.123456789, 1.734, "paused", 3}}},
        {"durations of no time, without decimals, and long",
         HEADER + "2026-12-17T19:14:03.512Z,0.000,off\n2026-12-17T19:14:03.512Z,65,off\n"
                  "2026-12-17T19:14:03.512Z,86400.250,off\n",
         {{FIRST_S, 0.0, "off", 2}, {FIRST_S, 65.0, "off", 3}, {FIRST_S, 86400.25, "off", 4}}},
        {"the first and the last start taken",
         HEADER + "1970-01-01T00:00:00.000Z,1.000,off\n2199-12-31T23:59:59.999Z,1.000,off\n",
         {{0.0, 1.0, "off", 2}, {7258118399.999, 1.0, "off", 3}}},
    };
    // The file says its offsets: the machine's time zone changes nothing.
    for (const char* zone : {"UTC0", "XYZ+9", "XYZ-14", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        // Made anew for each zone and destroyed at the end of the pass, so the machine's own zone
        // is back before the next one is set.
        ZoneGuard guard(zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + zone);
            try {
                EXPECT_EQ(parse_load_log(c.text, "loads.csv"), c.loads);
            } catch (const LoadLogError& e) {
                // Caught here so that one refused text is reported with its message and the
                // remaining cases and zones still run.
                ADD_FAILURE() << "refused: " << e.what();
            }
        }
    }
}

// The cases also fix the order of the checks: the number of fields first, then the start before
// the duration. A line of 60 x, 60 y and "off" is blamed on its start although its duration is bad
// too.
TEST(ParseLoadLog, RefusesAnyOtherLineInOneLineNamingIt) {
    // The message is the complete text of the exception, including the file name exactly as it was
    // passed in.
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const std::string good = "2026-12-17T20:14:03.512+01:00,1.734,paused\n";
    // A start fails in one of three ways: wrong shape, right shape but no such date or time, or a
    // real time out of range. The range is judged in UTC: 00:30 on 1 January 1970 at +01:00 is
    // still 1969 there. Quoted fields are cut after 40 characters, and control or non-ASCII bytes
    // appear as \x and two hex digits. The NUL case needs the s suffix, since a plain literal
    // would end at the NUL when turned into a string.
    const Case cases[] = {
        {"an empty file", "", "run/loads.csv holds no load"},
        {"headers and blank lines only", BOM + HEADER + "\r\n" + HEADER + "\n  \n", "run/loads.csv holds no load"},
        {"a line cut short", HEADER + good + "2026-12-17T20:1\n",
         "run/loads.csv line 3: 1 field (expected start,duration_s,timer)"},
        {"two fields", HEADER + "2026-12-17T20:14:03.512+01:00,1.734\n",
         "run/loads.csv line 2: 2 fields (expected start,duration_s,timer)"},
        {"four fields: a decimal comma", HEADER + "2026-12-17T20:14:03.512+01:00,1,734,paused\n",
         "run/loads.csv line 2: 4 fields (expected start,duration_s,timer)"},
        {"the first of two damaged lines", HEADER + good + "x\n" + good + "y,z\n",
         "run/loads.csv line 3: 1 field (expected start,duration_s,timer)"},
        {"an unknown timer", HEADER + "2026-12-17T20:14:03.512+01:00,1.734,Paused\n",
         "run/loads.csv line 2: the timer \"Paused\" is not paused, no attempt, not connected or off"},
        {"a timer with a space after it", HEADER + "2026-12-17T20:14:03.512+01:00,1.734,off \n",
         "run/loads.csv line 2: the timer \"off \" is not paused, no attempt, not connected or off"},
        {"a carriage return inside a line", HEADER + "2026-12-17T20:14:03.512+01:00,1.734,paused\rx\n",
         "run/loads.csv line 2: the timer \"paused\\x0dx\" is not paused, no attempt, not connected or off"},
        {"an empty timer", HEADER + "2026-12-17T20:14:03.512+01:00,1.734,\n",
         "run/loads.csv line 2: the timer \"\" is not paused, no attempt, not connected or off"},
        {"a negative duration", HEADER + "2026-12-17T20:14:03.512+01:00,-0.500,paused\n",
         "run/loads.csv line 2: the duration \"-0.500\" is negative"},
        {"a negative zero", HEADER + "2026-12-17T20:14:03.512+01:00,-0.000,paused\n",
         "run/loads.csv line 2: the duration \"-0.000\" is negative"},
        {"not a number", HEADER + "2026-12-17T20:14:03.512+01:00,nan,paused\n",
         "run/loads.csv line 2: the duration \"nan\" is not a number of seconds"},
        {"infinite", HEADER + "2026-12-17T20:14:03.512+01:00,inf,paused\n",
         "run/loads.csv line 2: the duration \"inf\" is not a number of seconds"},
        {"too large for a double", HEADER + "2026-12-17T20:14:03.512+01:00,1" + std::string(400, '0') + ",paused\n",
         "run/loads.csv line 2: the duration \"1000000000000000000000000000000000000000...\" is not a number of "
         "seconds"},
        {"an exponent", HEADER + "2026-12-17T20:14:03.512+01:00,1e3,paused\n",
         "run/loads.csv line 2: the duration \"1e3\" is not a number of seconds"},
        {"a unit", HEADER + "2026-12-17T20:14:03.512+01:00,1.734s,paused\n",
         "run/loads.csv line 2: the duration \"1.734s\" is not a number of seconds"},
        {"a plus sign", HEADER + "2026-12-17T20:14:03.512+01:00,+1.734,paused\n",
         "run/loads.csv line 2: the duration \"+1.734\" is not a number of seconds"},
        {"an empty duration", HEADER + "2026-12-17T20:14:03.512+01:00,,paused\n",
         "run/loads.csv line 2: the duration \"\" is not a number of seconds"},
        {"no offset", HEADER + "2026-12-17T20:14:03.512,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-12-17T20:14:03.512\" is not a time like "
         "2026-12-17T20:14:03.512+01:00"},
        {"a space for the T", HEADER + "2026-12-17 20:14:03.512+01:00,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-12-17 20:14:03.512+01:00\" is not a time like "
         "2026-12-17T20:14:03.512+01:00"},
        {"a small z", HEADER + "2026-12-17T19:14:03.512z,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-12-17T19:14:03.512z\" is not a time like "
         "2026-12-17T20:14:03.512+01:00"},
        {"an offset without its colon", HEADER + "2026-12-17T20:14:03.512+0100,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-12-17T20:14:03.512+0100\" is not a time like "
         "2026-12-17T20:14:03.512+01:00"},
        {"a point without digits", HEADER + "2026-12-17T20:14:03.+01:00,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-12-17T20:14:03.+01:00\" is not a time like "
         "2026-12-17T20:14:03.512+01:00"},
        {"a fraction of ten digits", HEADER + "2026-12-17T20:14:03.5120000000+01:00,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-12-17T20:14:03.5120000000+01:00\" is not a time like "
         "2026-12-17T20:14:03.512+01:00"},
        {"a byte order mark before a load, not at the start",
         HEADER + BOM + "2026-12-17T20:14:03.512+01:00,1.734,paused\n",
         "run/loads.csv line 2: the start \"\\xef\\xbb\\xbf2026-12-17T20:14:03.512+01:00\" is not a time like "
         "2026-12-17T20:14:03.512+01:00"},
        {"the header in capitals", "Start,Duration_s,Timer\n" + good,
         "run/loads.csv line 1: the start \"Start\" is not a time like 2026-12-17T20:14:03.512+01:00"},
        {"29 February of a common year", HEADER + "2027-02-29T20:14:03.512+01:00,1.734,paused\n",
         "run/loads.csv line 2: the start \"2027-02-29T20:14:03.512+01:00\" is not a real date and time"},
        {"31 April", HEADER + "2026-04-31T20:14:03.512+01:00,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-04-31T20:14:03.512+01:00\" is not a real date and time"},
        {"month 13", HEADER + "2026-13-17T20:14:03.512+01:00,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-13-17T20:14:03.512+01:00\" is not a real date and time"},
        {"day 0", HEADER + "2026-12-00T20:14:03.512+01:00,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-12-00T20:14:03.512+01:00\" is not a real date and time"},
        {"hour 24", HEADER + "2026-12-17T24:00:00.000+01:00,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-12-17T24:00:00.000+01:00\" is not a real date and time"},
        {"minute 60", HEADER + "2026-12-17T20:60:03.512+01:00,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-12-17T20:60:03.512+01:00\" is not a real date and time"},
        {"second 60", HEADER + "2026-12-31T23:59:60.000Z,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-12-31T23:59:60.000Z\" is not a real date and time"},
        {"an offset of 24 hours", HEADER + "2026-12-17T20:14:03.512+24:00,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-12-17T20:14:03.512+24:00\" is not a real date and time"},
        {"an offset of 60 minutes", HEADER + "2026-12-17T20:14:03.512-01:60,1.734,paused\n",
         "run/loads.csv line 2: the start \"2026-12-17T20:14:03.512-01:60\" is not a real date and time"},
        {"before 1970 in UTC", HEADER + "1970-01-01T00:30:00.000+01:00,1.734,paused\n",
         "run/loads.csv line 2: the start \"1970-01-01T00:30:00.000+01:00\" is outside the years 1970 to 2199"},
        {"the year 2200", HEADER + "2200-01-01T00:00:00.000Z,1.734,paused\n",
         "run/loads.csv line 2: the start \"2200-01-01T00:00:00.000Z\" is outside the years 1970 to 2199"},
        {"a long line cut in its message", HEADER + std::string(60, 'x') + "," + std::string(60, 'y') + ",off\n",
         "run/loads.csv line 2: the start \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" is not a time like "
         "2026-12-17T20:14:03.512+01:00"},
        {"a NUL byte", HEADER + "2026-12-17T20:14:03.512+01:00,1.734,paused\0"s + "\n",
         "run/loads.csv line 2: the timer \"paused\\x00\" is not paused, no attempt, not connected or off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_load_log(c.text, "run/loads.csv");
            // Reached only when nothing was thrown; the returned loads do not matter here.
            ADD_FAILURE() << "accepted";
        } catch (const LoadLogError& e) {
            // Made a string so that the texts are compared; two char pointers would be compared by
            // address.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// A start written and read back is the same millisecond, and the duration the same to half a
// millisecond, whatever the zone and the moment.
TEST(ParseLoadLog, ReadsBackWhatTheProgramWrote) {
    // TZ counts hours west of Greenwich as positive, so XYZ+9:30 is written -09:30 and XYZ-14 is
    // written +14:00. The two zones with summer time repeat an hour each autumn, and only the
    // written offset tells the two passes apart.
    const char* zones[] = {"UTC0", "XYZ+9:30", "XYZ-14", "CET-1CEST,M3.5.0,M10.5.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3"};
    // A fixed seed gives the same draws on every run, so a failure can be repeated. The generator
    // lives outside the loop, so each zone gets different moments.
    std::mt19937_64 random(20261217);
    // From 1970 to 2199 in nanoseconds, as the program's clock gives them.
    const std::int64_t last_ns = 7258118399'999'999'999;
    for (const char* zone : zones) {
        ZoneGuard guard(zone);
        // The edges are listed by hand because random draws would hardly hit them. The last
        // moment, written at +14:00, already reads 2200 and must still be taken. The third is one
        // nanosecond before 2027 in UTC, where rounding up instead of cutting would change the
        // year. This construction needs a system_clock that counts in nanoseconds.
        std::vector<system_clock::time_point> moments = {
            system_clock::time_point(nanoseconds(0)), system_clock::time_point(nanoseconds(last_ns)),
            system_clock::time_point(seconds(1'798'761'599) + nanoseconds(999'999'999)),  // New Year's Eve
        };
        for (int i = 0; i < 2000; ++i) {
            // The remainder is below last_ns, so it fits the signed type and stays within the
            // years the parser takes.
            moments.push_back(system_clock::time_point(nanoseconds(static_cast<std::int64_t>(random() % last_ns))));
        }
        std::string text = HEADER;
        std::vector<LoadRecord> records;
        for (const auto& moment : moments) {
            // From 0 to 99.999999 seconds in steps of a microsecond, finer than the three decimals
            // written, so that rounding is put to work.
            const double duration_s = static_cast<double>(random() % 100'000'000) / 1e6;
            const char* timers[] = {TIMER_PAUSED, TIMER_NO_ATTEMPT, TIMER_NOT_CONNECTED, TIMER_OFF};
            records.push_back({moment, duration_s, timers[random() % 4]});
            text += load_record_line(records.back()) + "\n";
        }
        const std::vector<LoggedLoad> loads = parse_load_log(text, "loads.csv");
        // Must stop the test on a mismatch, because the loop below indexes both vectors by the
        // same number. The guard still restores the zone on the way out.
        ASSERT_EQ(loads.size(), records.size()) << zone;
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(std::string(zone) + ": " + load_record_line(records[i]));
            // Floor matches the writer, which cuts the start to the millisecond and does not round
            // it.
            const auto ms = floor<milliseconds>(records[i].began.time_since_epoch()).count();
            // A double holding seconds of this size is exact only to about a microsecond, so the
            // product may fall just beside a whole number; rounding to the nearest recovers the
            // millisecond.
            EXPECT_EQ(std::llround(loads[i].start_s * 1000), ms);
            // Three decimals can be off by half a millisecond; the extra 1e-9 leaves room for
            // floating-point error when a value lies right at the half.
            EXPECT_NEAR(loads[i].duration_s, records[i].duration_s, 0.0005 + 1e-9);
            EXPECT_EQ(loads[i].timer, records[i].timer);
            EXPECT_EQ(loads[i].line, static_cast<int>(i) + 2);
        }
    }
}

// The line comes back without a line end; whoever builds a file from such lines has to add it.
TEST(LoadRecordLine, WritesStartDurationAndTimer) {
    struct Case {
        const char* name;
        LoadRecord record;
        const char* line;
    };
    // 08:00:00 UTC on 15 January 2027 plus 42.999 ms. The start must show .042, where rounding
    // would give .043.
    const auto moment = system_clock::time_point(seconds(1'800'000'000)) + milliseconds(42) + microseconds(999);
    // The start is cut but the duration is rounded: 1.7346 becomes 1.735. 1e40 prints as the exact
    // value of the nearest double, 41 digits before the point, so a short fixed buffer would lose
    // the end of the line.
    const Case cases[] = {
        {"milliseconds cut, duration rounded",
         {moment, 1.7346, TIMER_PAUSED},
         "2027-01-15T09:00:00.042+01:00,1.735,paused"},
        {"no time", {moment, 0.0, TIMER_OFF}, "2027-01-15T09:00:00.042+01:00,0.000,off"},
        {"a duration longer than any buffer",
         {moment, 1e40, TIMER_NOT_CONNECTED},
         "2027-01-15T09:00:00.042+01:00,10000000000000000303786028427003666890752.000,not connected"},
    };
    // One hour east of UTC despite the minus sign, hence 09:00 and +01:00 in the expected lines.
    // It must stand before the loop, as the zone is read when a line is written.
    ZoneGuard guard("XYZ-1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_record_line(c.record), c.line);
    }
}

}  // namespace
}  // namespace vantor

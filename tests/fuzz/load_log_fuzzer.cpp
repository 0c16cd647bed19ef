// loads.csv: parse_load_log, which vantor-inspect calls on the file's bytes. A file that parses
// holds loads the program could have written: written back with the program's own line writer,
// it parses to the same loads, to the millisecond; a refused file gives one line that names it.
#include "fuzz/harness.h"
#include "vantor_core/load_log_format.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace vantor::fuzz {

namespace {

const std::string SHOWN = "loads.csv";
// A zone with summer time, the same on every machine, so that a finding replays anywhere and
// the lines written back have offsets that change within the year.
const char* const ZONE = "CET-1CEST,M3.5.0,M10.5.0/3";

std::chrono::system_clock::time_point moment(double start_s) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(std::llround(start_s * 1000)));
}

std::string written(const std::vector<LoadRecord>& records) {
    std::string text = std::string(LOAD_LOG_HEADER) + "\n";
    for (const LoadRecord& record : records) text += load_record_line(record) + "\n";
    return text;
}

// The same text with Windows line ends and a byte order mark, as an editor saves it.
std::string as_an_editor_saves(const std::string& text) {
    std::string out = "\xEF\xBB\xBF";
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Within half a millisecond, and what the double cannot tell apart at that size.
bool same_ms(double a, double b) { return std::abs(a - b) <= 0.0005 + std::abs(b) * 1e-15; }

}  // namespace

void write_seeds(const std::filesystem::path& dir) {
    using namespace std::chrono;
    setenv("TZ", ZONE, 1);
    tzset();
    // 2026-12-17 in the evening, and a summer's day.
    const auto evening = system_clock::time_point(milliseconds(1'797'534'843'512));
    const auto summer = system_clock::time_point(milliseconds(1'781'337'600'090));
    const std::vector<LoadRecord> run = {
        {evening, 1.734, TIMER_PAUSED},
        {evening + milliseconds(157'578), 0.851, TIMER_NOT_CONNECTED},
        {evening + seconds(412), 2.5, TIMER_NO_ATTEMPT},
        {evening + seconds(600), 0.0, TIMER_OFF},
    };
    const std::vector<LoadRecord> other_run = {{summer, 3.017, TIMER_PAUSED},
                                               {summer + seconds(95), 1.2, TIMER_PAUSED}};
    write_file(dir / "one-run.csv", written(run));
    // A file the program appended to on two evenings: the header again.
    write_file(dir / "two-runs.csv", written(other_run) + written(run));
    write_file(dir / "saved-by-an-editor.csv", as_an_editor_saves(written(run)));
    // What people write by hand: UTC, offsets west of it, seconds without a fraction, blank lines.
    write_file(dir / "by-hand.csv",
               "start,duration_s,timer\n\n2026-12-17T19:14:03.512Z,1.734,paused\n"
               "2026-12-17T09:44:03-09:30,65,off\n  \n2028-02-29T23:59:59.123456789+14:00,0.5,no attempt\n");
    // Refused: a line cut short, an unknown timer, a file of headers only.
    write_file(dir / "cut-short.csv", written(run) + "2026-12-17T20:3");
    write_file(dir / "unknown-timer.csv", written({{evening, 1.734, "Paused"}}));
    write_file(dir / "headers-only.csv", "start,duration_s,timer\r\nstart,duration_s,timer\r\n");
}

}  // namespace vantor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor;
    static const bool zoned = [] {
        setenv("TZ", fuzz::ZONE, 1);
        tzset();
        return true;
    }();
    (void)zoned;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<LoggedLoad> loads;
    try {
        loads = parse_load_log(text, fuzz::SHOWN);
    } catch (const LoadLogError& e) {
        fuzz::check_one_line(e.what(), fuzz::SHOWN + " ");
        return 0;
    }
    fuzz::check(!loads.empty(), "a file read as no load");
    std::vector<LoadRecord> records;
    int previous_line = 0;
    for (const LoggedLoad& load : loads) {
        fuzz::check(std::isfinite(load.start_s) && load.start_s >= 0, "a start before 1970 or not a number");
        fuzz::check(std::isfinite(load.duration_s) && !std::signbit(load.duration_s),
                    "a duration below 0 or not a number");
        fuzz::check(load.line > previous_line, "the loads' lines are not in the file's order");
        previous_line = load.line;
        records.push_back({fuzz::moment(load.start_s), load.duration_s, load.timer});
    }
    // Written back as the program writes, and as an editor saves that.
    const std::string again_text = fuzz::written(records);
    for (const std::string& text_again : {again_text, fuzz::as_an_editor_saves(again_text)}) {
        std::vector<LoggedLoad> again;
        try {
            again = parse_load_log(text_again, fuzz::SHOWN);
        } catch (const LoadLogError& e) {
            fuzz::fail(std::string("the loads written back are refused: ") + e.what());
        }
        fuzz::check(again.size() == loads.size(), "the loads written back are other loads");
        for (std::size_t i = 0; i < loads.size(); ++i) {
            const std::string which = " (load " + std::to_string(i + 1) + ")";
            fuzz::check(fuzz::same_ms(again[i].start_s, loads[i].start_s), "a start read back otherwise" + which);
            fuzz::check(fuzz::same_ms(again[i].duration_s, loads[i].duration_s),
                        "a duration read back otherwise" + which);
            fuzz::check(again[i].timer == loads[i].timer, "a timer read back otherwise" + which);
            fuzz::check(again[i].line == static_cast<int>(i) + 2, "a line number read back otherwise" + which);
        }
    }
    return 0;
}

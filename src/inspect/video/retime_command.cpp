// vantor-inspect retime: the loads of a recorded run, frame-exact, for moderators.
#include "inspect/commands.h"
#include "inspect/platform/console.h"
#include "inspect/video/log_comparison.h"
#include "inspect/video/retime_args.h"
#include "inspect/video/retime_drawing.h"
#include "inspect/video/video_retime.h"
#include "vantor_core/json_text.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace vantor::inspect {

// A const array at namespace scope is private to its source file in C++ unless declared extern,
// which lets other sources link to this one.
extern const char RETIME_HELP[] =
    "Runs the loading-screen detection on the frames of a recorded video (through FFmpeg) and prints one JSON "
    "line per load: {\"load\", \"start\", \"end\", \"duration\", \"first_frame\", \"end_frame\"}, then one "
    "summary line: {\"video\", \"frames\", \"fps\", \"from\", \"to\", \"real_time\", \"loads\", "
    "\"load_time\", \"game_time\", \"exact_from_frames\"}. Times are seconds from the decoder's frame "
    "timestamps; start is the first loading frame's, end the first frame's after the load (end_frame); a load "
    "still on screen where the range ends ends there. frames counts the frames on screen in the range. The video "
    "is decoded in segments on every core, and only the frames a load could change are decoded: every load and "
    "every stretch of play of exact_from_frames frames or more is frame-exact (1: every frame was judged); "
    "--every-frame decodes and judges every frame. --crop cuts every frame to the game picture first; "
    "--from/--to set the run's range (default the whole video); --min-frames N counts only loads of at least N "
    "frames (default 1); --csv writes the loads as CSV, --plot a timeline PNG, --sheet a PNG with the frames around "
    "each load, --frames every frame's verdict as CSV. --against LOADS.csv holds the loads against the program's "
    "live load log: one line per load, {\"load\", \"video_start\", \"video_duration\", \"log_start\", "
    "\"log_duration\", \"difference\", \"timer\"} (null on the side it is missing from), and the summary adds "
    "\"matched\", \"only_in_video\", \"only_in_log\", \"offset\", \"video_load_time\", \"log_removed\", "
    "\"largest_difference\"; the offset (video time = log time - offset) is the one that matches the most loads, "
    "or --offset S. A video that breaks off gives what was read and one line saying where reading stopped (exit "
    "status 1); Ctrl+C gives what was read and a line saying where (exit status 130).";

namespace {

// Beyond any video, and within the milliseconds the retimer counts in.
constexpr double MAX_SECONDS = 1e9;

// Accepts the text only if the whole of it is a number: "12.5" passes, while "12.5s" stops at the
// "s" and is refused.
double parse_seconds(const std::string& option, const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The range is tested as a negated "inside" and not as "outside", because from_chars also
    // reads "nan". Every comparison with NaN is false, so this form refuses it.
    if (text.empty() || error != std::errc() || stop != end || !(value >= 0.0 && value <= MAX_SECONDS)) {
        throw UsageError(option + " needs a number of seconds from 0 to 1000000000 (got \"" + text + "\")");
    }
    return value;
}

// Seconds since the Unix epoch, as the summary of a run --against a log states it.
double parse_offset(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The finite test is needed beside the limit: NaN is not greater than 1e11 and would pass that
    // alone. Negative offsets are allowed, unlike in parse_seconds().
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value) || std::fabs(value) > 1e11) {
        throw UsageError("--offset needs a number of seconds, as the summary's \"offset\" gives it (got \"" + text +
                         "\")");
    }
    return value;
}

// Reads four numbers through pointers to the crop's fields, in the order X, Y, W, H.
Crop parse_crop(const std::string& text) {
    Crop crop;
    int* parts[] = {&crop.x, &crop.y, &crop.width, &crop.height};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The first three parts end at a comma, the last at the end of the text. In
        // "10,20,640,360" the ends are 2, 5, 9 and 13. A missing comma gives npos, which is
        // refused before the substring is taken.
        const std::size_t comma = i < 3 ? text.find(',', at) : text.size();
        if (comma == std::string::npos || !parse_int(text.substr(at, comma - at), *parts[i])) {
            throw UsageError("--crop needs X,Y,W,H in whole pixels (got \"" + text + "\")");
        }
        at = comma + 1;
    }
    // Checks what can be known without a frame. Whether the crop lies inside the video is found
    // only when frames are decoded, and reaches retime() as a CropError.
    if (crop.x < 0 || crop.y < 0 || crop.width < 1 || crop.height < 1) {
        throw UsageError("--crop " + text + " is not a picture: X and Y must be 0 or more, W and H at least 1");
    }
    return crop;
}

// An image path whose extension names a format the codec writes.
std::string image_path(const std::string& option, const std::string& path) {
    if (!cv::haveImageWriter(path)) {
        throw UsageError(option + " " + path + ": the file name must end in .png");
    }
    return path;
}

}  // namespace

// Walks the arguments once, in any order; a repeated option overwrites its earlier value. Rules
// that tie two options together wait until after the loop, when both have been seen. An argument
// that does not start with "--" is the video.
RetimeArgs parse_retime_args(const Args& args) {
    RetimeArgs parsed;
    std::optional<std::string> video;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--every-frame") {
            parsed.request.every_frame = true;
        } else if (arg.size() > 2 && arg.starts_with("--")) {
            if (i + 1 >= args.size()) {
                throw UsageError(arg + " needs a value");
            }
            // Steps the loop past the value, so it is not looked at again. A value that itself
            // starts with "--" is therefore still taken as a value.
            const std::string& value = args[++i];
            if (arg == "--crop") {
                parsed.request.crop = parse_crop(value);
            } else if (arg == "--from") {
                parsed.request.range.from_s = parse_seconds(arg, value);
            } else if (arg == "--to") {
                parsed.request.range.to_s = parse_seconds(arg, value);
            } else if (arg == "--min-frames") {
                if (!parse_int(value, parsed.request.range.min_frames) || parsed.request.range.min_frames < 1) {
                    throw UsageError("--min-frames needs a whole number of frames, 1 or more (got \"" + value + "\")");
                }
            } else if (arg == "--csv") {
                parsed.csv = value;
            } else if (arg == "--plot") {
                parsed.plot = image_path(arg, value);
            } else if (arg == "--sheet") {
                parsed.sheet = image_path(arg, value);
            } else if (arg == "--frames") {
                parsed.frames = value;
            } else if (arg == "--against") {
                parsed.against = value;
            } else if (arg == "--offset") {
                parsed.offset_s = parse_offset(value);
            } else {
                throw UsageError("retime has no option " + arg + " (see vantor-inspect --help)");
            }
        } else if (video) {
            throw UsageError("retime takes one video (got \"" + *video + "\" and \"" + arg + "\")");
        } else {
            video = arg;
        }
    }
    if (!video) {
        throw UsageError("retime needs a video file");
    }
    parsed.request.video = *video;
    const RetimeOptions& range = parsed.request.range;
    // Compared in milliseconds, the unit the range is counted in: --from 1.0001 with --to 1.0004
    // differs as typed but comes to the same millisecond, an empty range, and is refused.
    if (range.to_s && to_ms(range.from_s) >= to_ms(*range.to_s)) {
        throw UsageError("--from " + seconds_text(range.from_s) + " is not before --to " + seconds_text(*range.to_s));
    }
    if (parsed.offset_s && parsed.against.empty()) {
        throw UsageError("--offset goes with --against LOADS.csv");
    }
    // Thumbnails cost time and memory and only the contact sheet uses them, so they are kept just
    // when a sheet was asked for.
    parsed.request.keep_thumbnails = !parsed.sheet.empty();
    return parsed;
}

namespace {

// An output that cannot be written is found before the video is read, not after an hour of
// it. Nothing is left behind by the check.
void check_writable(const std::string& path) {
    // An empty path means the output was not asked for, so callers can pass all of them without
    // testing.
    if (path.empty()) return;
    std::error_code error;
    // Must be asked before the probe, because opening for append creates a missing file.
    const bool existed = std::filesystem::exists(path, error);
    bool writable = false;
    {
        // Append mode leaves the contents of an existing file as they are; truncating here would
        // empty it even if the run later failed. The inner block closes the file before the
        // removal below, which Windows would refuse for an open one.
        std::ofstream probe(path, std::ios::app);
        writable = probe.good();
    }
    if (!existed) std::filesystem::remove(path, error);
    if (!writable) {
        throw std::runtime_error(path + ": cannot be written");
    }
}

double seconds(std::int64_t ms) { return double(ms) / 1000.0; }

Json load_json(const RetimedLoad& load) {
    Json line;
    line["load"] = load.load;
    line["start"] = seconds(load.start_ms);
    line["end"] = seconds(load.end_ms);
    line["duration"] = seconds(load.duration_ms());
    line["first_frame"] = load.first_frame;
    line["end_frame"] = load.end_frame;
    return line;
}

Json summary_json(const std::string& video, double fps, const RetimeSummary& summary) {
    Json line;
    line["video"] = video;
    line["frames"] = summary.frames;
    // Two decimals are kept: 60000/1001 frames a second is shown as 59.94.
    line["fps"] = std::round(fps * 100.0) / 100.0;
    line["from"] = seconds(summary.from_ms);
    line["to"] = seconds(summary.to_ms);
    line["real_time"] = seconds(summary.real_time_ms());
    line["loads"] = summary.loads;
    line["load_time"] = seconds(summary.load_time_ms);
    line["game_time"] = seconds(summary.game_time_ms());
    line["exact_from_frames"] = summary.exact_from_frames;
    return line;
}

// "\n" line ends on every platform, as on standard output, so that both builds write the same bytes.
void write_csv(const std::string& path, const std::vector<RetimedLoad>& loads) {
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    out << "load,start,end,duration,first_frame,end_frame\n";
    for (const auto& load : loads) {
        out << load.load << ',' << seconds_text(seconds(load.start_ms)) << ',' << seconds_text(seconds(load.end_ms))
            << ',' << seconds_text(seconds(load.duration_ms())) << ',' << load.first_frame << ',' << load.end_frame
            << '\n';
    }
    // Forces the buffered rows out first, so that a full disk shows up in the test below and not
    // unnoticed when the stream closes.
    out.flush();
    if (!out) {
        throw std::runtime_error(path + ": cannot be written");
    }
}

void write_png(const std::string& path, const Frame& image) {
    bool written = false;
    try {
        // The writer can fail by returning false or by throwing. Both end as the same
        // runtime_error, the type retime() catches for its outputs.
        written = cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written) {
        throw std::runtime_error(path + ": cannot be written");
    }
}

// Percent, frames a second and time left, redrawn in place a few times a second while a person
// watches; nothing when standard error is a pipe or a file.
class ProgressLine {
public:
    explicit ProgressLine(const RetimeOptions& range) : range_(range), shown_(standard_error_is_terminal()) {}

    void opened(const VideoInfo& info) {
        end_s_ = info.expected_end_s;
        // Progress runs to whichever comes first, the video's expected end or --to. With an hour
        // of video and --to 600, 100% is at 600 s. If neither is known, update() shows a plain
        // count.
        if (range_.to_s && (!end_s_ || *range_.to_s < *end_s_)) end_s_ = range_.to_s;
    }

    void update(const RetimeProgress& progress) {
        if (!shown_) return;
        const auto now = Clock::now();
        // Redraws at most four times a second, however often it is called, so that drawing does
        // not slow decoding.
        if (now - drawn_ < std::chrono::milliseconds(250)) return;
        drawn_ = now;
        const double elapsed_s = std::chrono::duration<double>(now - started_).count();
        // This is the average since the start, not the present speed, and 0 while no time has
        // passed.
        const long fps = std::lround(elapsed_s > 0.0 ? double(progress.frames_read) / elapsed_s : 0.0);
        char line[128];
        if (end_s_ && *end_s_ > range_.from_s) {
            // The share is of the range and not of the video. Clamping holds it at 0 for frames
            // before --from and at 1 past the expected end.
            const double done =
                std::clamp((progress.timestamp_s - range_.from_s) / (*end_s_ - range_.from_s), 0.0, 1.0);
            // Assumes the rest goes at the pace so far: 30 s for a quarter gives 30 * 0.75 / 0.25
            // = 90 s, shown as 1:30. At a share of 0 the division has no meaning, so 0 is used.
            const int left_s = done > 0.0 ? static_cast<int>(elapsed_s * (1.0 - done) / done) : 0;
            std::snprintf(line, sizeof line, "retime: %3d%%, %ld frames/s, %d:%02d left",
                          static_cast<int>(done * 100.0), fps, left_s / 60, left_s % 60);
        } else {
            std::snprintf(line, sizeof line, "retime: %lld frames, %ld frames/s",
                          static_cast<long long>(progress.frames_read), fps);
        }
        // The carriage return goes back to the line's start, and the escape sequence erases what a
        // longer earlier line left behind.
        std::cerr << '\r' << line << "\x1b[K" << std::flush;
    }

    void clear() {
        // Call this before printing anything else, or the new text lands on the same terminal row
        // as the progress.
        if (shown_) std::cerr << "\r\x1b[K" << std::flush;
    }

private:
    using Clock = std::chrono::steady_clock;
    RetimeOptions range_;
    bool shown_ = false;
    std::optional<double> end_s_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point drawn_{};
};

}  // namespace

// Checks arguments, log and output paths first, then decodes, prints, and writes the files last.
// Returns 2 when the arguments, the crop or the log cannot be used, 1 when reading or writing
// fails, 130 after an interrupt and 0 otherwise.
int retime(const Args& args) {
    RetimeArgs parsed;
    try {
        parsed = parse_retime_args(args);
    } catch (const UsageError& e) {
        complain(e.what());
        return 2;
    }
    // The log is read before the video: a log that cannot be used is found before an hour of
    // decoding, not after.
    std::optional<std::vector<LoggedLoad>> logged;
    try {
        // Whether this holds a value decides the mode from here on: with a log, comparison rows
        // are printed after decoding; without, loads as they are found.
        if (!parsed.against.empty()) logged = read_load_log(parsed.against);
    } catch (const LogComparisonError& e) {
        complain(e.what());
        return 2;
    }
    try {
        check_writable(parsed.csv);
        check_writable(parsed.plot);
        check_writable(parsed.sheet);
        check_writable(parsed.frames);
    } catch (const std::runtime_error& e) {
        complain(e.what());
        return 1;
    }

    parsed.request.interrupted = &catch_interrupt();
    ProgressLine progress(parsed.request.range);
    VideoRetimeCallbacks callbacks;
    callbacks.opened = [&progress](const VideoInfo& info) { progress.opened(info); };
    callbacks.progress = [&progress](const RetimeProgress& p) { progress.update(p); };
    // Written as the frames come: a two-hour video has hundreds of thousands.
    std::ofstream frames_out;
    if (!parsed.frames.empty()) {
        frames_out.open(parsed.frames, std::ios::trunc | std::ios::binary);
        frames_out << "frame,time,loading,judged\n";
        callbacks.frame = [&frames_out](const FrameVerdict& frame) {
            char row[96];
            // Frame 1200 at 20.02 s, judged and not loading, becomes "1200,20.020000,0,1".
            std::snprintf(row, sizeof row, "%lld,%.6f,%d,%d\n", static_cast<long long>(frame.index), frame.timestamp_s,
                          frame.loading ? 1 : 0, frame.judged ? 1 : 0);
            // No test is needed per row: a failed write stays in the stream's state until the
            // check after decoding.
            frames_out << row;
        };
    }
    // Against a log, each load's line waits for the offset, which all the loads give.
    if (!logged) {
        callbacks.load = [&progress](const RetimedLoad& load) {
            progress.clear();
            // Flushed at once, so a program reading through a pipe gets each load when it is found
            // and not at the end.
            std::cout << to_json_line(load_json(load)) << std::endl;
        };
    }
    VideoRetimeResult result;
    try {
        result = retime_video(parsed.request, callbacks);
    } catch (const CropError& e) {
        progress.clear();
        complain(e.what());
        // A crop that does not fit is a wrong argument, so it gives 2, where a video that cannot
        // be read gives 1.
        return 2;
    } catch (const VideoError& e) {
        progress.clear();
        complain(e.what());
        return 1;
    }
    progress.clear();

    const RetimeOptions& range = parsed.request.range;
    // No frames from a run that was not stopped means the range begins at or after the video's
    // end. A stopped run with no frames goes on instead, so its summary and the reason are still
    // given.
    if (result.summary.frames == 0 && !result.stopped) {
        complain("--from " + seconds_text(range.from_s) + " is not before the end of " + parsed.request.video + " at " +
                 seconds_text(seconds(result.summary.to_ms)) + " s");
        return 2;
    }
    Json summary = summary_json(parsed.request.video, result.info.fps, result.summary);
    std::optional<LoadLogMatch> match;
    if (logged) {
        try {
            // Needs the complete list of loads, as the offset is sought over all of them. A
            // failure leaves before the summary is printed and before the CSV, plot and sheet are
            // written.
            match = compare_with_log(parsed.against, *logged, result.loads, result.summary, parsed.offset_s);
        } catch (const LogComparisonError& e) {
            complain(e.what());
            return 2;
        }
        for (const LoadComparison& row : match->rows) std::cout << to_json_line(comparison_json(row)) << '\n';
        // The totals must be added before the summary is printed, since it goes out as one line.
        add_comparison_totals(summary, match->summary);
    }
    std::cout << to_json_line(summary) << std::endl;

    int status = 0;
    if (match) {
        const std::string missed = not_taken_line(*match);
        // Loads the timer missed are a finding and not a failure, so the status stays as it is.
        if (!missed.empty()) complain(missed);
    }
    if (result.stopped) {
        complain(*result.stopped);
        // The status is kept and not returned yet, so that the files below are still written with
        // what was read before the stop.
        status = result.interrupted ? 130 : 1;
    } else if (range.to_s && to_ms(*range.to_s) > result.summary.to_ms) {
        // Reached only when nothing stopped the run. A --to past the end is reported, but the
        // status stays 0.
        complain(parsed.request.video + " ends at " + seconds_text(seconds(result.summary.to_ms)) + " s, before --to " +
                 seconds_text(*range.to_s) + "; the range ends there");
    }
    const std::string title =
        "vantor-inspect retime " + std::filesystem::path(parsed.request.video).filename().string();
    try {
        if (frames_out.is_open()) {
            frames_out.flush();
            // This one test after the flush speaks for all the rows written during decoding.
            if (!frames_out) throw std::runtime_error(parsed.frames + ": cannot be written");
        }
        if (!parsed.csv.empty()) {
            // The CSV follows the same choice as standard output: comparison rows with a log,
            // plain loads without.
            if (match) {
                write_comparison_csv(parsed.csv, *match);
            } else {
                write_csv(parsed.csv, result.loads);
            }
        }
        if (!parsed.plot.empty()) write_png(parsed.plot, draw_timeline(title, result.summary, result.loads));
        if (!parsed.sheet.empty()) {
            // Without a log the sheet gets an empty list; with one, it gets a note for each load
            // in the same order.
            const std::vector<std::string> notes = match ? log_notes(*match, result.loads) : std::vector<std::string>{};
            write_png(parsed.sheet, draw_contact_sheet(title, result.summary, result.loads, result.thumbnails, notes));
        }
    } catch (const std::runtime_error& e) {
        // The first output that fails ends the writing: files already written stay, later ones are
        // not attempted, and 1 replaces the status set above, even 130.
        complain(e.what());
        return 1;
    }
    return status;
}

}  // namespace vantor::inspect

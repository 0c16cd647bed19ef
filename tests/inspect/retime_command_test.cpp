// vantor-inspect retime as a moderator runs it: videos made here by FFmpeg's own encoders from
// synthetic frames, read back by the built program.
#include "support/frames.h"
#include "vantor_core/json_text.h"
#include "vantor_core/load_log_format.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantor {
namespace {

using testing::fill;
using testing::run_command;
using testing::solid;
using testing::TempDir;

const std::string INSPECT = std::string(VANTOR_BINARY_DIR) + "/vantor-inspect";
const std::string LINES_CHECK = std::string(VANTOR_BINARY_DIR) + "/retime-lines-check";
const std::string FFMPEG = VANTOR_FFMPEG;
const Color GREY(170, 180, 190);

// --- frames -----------------------------------------------------------------------------------

// What one run of frames shows.
enum class Shot {
    game,           // textured gameplay: not a loading screen
    wide,           // wide box layout at its targets
    wide_inside,    // wide box, top margin one pixel inside the tolerance
    wide_outside,   // ... and the first pixel outside it
    square,         // square box layout at its targets
    square_inside,  // square box, inner width at the tolerance's last pixel
    square_outside,
    logo,         // logo layout at its targets
    logo_inside,  // logo, its top at the tolerance's last pixel
    logo_outside,
};

bool loading(Shot shot) {
    return shot == Shot::wide || shot == Shot::wide_inside || shot == Shot::square || shot == Shot::square_inside ||
           shot == Shot::logo || shot == Shot::logo_inside;
}

int px(double fraction, int size) { return static_cast<int>(std::lround(fraction * size)); }

// Margins in pixels just inside and just outside |margin / size - target| < 0.03.
int inside_below(double target, int size) { return static_cast<int>(std::ceil((target - 0.03) * size + 1e-9)); }
int outside_below(double target, int size) { return inside_below(target, size) - 1; }
int inside_above(double target, int size) { return static_cast<int>(std::floor((target + 0.03) * size - 1e-9)); }
int outside_above(double target, int size) { return inside_above(target, size) + 1; }

Frame draw(Shot shot, int width, int height, int seed) {
    if (shot == Shot::game) {
        Frame frame(height, width, CV_8UC3);
        cv::RNG rng(static_cast<std::uint64_t>(seed) + 1);
        rng.fill(frame, cv::RNG::UNIFORM, 40, 256);
        return frame;
    }
    Frame frame = solid(height, width);
    auto box = [&](int top, int bottom_margin, int inner) {
        const int left = (width - inner) / 2;
        fill(frame, left, top, left + inner, height - bottom_margin, GREY);
    };
    auto logo = [&](int top) {
        fill(frame, px(0.9125, width), top, width - px(0.045, width), height - px(0.1, height), GREY);
    };
    const int wide_margin = px(0.25, height);
    const int square_margin = px(0.286, height);
    switch (shot) {
    case Shot::wide:
        box(wide_margin, wide_margin, px(0.738, height));
        break;
    case Shot::wide_inside:
        box(inside_below(0.25, height), wide_margin, px(0.738, height));
        break;
    case Shot::wide_outside:
        box(outside_below(0.25, height), wide_margin, px(0.738, height));
        break;
    case Shot::square:
        box(square_margin, square_margin, px(0.427, height));
        break;
    case Shot::square_inside:
        box(square_margin, square_margin, inside_above(0.427, height));
        break;
    case Shot::square_outside:
        box(square_margin, square_margin, outside_above(0.427, height));
        break;
    case Shot::logo:
        logo(px(0.82, height));
        break;
    case Shot::logo_inside:
        logo(inside_below(0.82, height));
        break;
    case Shot::logo_outside:
        logo(outside_below(0.82, height));
        break;
    case Shot::game:
        break;
    }
    return frame;
}

struct Segment {
    Shot shot;
    int frames;
};

// Every kind of frame, loads of 1 and 3 frames, and a load still on screen at the end.
const std::vector<Segment> RUN = {
    {Shot::game, 20},        {Shot::wide, 12},         {Shot::game, 10}, {Shot::wide_inside, 6},
    {Shot::game, 8},         {Shot::wide_outside, 6},  {Shot::game, 5},  {Shot::square, 9},
    {Shot::game, 4},         {Shot::square_inside, 5}, {Shot::game, 3},  {Shot::square_outside, 5},
    {Shot::game, 6},         {Shot::logo, 7},          {Shot::game, 2},  {Shot::logo_inside, 4},
    {Shot::logo_outside, 5}, {Shot::game, 6},          {Shot::wide, 1},  {Shot::game, 4},
    {Shot::wide, 3},
};

std::vector<Shot> shots(const std::vector<Segment>& segments) {
    std::vector<Shot> out;
    for (const auto& s : segments) out.insert(out.end(), static_cast<std::size_t>(s.frames), s.shot);
    return out;
}

// Clear-cut loads (every layout at its targets, loads of 1 and 3 frames, one at the end), for
// lossy codecs: their ringing may move a margin by a pixel, not by the tolerance. 87 frames: in
// whole milliseconds (FLV) the last one is 16 ms long, so the video ends 0.7 ms before 87 / 60 s.
const std::vector<Segment> CLEAR_RUN = {
    {Shot::game, 20}, {Shot::wide, 12}, {Shot::game, 10}, {Shot::square, 9}, {Shot::game, 6}, {Shot::logo, 7},
    {Shot::game, 4},  {Shot::wide, 1},  {Shot::game, 4},  {Shot::square, 3}, {Shot::game, 5}, {Shot::logo, 6},
};

// --- videos -----------------------------------------------------------------------------------

// The picture of the run at width x height, optionally inside a larger recording layout with
// the game picture at (x, y).
struct Layout {
    int width = 0;
    int height = 0;
    int game_x = 0;
    int game_y = 0;
    int game_width = 0;
    int game_height = 0;
};

Layout plain(int width, int height) { return {width, height, 0, 0, width, height}; }

// What the detector reads, as retime converts it alone, against a whole-frame conversion of
// every frame, byte for byte, and that conversion against FFmpeg's own program's (an outside
// reading of the video's colour tags): retime-lines-check, of the whole frame or of the crop
// "X Y W H".
void expect_lines_as_whole_frames(const std::string& video, const std::string& crop = "") {
    const std::string raw = video + ".bgr";
    int status = -1;
    const std::string made = run_command(FFMPEG + " -hide_banner -loglevel error -nostdin -y -i '" + video +
                                             "' -fps_mode passthrough -f rawvideo -pix_fmt bgr24 '" + raw + "' 2>&1",
                                         &status);
    ASSERT_EQ(status, 0) << made;
    const std::string said =
        run_command(LINES_CHECK + " '" + video + "' " + crop + " --against '" + raw + "' 2>&1", &status);
    std::filesystem::remove(raw);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find(", lines alone: yes, identical"), std::string::npos) << video << ": " << said;
}

// Pipes the frames as raw B,G,R pixels into FFmpeg with `output_args` (codec, filters, file),
// the file's name last; then checks the lines retime converts of the video made.
void encode(const std::vector<Shot>& run, const Layout& layout, const std::string& output_args) {
    const std::string command = FFMPEG + " -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgr24 -s " +
                                std::to_string(layout.width) + "x" + std::to_string(layout.height) + " -r 60 -i - " +
                                output_args;
    FILE* pipe = popen(command.c_str(), "w");
    ASSERT_NE(pipe, nullptr) << command;
    Frame around(layout.height, layout.width, CV_8UC3);
    cv::RNG rng(99);
    rng.fill(around, cv::RNG::UNIFORM, 60, 256);
    for (std::size_t i = 0; i < run.size(); ++i) {
        Frame frame = around.clone();
        draw(run[i], layout.game_width, layout.game_height, static_cast<int>(i))
            .copyTo(frame(cv::Rect(layout.game_x, layout.game_y, layout.game_width, layout.game_height)));
        ASSERT_EQ(std::fwrite(frame.data, 1, frame.total() * 3, pipe), frame.total() * 3);
    }
    ASSERT_EQ(pclose(pipe), 0) << command;
    expect_lines_as_whole_frames(output_args.substr(output_args.rfind(' ') + 1));
}

// H.264 without loss in MP4 (with B-frames, as recordings have them).
std::string lossless_mp4(const std::string& path) { return "-c:v libx264 -qp 0 -pix_fmt yuv444p " + path; }
std::string ffv1_mkv(const std::string& path) { return "-c:v ffv1 " + path; }

// --- running ----------------------------------------------------------------------------------

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome run(const TempDir& dir, const std::string& program, const std::string& args) {
    const std::string err_file = dir.file("stderr.txt");
    Outcome outcome;
    outcome.out = run_command(program + " " + args + " 2>" + err_file, &outcome.status);
    std::ifstream err(err_file);
    outcome.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return outcome;
}

Outcome retime(const TempDir& dir, const std::string& args) { return run(dir, INSPECT, "retime " + args); }

std::vector<Json> json_lines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

std::int64_t ms(const Json& seconds) { return std::llround(seconds.get<double>() * 1000.0); }

// Every frame as --frames writes it.
struct FrameRow {
    std::string time;
    bool loading = false;
    bool judged = false;
};

std::vector<FrameRow> frame_rows(const std::string& path) {
    std::ifstream in(path);
    std::vector<FrameRow> rows;
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "frame,time,loading,judged") << path;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string index;
        std::string loading;
        std::string judged;
        FrameRow row;
        std::getline(fields, index, ',');
        std::getline(fields, row.time, ',');
        std::getline(fields, loading, ',');
        std::getline(fields, judged, ',');
        EXPECT_EQ(index, std::to_string(rows.size())) << path;
        row.loading = loading == "1";
        row.judged = judged == "1";
        rows.push_back(row);
    }
    return rows;
}

// The summary line without the field that tells how far the reading was exact.
std::string without_exactness(const std::string& out) {
    const std::size_t at = out.find(", \"exact_from_frames\": ");
    if (at == std::string::npos) return out;
    return out.substr(0, at) + out.substr(out.find('}', at));
}

struct BothReadings {
    Outcome every;   // --every-frame
    Outcome sparse;  // the default
    std::vector<FrameRow> every_frames;
    std::vector<FrameRow> sparse_frames;
    std::int64_t exact_from = 0;     // the default's exact_from_frames
    bool no_shorter_stretch = true;  // no load or play between two others shorter than that
};

// Retimes a video both ways and checks the default against --every-frame, frame by frame: the
// same frames at the same times; every frame of --every-frame judged; the exactness the
// default states one more than its longest run of frames not judged (`whole_video`: when no
// range is given); and, where no load or stretch of play between two others is shorter than
// that, the same verdict on every frame and the same output (but that field).
BothReadings retime_both(const TempDir& dir, const std::string& args, bool whole_video = true) {
    BothReadings both;
    const std::string every_csv = dir.file("every-frames.csv");
    const std::string sparse_csv = dir.file("sparse-frames.csv");
    both.every = retime(dir, args + " --every-frame --frames " + every_csv);
    both.sparse = retime(dir, args + " --frames " + sparse_csv);
    both.every_frames = frame_rows(every_csv);
    both.sparse_frames = frame_rows(sparse_csv);
    EXPECT_EQ(both.sparse.status, both.every.status) << args;
    EXPECT_EQ(both.sparse.err, both.every.err) << args;
    EXPECT_EQ(both.sparse_frames.size(), both.every_frames.size()) << args;
    std::int64_t run = 0;
    std::int64_t longest = 0;
    for (std::size_t i = 0; i < std::min(both.sparse_frames.size(), both.every_frames.size()); ++i) {
        EXPECT_EQ(both.sparse_frames[i].time, both.every_frames[i].time) << args << ": frame " << i;
        EXPECT_TRUE(both.every_frames[i].judged) << args << ": frame " << i;
        run = both.sparse_frames[i].judged ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    const auto lines = json_lines(both.sparse.out);
    if (lines.empty() || !lines.back().contains("exact_from_frames")) {
        ADD_FAILURE() << args << ": no summary line: " << both.sparse.out << both.sparse.err;
        return both;
    }
    both.exact_from = lines.back()["exact_from_frames"];
    std::string judged_pattern;
    for (const FrameRow& row : both.sparse_frames) judged_pattern += row.judged ? (row.loading ? 'L' : '.') : ' ';
    if (whole_video) {
        EXPECT_EQ(both.exact_from, longest + 1) << args << ": judged [" << judged_pattern << "]";
    } else {
        EXPECT_LE(both.exact_from, longest + 1) << args;
    }
    EXPECT_EQ(json_lines(both.every.out).back()["exact_from_frames"], 1) << args;
    // The stretches of one verdict between two others, as --every-frame sees them.
    const auto& frames = both.every_frames;
    for (std::size_t i = 0; i < frames.size();) {
        std::size_t end = i;
        while (end < frames.size() && frames[end].loading == frames[i].loading) ++end;
        if (i > 0 && end < frames.size() && std::int64_t(end - i) < both.exact_from) both.no_shorter_stretch = false;
        i = end;
    }
    if (both.no_shorter_stretch) {
        EXPECT_EQ(without_exactness(both.sparse.out), without_exactness(both.every.out)) << args;
        for (std::size_t i = 0; i < std::min(both.sparse_frames.size(), frames.size()); ++i) {
            EXPECT_EQ(both.sparse_frames[i].loading, frames[i].loading) << args << ": frame " << i;
        }
    }
    return both;
}

struct ExpectedLoad {
    std::int64_t first_frame;
    std::int64_t end_frame;
    std::int64_t start_ms;
    std::int64_t end_ms;
};

// The runs of loading frames, timed by `at_ms(frame)`; the video ends at at_ms(frames).
std::vector<ExpectedLoad> runs_of_loading(const std::vector<Shot>& run, const std::function<std::int64_t(int)>& at_ms,
                                          int min_frames = 1) {
    std::vector<ExpectedLoad> loads;
    const int n = static_cast<int>(run.size());
    for (int i = 0; i < n;) {
        if (!loading(run[std::size_t(i)])) {
            ++i;
            continue;
        }
        int end = i;
        while (end < n && loading(run[std::size_t(end)])) ++end;
        if (end - i >= min_frames) loads.push_back({i, end, at_ms(i), at_ms(end)});
        i = end;
    }
    return loads;
}

std::int64_t at_60fps_ms(int frame) { return std::llround(frame * 1000.0 / 60.0); }

void expect_loads(const std::vector<Json>& got, const std::vector<ExpectedLoad>& expected, const std::string& what) {
    ASSERT_EQ(got.size(), expected.size() + 1) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Json& line = got[i];
        EXPECT_EQ(line["load"], i + 1) << what;
        EXPECT_EQ(line["first_frame"], expected[i].first_frame) << what << " load " << i + 1;
        EXPECT_EQ(line["end_frame"], expected[i].end_frame) << what << " load " << i + 1;
        EXPECT_EQ(ms(line["start"]), expected[i].start_ms) << what << " load " << i + 1;
        EXPECT_EQ(ms(line["end"]), expected[i].end_ms) << what << " load " << i + 1;
        EXPECT_EQ(ms(line["duration"]), expected[i].end_ms - expected[i].start_ms) << what << " load " << i + 1;
    }
}

void expect_summary(const Json& summary, std::int64_t frames, std::int64_t from_ms, std::int64_t to_ms,
                    const std::vector<ExpectedLoad>& loads, const std::string& what) {
    std::int64_t load_ms = 0;
    for (const auto& load : loads) load_ms += load.end_ms - load.start_ms;
    EXPECT_EQ(summary["frames"], frames) << what;
    EXPECT_EQ(ms(summary["from"]), from_ms) << what;
    EXPECT_EQ(ms(summary["to"]), to_ms) << what;
    EXPECT_EQ(ms(summary["real_time"]), to_ms - from_ms) << what;
    EXPECT_EQ(summary["loads"], loads.size()) << what;
    EXPECT_EQ(ms(summary["load_time"]), load_ms) << what;
    EXPECT_EQ(ms(summary["game_time"]), to_ms - from_ms - load_ms) << what;
}

// Width and height of an image file by ImageMagick, an independent decoder.
std::string image_size(const std::string& path) {
    int status = -1;
    const std::string size = run_command("identify -format '%w %h' '" + path + "' 2>&1", &status);
    return status == 0 ? size : "identify failed: " + size;
}

class Retime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(FFMPEG)) << "retime's tests need ffmpeg (tools/install-deps test)";
    }
    TempDir dir;
};

// --- tests ------------------------------------------------------------------------------------

TEST_F(Retime, EveryLoadFrameExactInH264AtTwoResolutions) {
    const std::vector<Shot> frames = shots(RUN);
    const int n = static_cast<int>(frames.size());
    const auto expected = runs_of_loading(frames, at_60fps_ms);
    ASSERT_EQ(expected.size(), 8u);
    for (const auto& [width, height] : {std::pair{640, 360}, std::pair{320, 180}}) {
        const std::string what = std::to_string(width) + " x " + std::to_string(height);
        const std::string video = dir.file("run" + std::to_string(height) + ".mp4");
        encode(frames, plain(width, height), lossless_mp4(video));
        const Outcome result = retime_both(dir, video).every;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "") << what;  // no progress when standard error is not a terminal
        const auto got = json_lines(result.out);
        expect_loads(got, expected, what);
        ASSERT_FALSE(got.empty());
        const Json& summary = got.back();
        EXPECT_EQ(summary["video"], video);
        EXPECT_EQ(summary["fps"], 60.0);
        expect_summary(summary, n, 0, at_60fps_ms(n), expected, what);
    }
    // The first line as a moderator sees it.
    const Outcome result = retime(dir, dir.file("run360.mp4") + " --every-frame");
    EXPECT_EQ(
        result.out.substr(0, result.out.find('\n')),
        "{\"load\": 1, \"start\": 0.333, \"end\": 0.533, \"duration\": 0.2, \"first_frame\": 20, \"end_frame\": 32}");
}

// Frames 16 ms and 34 ms apart in turn, timestamps in whole milliseconds (time base 1/1000):
// intra frames alone (FFV1), and H.264 with B-frames, whose frames the default reading skips
// and still counts at their own times.
TEST_F(Retime, VariableFrameRate) {
    const std::vector<Shot> frames = shots(RUN);
    const int n = static_cast<int>(frames.size());
    auto at_ms = [](int frame) -> std::int64_t { return 25 * frame - 9 * (frame % 2); };
    const std::string vfr =
        "-vf \"settb=1/1000,setpts='25*N-9*mod(N\\,2)'\" -fps_mode passthrough -enc_time_base 1/1000 ";
    for (const auto& [name, codec] :
         {std::pair{"vfr.mkv", std::string("-c:v ffv1")},
          std::pair{"vfr-h264.mkv", std::string("-c:v libx264 -qp 0 -bf 3 -pix_fmt yuv444p")}}) {
        SCOPED_TRACE(name);
        const std::string video = dir.file(name);
        encode(frames, plain(320, 180), vfr + codec + " " + video);
        const Outcome result = retime_both(dir, video).every;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const auto expected = runs_of_loading(frames, at_ms);
        const auto got = json_lines(result.out);
        // The last load runs to the video's end: the last frame plus the interval before it.
        std::vector<ExpectedLoad> with_end = expected;
        const std::int64_t end_ms = at_ms(n - 1) + (at_ms(n - 1) - at_ms(n - 2));
        with_end.back().end_ms = end_ms;
        expect_loads(got, with_end, "variable frame rate");
        ASSERT_FALSE(got.empty());
        expect_summary(got.back(), n, 0, end_ms, with_end, "variable frame rate");
    }
}

// Every container and codec retime is made for, in both builds, and the colour tags recorders
// write: each load frame-exact, times counted from the video's first frame (MPEG-TS starts its
// clock at 1.4 s), and the frames converted on the detector's lines alone, as whole frames and
// FFmpeg's own program give them.
// What capture cards, cameras and OBS's virtual camera give through DirectShow and Video4Linux2
// (packed and semi-planar 4:2:2 and 4:2:0, MJPEG's full-range 4:2:2): their probe lines are
// converted alone, and byte for byte as the whole frame is, in a layout's crop as well.
TEST_F(Retime, TheDevicesPixelFormatsConvertTheirLinesAlone) {
    const std::vector<Shot> frames = shots(CLEAR_RUN);
    const Layout layout{656, 400, 16, 40, 576, 324};
    for (const char* format : {"nv12", "yuyv422", "uyvy422", "yuv422p", "yuvj422p"}) {
        SCOPED_TRACE(format);
        const std::string video = dir.file(std::string(format) + ".nut");
        encode(frames, layout, std::string("-c:v rawvideo -pix_fmt ") + format + " " + video);
        expect_lines_as_whole_frames(video, "16 40 576 324");
    }
    const std::string mjpeg = dir.file("mjpeg.mkv");
    encode(frames, layout, "-c:v mjpeg -q:v 2 -pix_fmt yuvj422p " + mjpeg);
    expect_lines_as_whole_frames(mjpeg, "16 40 576 324");
}

TEST_F(Retime, EveryContainerAndCodec) {
    const std::vector<Shot> frames = shots(CLEAR_RUN);
    const int n = static_cast<int>(frames.size());
    const auto loads = runs_of_loading(frames, at_60fps_ms);
    ASSERT_EQ(loads.size(), 6u);
    ASSERT_EQ(loads.back().end_frame, n) << "the last load runs to the video's end";
    // The video ends one frame after its last: 1/60 s in exact time bases, the last interval
    // in whole milliseconds where the container keeps those.
    const std::int64_t exact_end_ms = at_60fps_ms(n);
    const std::int64_t whole_ms_end_ms = 2 * at_60fps_ms(n - 1) - at_60fps_ms(n - 2);
    ASSERT_NE(exact_end_ms, whole_ms_end_ms);
    struct Case {
        const char* name;
        std::string file;
        std::string args;
        bool whole_ms;
        int exact_from = 0;  // what the default reading must state; 0: what the encoder's structure gives
    };
    const std::string x265 = "-c:v libx265 -x265-params log-level=error -crf 10 ";
    const Case cases[] = {
        {"H.264 in MP4 with B-frames", "h264.mp4", "-c:v libx264 -crf 10 -bf 3 -g 30 -pix_fmt yuv420p", false},
        // Every frame is referred to: nothing is skipped, every frame judged.
        {"H.264 without B-frames in MP4", "h264-no-b.mp4", "-c:v libx264 -crf 10 -bf 0 -g 30 -pix_fmt yuv420p", false,
         1},
        {"H.264 full range in MP4", "h264-full.mp4", "-c:v libx264 -crf 10 -pix_fmt yuvj420p", false},
        // Tagged as HD recorders tag it: converted with BT.709's matrix, as FFmpeg's program does.
        {"H.264 in BT.709 in MP4", "h264-709.mp4",
         "-vf scale=out_color_matrix=bt709 -c:v libx264 -crf 10 -pix_fmt yuv420p -colorspace bt709 "
         "-color_primaries bt709 -color_trc bt709",
         false},
        {"H.264 as RGB in Matroska", "h264-rgb.mkv", "-c:v libx264rgb -qp 0", true},
        // FLV announces its length with the B-frames' delay in it.
        {"H.264 in FLV", "h264.flv", "-c:v libx264 -crf 10 -bf 2 -g 30 -pix_fmt yuv420p", true},
        {"H.264 in MPEG-TS", "h264.ts", "-c:v libx264 -crf 10 -bf 2 -g 30 -pix_fmt yuv420p", false},
        {"HEVC in MP4", "hevc.mp4", x265 + "-pix_fmt yuv420p -tag:v hvc1", false},
        {"HEVC 10-bit in Matroska", "hevc10.mkv", x265 + "-pix_fmt yuv420p10le", true},
        {"HEVC full range in Matroska", "hevc-full.mkv",
         "-vf scale=out_range=pc " + x265 + "-pix_fmt yuv420p -color_range pc", true},
        {"HEVC 4:4:4 10-bit in MPEG-TS", "hevc444.ts", x265 + "-pix_fmt yuv444p10le", false},
        {"VP9 in WebM", "vp9.webm", "-c:v libvpx-vp9 -crf 10 -b:v 0 -deadline realtime -cpu-used 8 -pix_fmt yuv420p",
         true},
        {"AV1 in Matroska", "av1.mkv", "-c:v libaom-av1 -crf 15 -cpu-used 8 -row-mt 1 -pix_fmt yuv420p", true},
        {"MPEG-4 part 2 in MP4", "mpeg4.mp4",
         "-c:v mpeg4 -q:v 1 -bf 2 -b_strategy 0 -mbd rd -trellis 1 -pix_fmt yuv420p", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string video = dir.file(c.file);
        encode(frames, plain(320, 180), c.args + " " + video);
        const BothReadings both = retime_both(dir, video);
        const Outcome& result = both.every;
        if (c.exact_from > 0) {
            EXPECT_EQ(both.exact_from, c.exact_from);
        }
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::int64_t end_ms = c.whole_ms ? whole_ms_end_ms : exact_end_ms;
        std::vector<ExpectedLoad> expected = loads;
        expected.back().end_ms = end_ms;
        const auto got = json_lines(result.out);
        expect_loads(got, expected, c.name);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back()["fps"], 60.0);
        expect_summary(got.back(), n, 0, end_ms, expected, c.name);
    }
}

// A recording cut without re-encoding starts inside a group of pictures: its edit list says
// where the shown video begins. The frames before it are decoded but never counted, times start
// at the cut, and the length it announces is the cut's, so nothing is reported missing.
TEST_F(Retime, AnEditListStartsTheVideoWhereItSays) {
    const std::vector<Shot> frames = shots(CLEAR_RUN);
    const std::string whole = dir.file("whole.mp4");
    encode(frames, plain(320, 180), "-c:v libx264 -crf 10 -bf 3 -g 30 -pix_fmt yuv420p " + whole);
    const int cut_frame = 45;  // inside the second load, 15 frames after a keyframe
    const std::string cut = dir.file("cut.mp4");
    int status = -1;
    run_command(FFMPEG + " -hide_banner -loglevel error -y -ss 0.75 -i " + whole + " -c copy " + cut, &status);
    ASSERT_EQ(status, 0);
    expect_lines_as_whole_frames(cut);

    const std::vector<Shot> shown(frames.begin() + cut_frame, frames.end());
    const int n = static_cast<int>(shown.size());
    const auto expected = runs_of_loading(shown, at_60fps_ms);
    ASSERT_EQ(expected.front().first_frame, 0) << "the cut lies inside a load";
    const Outcome result = retime_both(dir, cut).every;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto got = json_lines(result.out);
    expect_loads(got, expected, "cut");
    ASSERT_FALSE(got.empty());
    expect_summary(got.back(), n, 0, at_60fps_ms(n), expected, "cut");
}

TEST_F(Retime, RangeAndMinimumFrames) {
    const std::vector<Shot> frames = shots(RUN);
    const int n = static_cast<int>(frames.size());
    const std::string video = dir.file("run.mp4");
    encode(frames, plain(320, 180), lossless_mp4(video));
    const auto all = runs_of_loading(frames, at_60fps_ms);

    // --min-frames 4 drops the loads of 1 and 3 frames; the rest keep dense numbers.
    {
        const Outcome result = retime_both(dir, video + " --min-frames 4").every;
        EXPECT_EQ(result.status, 0) << result.err;
        const auto expected = runs_of_loading(frames, at_60fps_ms, 4);
        ASSERT_EQ(expected.size(), 6u);
        const auto got = json_lines(result.out);
        expect_loads(got, expected, "--min-frames 4");
        ASSERT_FALSE(got.empty());
        expect_summary(got.back(), n, 0, at_60fps_ms(n), expected, "--min-frames 4");
    }
    // --min-frames 3 keeps the load of exactly 3 frames.
    {
        const Outcome result = retime_both(dir, video + " --min-frames 3").every;
        EXPECT_EQ(json_lines(result.out).size(), 8u) << result.out;
    }
    // From inside the first load to inside the third: both are cut at the range's ends.
    {
        const int from_frame = all[0].first_frame + 5;
        const int to_frame = all[2].first_frame + 4;
        char args[128];
        std::snprintf(args, sizeof args, " --from %.3f --to %.3f", at_60fps_ms(from_frame) / 1000.0,
                      at_60fps_ms(to_frame) / 1000.0);
        const Outcome result = retime_both(dir, video + args, false).every;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::vector<ExpectedLoad> expected = {
            {from_frame, all[0].end_frame, at_60fps_ms(from_frame), all[0].end_ms},
            all[1],
            {all[2].first_frame, to_frame, all[2].start_ms, at_60fps_ms(to_frame)},
        };
        const auto got = json_lines(result.out);
        expect_loads(got, expected, args);
        ASSERT_FALSE(got.empty());
        expect_summary(got.back(), to_frame - from_frame, at_60fps_ms(from_frame), at_60fps_ms(to_frame), expected,
                       args);
    }
    // --to past the video's end: the range ends with the video, and one line says so.
    {
        const Outcome result = retime_both(dir, video + " --to 100", false).every;
        EXPECT_EQ(result.status, 0) << result.err;
        const auto got = json_lines(result.out);
        ASSERT_FALSE(got.empty());
        expect_summary(got.back(), n, 0, at_60fps_ms(n), all, "--to 100");
        EXPECT_EQ(lines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find("before --to 100.000"), std::string::npos) << result.err;
    }
}

TEST_F(Retime, CropCutsTheGamePictureOutOfALayout) {
    const std::vector<Shot> frames = shots(RUN);
    const std::string video = dir.file("layout.mp4");
    // A 480 x 300 recording with the 320 x 180 game picture at (100, 60) and noise around it.
    encode(frames, Layout{480, 300, 100, 60, 320, 180}, lossless_mp4(video));

    const Outcome whole = retime_both(dir, video).every;
    EXPECT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(lines(whole.out), 1) << whole.out;  // around the picture nothing looks like a load
    EXPECT_EQ(json_lines(whole.out)[0]["loads"], 0);

    const Outcome cropped = retime_both(dir, video + " --crop 100,60,320,180").every;
    EXPECT_EQ(cropped.status, 0) << cropped.err;
    expect_lines_as_whole_frames(video, "100 60 320 180");
    expect_lines_as_whole_frames(video, "33 7 301 171");  // odd edges: strips and rows still aligned
    const auto expected = runs_of_loading(frames, at_60fps_ms);
    expect_loads(json_lines(cropped.out), expected, "--crop");

    for (const std::string crop : {"400,60,320,180", "100,121,320,180", "0,0,481,300"}) {
        for (const std::string mode : {"", " --every-frame"}) {
            const Outcome bad = retime(dir, video + " --crop " + crop + mode);
            EXPECT_EQ(bad.status, 2) << crop << mode;
            EXPECT_EQ(bad.out, "") << crop << mode;
            EXPECT_EQ(lines(bad.err), 1) << bad.err;
            EXPECT_NE(bad.err.find("does not fit the video's 480 x 300 frames"), std::string::npos) << bad.err;
        }
    }
}

TEST_F(Retime, CsvPlotAndContactSheet) {
    const std::vector<Shot> frames = shots(RUN);
    const std::string video = dir.file("run.mp4");
    encode(frames, plain(320, 180), lossless_mp4(video));
    const std::string csv = dir.file("loads.csv");
    const std::string plot = dir.file("plot.png");
    const std::string sheet = dir.file("sheet.png");
    const Outcome result = retime(dir, video + " --every-frame --csv " + csv + " --plot " + plot + " --sheet " + sheet);
    EXPECT_EQ(result.status, 0) << result.err;

    std::ifstream in(csv);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rows(text);
    std::string header;
    std::getline(rows, header);
    EXPECT_EQ(header, "load,start,end,duration,first_frame,end_frame");
    std::string first;
    std::getline(rows, first);
    EXPECT_EQ(first, "1,0.333,0.533,0.200,20,32");
    EXPECT_EQ(lines(text), 1 + 8);

    EXPECT_EQ(image_size(plot), "1200 170");
    // Header, then one row per load: captions and 240 x 135 thumbnails of the 320 x 180 picture.
    EXPECT_EQ(image_size(sheet), "1032 " + std::to_string(56 + 8 * (20 + 135 + 10) + 16));
    // The sheet's middle thumbnail of the first load is its first frame: the wide box, grey on black.
    const Frame picture = cv::imread(sheet);
    ASSERT_FALSE(picture.empty());
    const int row_top = 56 + 20;
    const int first_x = 16 + 240 + 10;
    const cv::Vec3b box_middle = picture.at<cv::Vec3b>(row_top + 135 / 2, first_x + 120);
    const cv::Vec3b box_corner = picture.at<cv::Vec3b>(row_top + 5, first_x + 5);
    EXPECT_GT(box_middle[0], 120) << "the box";
    EXPECT_LT(box_corner[0], 20) << "the black margin";

    // The default reading writes the files --every-frame writes, byte for byte, where it is
    // exact: loads of 2 frames or more in this video with B-frames, every load in one without.
    const std::string no_b = dir.file("run-no-b.mp4");
    encode(frames, plain(320, 180), "-c:v libx264 -qp 0 -bf 0 -pix_fmt yuv444p " + no_b);
    for (const auto& [what, args] :
         {std::pair{"B-frames, --min-frames 2", video + " --min-frames 2"}, std::pair{"no B-frames", no_b}}) {
        SCOPED_TRACE(what);
        auto files = [&](const std::string& mode) {
            const std::string prefix = dir.file(mode.empty() ? "default" : "every");
            const Outcome run = retime(dir, args + mode + " --csv " + prefix + ".csv --plot " + prefix +
                                                "-plot.png --sheet " + prefix + "-sheet.png");
            EXPECT_EQ(run.status, 0) << run.err;
            std::string bytes = without_exactness(run.out);
            for (const std::string file : {".csv", "-plot.png", "-sheet.png"}) {
                std::ifstream in(prefix + file, std::ios::binary);
                bytes += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            }
            return bytes;
        };
        const std::string every = files(" --every-frame");
        EXPECT_GT(every.size(), 10000u);
        EXPECT_TRUE(files("") == every) << "the default reading's output differs from --every-frame's";
    }
}

// A recording cut short (by a crash, say): intra frames alone, and H.264 with B-frames in
// Matroska and in an MP4 whose index comes first (it names frames the file no longer holds).
TEST_F(Retime, ATruncatedVideoReportsWhatWasRead) {
    const std::vector<Shot> frames = shots(RUN);
    struct Case {
        const char* file;
        std::string args;
    };
    const Case cases[] = {
        {"ffv1.mkv", "-c:v ffv1"},
        {"h264.mkv", "-c:v libx264 -crf 10 -bf 3 -g 30 -pix_fmt yuv420p"},
        {"h264.mp4", "-c:v libx264 -crf 10 -bf 3 -g 30 -pix_fmt yuv420p -movflags +faststart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string whole = dir.file(std::string("whole-") + c.file);
        encode(frames, plain(320, 180), c.args + " " + whole);
        const std::string cut = dir.file(std::string("cut-") + c.file);
        {
            std::ifstream in(whole, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        }
        const Outcome result = retime_both(dir, cut).every;
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(lines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find(cut + ": reading stopped at "), std::string::npos) << result.err;
        const auto got = json_lines(result.out);
        ASSERT_GE(got.size(), 2u) << "the first loads lie in the first half";
        const Json& summary = got.back();
        const std::int64_t read = summary["frames"];
        EXPECT_LT(read, static_cast<std::int64_t>(frames.size()));
        EXPECT_NE(result.err.find(std::to_string(read - 1)), std::string::npos) << "names the last frame read";
        const auto expected = runs_of_loading(frames, at_60fps_ms);
        EXPECT_EQ(got[0]["first_frame"], expected[0].first_frame);
        EXPECT_EQ(got[0]["end_frame"], expected[0].end_frame);
    }
}

// Data the decoder rejects in the middle of a recording ends the reading there: the loads and
// the summary of what was read, then one line saying where and why.
TEST_F(Retime, UndecodableDataEndsTheReadingWithOneLine) {
    const std::vector<Shot> frames = shots(CLEAR_RUN);
    const std::string whole = dir.file("whole.mp4");
    encode(frames, plain(320, 180), "-c:v libx264 -crf 10 -bf 3 -g 30 -pix_fmt yuv420p " + whole);
    // The 50th packet's first NAL unit claims to be longer than the packet (the decoder
    // conceals damage inside a picture; this it cannot).
    int status = -1;
    const std::string positions = run_command(FFMPEG.substr(0, FFMPEG.rfind('/') + 1) +
                                                  "ffprobe -v error -select_streams v -show_entries packet=pos "
                                                  "-of csv=p=0 " +
                                                  whole,
                                              &status);
    ASSERT_EQ(status, 0);
    std::istringstream listed(positions);
    std::string position;
    for (int packet = 0; packet < 50; ++packet) ASSERT_TRUE(std::getline(listed, position)) << positions;
    const std::string damaged = dir.file("damaged.mp4");
    {
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.replace(std::stoull(position), 4, "\x7f\xff\xff\xff");
        std::ofstream(damaged, std::ios::binary) << bytes;
    }
    const Outcome result = retime_both(dir, damaged).every;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lines(result.err), 1) << result.err;
    EXPECT_NE(result.err.find(damaged + ": reading stopped at "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("cannot be decoded"), std::string::npos) << result.err;
    const auto got = json_lines(result.out);
    ASSERT_GE(got.size(), 2u) << "the first load lies before the damage";
    EXPECT_LT(got.back()["frames"], static_cast<std::int64_t>(frames.size()));
    const auto expected = runs_of_loading(frames, at_60fps_ms);
    EXPECT_EQ(got[0]["first_frame"], expected[0].first_frame);
    EXPECT_EQ(got[0]["end_frame"], expected[0].end_frame);
}

// Frames [first, end) of `frames` turned into loading screens.
std::vector<Shot> with_loads(int frames, const std::vector<std::pair<int, int>>& loads) {
    std::vector<Shot> run(static_cast<std::size_t>(frames), Shot::game);
    for (const auto& [first, end] : loads) {
        for (int i = first; i < end; ++i) run[std::size_t(i)] = Shot::wide;
    }
    return run;
}

// What the default reading skips, on H.264 of a fixed structure: a keyframe every 30 frames (a
// segment each) and three B-frames no frame refers to between each two others, I b b b P b b b
// P ... P P, so that the longest run of frames it skips is 3 and every load or stretch of play
// of 4 frames is found to the frame. The loads: 4 frames on b b b P; 3 frames on b b b alone
// (a flash only --every-frame sees); two loads with 4 frames of play between; one from a
// keyframe to the next; one that crosses a keyframe, both edges on frames the first pass skips.
TEST_F(Retime, DecodesOnlyWhatALoadCanChange) {
    const std::vector<std::pair<int, int>> loads = {{31, 35}, {39, 42}, {61, 69}, {73, 80}, {90, 120}, {147, 153}};
    const std::vector<Shot> frames = with_loads(180, loads);
    const std::string video = dir.file("structured.mp4");
    encode(frames, plain(320, 180),
           "-c:v libx264 -crf 10 -pix_fmt yuv420p "
           "-x264-params keyint=30:min-keyint=30:scenecut=0:bframes=3:b-adapt=0:b-pyramid=none " +
               video);
    const BothReadings both = retime_both(dir, video);
    EXPECT_EQ(both.exact_from, 4);
    EXPECT_FALSE(both.no_shorter_stretch) << "the 3-frame load is shorter than what the default is exact from";

    const auto every = json_lines(both.every.out);
    expect_loads(every, runs_of_loading(frames, at_60fps_ms), "--every-frame");
    // The default finds every load but the flash, to the frame.
    std::vector<std::pair<int, int>> found = loads;
    found.erase(found.begin() + 1);
    expect_loads(json_lines(both.sparse.out), runs_of_loading(with_loads(180, found), at_60fps_ms), "default");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const bool flash = i >= 39 && i < 42;
        EXPECT_EQ(both.sparse_frames[i].loading, flash ? false : loading(frames[i])) << "frame " << i;
    }
    const auto judged = std::count_if(both.sparse_frames.begin(), both.sparse_frames.end(),
                                      [](const FrameRow& row) { return row.judged; });
    EXPECT_LT(judged, 120) << "the first pass skips the B-frames of play: about 3 of every 4 frames";
}

// The frames a single decoder gives (FFmpeg's own program) and their times, and every load, from
// streams whose groups of pictures are open: frames decoded after a keyframe but shown before
// it refer to the group before (HEVC's RASL pictures from x265; H.264's leading B-frames from
// x264 --open-gop). Loads lie across keyframes.
TEST_F(Retime, OpenGopsGiveTheFramesOfASingleDecoder) {
    const std::vector<Shot> frames = with_loads(180, {{26, 34}, {58, 61}, {85, 95}, {118, 150}, {170, 174}});
    const std::string gop = "keyint=30:min-keyint=30:scenecut=0:open-gop=1";
    struct Case {
        const char* file;
        std::string args;
    };
    const Case cases[] = {
        {"open-hevc.mkv", "-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error:lossless=1:bframes=4:" + gop},
        {"open-h264.mp4", "-c:v libx264 -crf 10 -pix_fmt yuv420p -x264-params bframes=3:" + gop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string video = dir.file(c.file);
        encode(frames, plain(320, 180), c.args + " " + video);
        // Leading pictures: a packet after a keyframe, in decoding order, shown before it.
        int status = -1;
        const std::string packets = run_command(FFMPEG.substr(0, FFMPEG.rfind('/') + 1) +
                                                    "ffprobe -v error -select_streams v -show_entries "
                                                    "packet=pts,flags -of csv=p=0 " +
                                                    video,
                                                &status);
        ASSERT_EQ(status, 0) << packets;
        std::istringstream listed(packets);
        std::int64_t key_pts = -1;
        int leading = 0;
        for (std::string line; std::getline(listed, line);) {
            const std::int64_t pts = std::stoll(line.substr(0, line.find(',')));
            if (line.find(",K") != std::string::npos) {
                key_pts = pts;
            } else if (key_pts > 0 && pts < key_pts) {
                ++leading;
            }
        }
        EXPECT_GT(leading, 0) << "no leading pictures in " << packets;

        const BothReadings both = retime_both(dir, video);
        const std::string shown = run_command(FFMPEG.substr(0, FFMPEG.rfind('/') + 1) +
                                                  "ffprobe -v error -select_streams v -show_entries "
                                                  "frame=best_effort_timestamp_time -of csv=p=0 " +
                                                  video,
                                              &status);
        ASSERT_EQ(status, 0) << shown;
        std::istringstream times(shown);
        std::vector<std::string> single;
        // One frame a line; a frame with side data has an empty line after it, and a comma.
        for (std::string line; std::getline(times, line);) {
            if (!line.empty() && line.back() == ',') line.pop_back();
            if (!line.empty()) single.push_back(line);
        }
        ASSERT_EQ(both.sparse_frames.size(), single.size());
        for (std::size_t i = 0; i < single.size(); ++i) {
            EXPECT_EQ(both.sparse_frames[i].time, single[i]) << "frame " << i;
        }
        const auto expected = runs_of_loading(frames, at_60fps_ms);
        expect_loads(json_lines(both.every.out), expected, "--every-frame");
        EXPECT_TRUE(both.no_shorter_stretch) << "no load or play as short as " << both.exact_from << " frames";
        expect_loads(json_lines(both.sparse.out), expected, "default");
    }
}

// Ctrl+C: the loads found so far, the summary of what was read, one line saying where it
// stopped, exit status 130. The video comes through a pipe, written half-way, so that the
// program is still reading when the signal comes.
TEST_F(Retime, CtrlCGivesWhatWasReadAndSaysWhere) {
    const std::vector<Shot> frames = with_loads(600, {{40, 70}, {130, 140}, {400, 420}});
    const std::string video = dir.file("long.mkv");
    encode(frames, plain(320, 180), "-c:v libx264 -crf 10 -bf 3 -g 60 -pix_fmt yuv420p " + video);
    std::string bytes;
    {
        std::ifstream in(video, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string pipe = dir.file("video.pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string out = dir.file("out.txt");
    const std::string err = dir.file("err.txt");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        execl(INSPECT.c_str(), INSPECT.c_str(), "retime", pipe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const int writer = open(pipe.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::size_t half = bytes.size() / 2;
    for (std::size_t written = 0; written < half;) {
        const ssize_t n = write(writer, bytes.data() + written, half - written);
        ASSERT_GT(n, 0);
        written += std::size_t(n);
    }
    auto text_of = [](const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto wait_for = [&](const std::string& path, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (text_of(path).find(what) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text_of(path).find(what) != std::string::npos;
    };
    EXPECT_TRUE(wait_for(out, "\"load\": 2,")) << text_of(out) << text_of(err);
    kill(child, SIGINT);
    // What it says comes before the pipe ends: the signal alone stopped it.
    EXPECT_TRUE(wait_for(err, "interrupted at")) << text_of(err);
    close(writer);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const auto got = json_lines(text_of(out));
    ASSERT_EQ(got.size(), 3u) << text_of(out);
    expect_loads(got, runs_of_loading(with_loads(600, {{40, 70}, {130, 140}}), at_60fps_ms), "interrupted");
    const std::int64_t read = got.back()["frames"];
    EXPECT_GE(read, 140);
    EXPECT_LT(read, 400);
    const std::string said = text_of(err);
    EXPECT_EQ(lines(said), 1) << said;
    EXPECT_NE(said.find(pipe + ": interrupted at "), std::string::npos) << said;
    EXPECT_NE(said.find("(after frame " + std::to_string(read - 1) + ")"), std::string::npos) << said;
}

// --against: the video's loads held against a live log the program would have written (its own
// line writer), in a table of logs: exact; hours away with +-20 ms on every start and duration;
// with a load missing; with a load the timer did not take; written by two runs of the program;
// with the offset given by hand, and given wrong; empty and damaged.
TEST_F(Retime, AgainstTheLiveLoadLog) {
    const std::vector<Shot> frames = shots(CLEAR_RUN);
    const std::string video = dir.file("run.mp4");
    encode(frames, plain(320, 180), "-c:v libx264 -crf 10 -bf 0 -g 30 -pix_fmt yuv420p " + video);
    const auto loads = runs_of_loading(frames, at_60fps_ms);
    ASSERT_EQ(loads.size(), 6u);
    // Video second 0 is this moment of the runner's clock.
    const auto zero = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797534840014));
    struct Logged {
        std::int64_t at_ms;
        std::int64_t duration_ms;
        std::string timer;
    };
    auto text_of = [&](const std::vector<Logged>& logged, std::int64_t shift_ms) {
        std::string text = std::string(LOAD_LOG_HEADER) + "\n";
        for (const Logged& load : logged) {
            const LoadRecord record{zero + std::chrono::milliseconds(load.at_ms + shift_ms),
                                    double(load.duration_ms) / 1000.0, load.timer};
            text += load_record_line(record) + "\n";
        }
        return text;
    };
    auto as_logged = [&](int jitter_ms) {
        std::vector<Logged> logged;
        for (std::size_t i = 0; i < loads.size(); ++i) {
            const int jitter = (i % 2 == 0 ? 1 : -1) * jitter_ms;
            logged.push_back({loads[i].start_ms + jitter, loads[i].end_ms - loads[i].start_ms - jitter, "paused"});
        }
        return logged;
    };
    const std::int64_t hours_ms = 5 * 3600 * 1000;
    std::vector<Logged> missing = as_logged(0);
    missing.erase(missing.begin() + 2);
    std::vector<Logged> not_taken = as_logged(0);
    not_taken[3].timer = "not connected";
    // An attempt hours before, reset after three loads of other lengths, then this run.
    std::vector<Logged> two_runs = as_logged(0);
    two_runs.resize(3);
    for (Logged& load : two_runs) {
        load.at_ms -= 3 * 3600 * 1000;
        load.duration_ms += 400;
    }
    for (const Logged& load : as_logged(0)) two_runs.push_back(load);
    std::string two_runs_text = text_of(two_runs, 0);
    // The second run appended its loads without a header; a third file joined after with its own.
    two_runs_text += text_of({{600000, 1234, "off"}}, 0);

    struct Case {
        const char* name;
        std::string log;
        std::string args;
        int status;
        int matched;
        std::string says;  // on standard error
    };
    const Case cases[] = {
        {"exact", text_of(as_logged(0), 0), "", 0, 6, ""},
        {"hours away, 20 ms off", text_of(as_logged(20), hours_ms), "", 0, 6, ""},
        {"a load missing", text_of(missing, 0), "", 0, 5,
         "1 load in the video the timer did not take: load 3 at 0:00.950 (not in the log)"},
        {"a load not taken", text_of(not_taken, 0), "", 0, 6,
         "1 load in the video the timer did not take: load 4 at 0:01.133 (not connected)"},
        {"two runs", two_runs_text, "", 0, 6, ""},
        {"the offset by hand", text_of(as_logged(0), 0), " --offset 1797534840.014", 0, 6, ""},
        {"the offset wrong", text_of(as_logged(0), 0), " --offset 1797534000", 2, 0,
         "holds no load in the video's range (0.000 s to 1.450 s) at the offset 1797534000.000 s"},
        {"empty", "", "", 2, 0, "holds no load"},
        {"damaged", text_of(as_logged(0), 0) + "2026-13-40T99:00:00.000+01:00,1.000,paused\n", "", 2, 0, " line 8: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = dir.file("loads.csv");
        std::ofstream(log, std::ios::binary) << c.log;
        const Outcome result = retime(dir, video + " --against " + log + c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.says.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(lines(result.err), 1) << result.err;
            EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        }
        if (c.status != 0) {
            EXPECT_EQ(result.out, "");
            continue;
        }
        const auto got = json_lines(result.out);
        ASSERT_EQ(got.size(), loads.size() + 1) << result.out;
        const Json& summary = got.back();
        EXPECT_EQ(summary["loads"], 6);
        EXPECT_EQ(summary["matched"], c.matched);
        EXPECT_EQ(summary["only_in_video"], 6 - c.matched);
        EXPECT_EQ(summary["only_in_log"], 0);
        const std::int64_t expected_offset_ms =
            1797534840014 + (std::string(c.name).starts_with("hours") ? hours_ms : 0);
        EXPECT_NEAR(summary["offset"].get<double>(), double(expected_offset_ms) / 1000.0, 0.025);
        std::int64_t removed_ms = 0;
        for (const Json& row : got) {
            if (!row.contains("timer") || row["timer"].is_null()) continue;
            EXPECT_LE(std::abs(row["difference"].get<double>()), 0.041) << row.dump();
            if (row["timer"] == "paused") removed_ms += ms(row["log_duration"]);
        }
        EXPECT_EQ(ms(summary["log_removed"]), removed_ms);
        EXPECT_EQ(ms(summary["video_load_time"]), ms(summary["load_time"]));
        if (std::string(c.name) == "exact") {
            EXPECT_EQ(to_json_line(got[0]),
                      "{\"load\": 1, \"video_start\": 0.333, \"video_duration\": 0.2, "
                      "\"log_start\": 0.333, \"log_duration\": 0.2, \"difference\": 0.0, "
                      "\"timer\": \"paused\"}");
            EXPECT_EQ(summary["largest_difference"], 0.0);
        }
    }

    // The same table in the CSV file, and each load's note on the contact sheet.
    const std::string log = dir.file("loads.csv");
    std::ofstream(log, std::ios::binary) << text_of(missing, 0);
    const std::string csv = dir.file("table.csv");
    const std::string sheet = dir.file("sheet.png");
    const Outcome result = retime(dir, video + " --against " + log + " --csv " + csv + " --sheet " + sheet);
    EXPECT_EQ(result.status, 0) << result.err;
    std::ifstream in(csv);
    std::string header;
    std::string first;
    std::getline(in, header);
    std::getline(in, first);
    EXPECT_EQ(header, "load,video_start,video_duration,log_start,log_duration,difference,timer");
    EXPECT_EQ(first, "1,0.333,0.200,0.333,0.200,0.000,paused");
    std::string third;
    std::getline(in, third);
    std::getline(in, third);
    EXPECT_EQ(third, "3,0.950,0.117,,,,");
    EXPECT_EQ(image_size(sheet), "1032 " + std::to_string(56 + 6 * (20 + 135 + 10) + 16));
}

TEST_F(Retime, FilesThatAreNotVideos) {
    const std::string text = dir.file("notes.mp4");
    std::ofstream(text) << "not a video\n";
    for (const std::string& path : {text, dir.file("missing.mkv"), dir.path().string()}) {
        const Outcome result = retime(dir, path);
        EXPECT_EQ(result.status, 1) << path;
        EXPECT_EQ(result.out, "") << path;
        EXPECT_EQ(lines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find(path), std::string::npos) << result.err;
    }
}

TEST_F(Retime, UsageErrors) {
    const std::string video = dir.file("short.mkv");
    encode(shots({{Shot::game, 3}}), plain(64, 36), ffv1_mkv(video));
    struct Case {
        std::string args;
        std::string says;
    };
    const Case cases[] = {
        {video + " --from 5 --to 2", "--from 5.000 is not before --to 2.000"},
        {video + " --from 2 --to 2", "--from 2.000 is not before --to 2.000"},
        {video + " --from -1", "--from needs a number of seconds"},
        // Found by the arguments fuzzer: beyond the milliseconds retime counts in, --from came
        // out before --to.
        {video + " --from 60444444444444444444444444444444444444444444444444444444 --to 59",
         "--from needs a number of seconds from 0 to 1000000000"},
        {video + " --to 1e300", "--to needs a number of seconds from 0 to 1000000000"},
        {video + " --to soon", "--to needs a number of seconds"},
        {video + " --min-frames 0", "--min-frames needs a whole number"},
        {video + " --crop 1,2,3", "--crop needs X,Y,W,H"},
        {video + " --crop 0,0,0,10", "is not a picture"},
        {video + " --plot timeline.txt", "must end in .png"},
        {video + " --speed 2", "retime has no option --speed"},
        {video + " --csv", "--csv needs a value"},
        {video + " --offset 12", "--offset goes with --against"},
        {video + " --against loads.csv --offset soon", "--offset needs a number of seconds"},
        {"", "retime needs a video file"},
        {video + " " + video, "retime takes one video"},
        {video + " --from 10", "--from 10.000 is not before the end of"},
    };
    for (const auto& c : cases) {
        const Outcome result = retime(dir, c.args);
        EXPECT_EQ(result.status, 2) << c.args;
        EXPECT_EQ(result.out, "") << c.args;
        EXPECT_EQ(lines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.args << ": " << result.err;
    }
    // An output that cannot be written is found before the video is read.
    const Outcome unwritable = retime(dir, video + " --csv " + dir.file("no/such/dir/loads.csv"));
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.out, "");
    EXPECT_EQ(lines(unwritable.err), 1) << unwritable.err;
    EXPECT_NE(unwritable.err.find("cannot be written"), std::string::npos) << unwritable.err;
}

TEST_F(Retime, ProgressOnlyOnATerminal) {
    // A 10 s clip read through script(1), which gives the program a terminal.
    const std::string video = dir.file("long.mkv");
    encode(shots({{Shot::game, 600}}), plain(320, 180), ffv1_mkv(video));
    int status = -1;
    const std::string seen =
        run_command("script -qec '" + INSPECT + " retime " + video + " >/dev/null' /dev/null", &status);
    EXPECT_EQ(status, 0) << seen;
    EXPECT_NE(seen.find("frames/s"), std::string::npos) << seen;
    EXPECT_NE(seen.find("%, "), std::string::npos) << seen;
}

}  // namespace
}  // namespace vantor

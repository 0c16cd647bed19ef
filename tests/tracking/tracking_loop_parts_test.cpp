// The same run through whole-frame capture and through captures of parts, side by side: the
// loading changes, the timer commands, the item service's requests (bodies and pictures) and the
// files written are the same. Whatever a capture of parts did not read is poisoned, so that a
// reader looking outside the parts it asked for changes a decision and shows here.
#include "vantor_core/loading_detection.h"
#include "vantor_igt/app/screenshot.h"
#include "vantor_igt/items/item_tracking.h"
#include "vantor_igt/tracking/tracking_loop.h"

#include "support/desktop.h"
#include "support/frames.h"
#include "support/https_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::LoadingLayout;
using testing::TempDir;

enum class Action { none, calibrate, screenshot };

// One picture of the script, shown for `captures` captures (and, with an action, until the test
// has done it).
struct Shown {
    Frame picture;
    Cursor cursor;
    int captures = 3;
    Action action = Action::none;
};

// Alternating 255 and 0 in every byte a capture of parts did not read: outside its areas, and
// in its columns of ends, between the top's first pixel that is not black and the bottom's.
void poison_outside(Frame& frame, const CaptureRequest& request) {
    cv::Mat read(frame.size(), CV_8U, cv::Scalar(0));
    for (const cv::Rect& area : request.areas) read(area).setTo(255);
    for (const cv::Rect& column : request.column_ends) {
        for (const int y : testing::column_end_rows(frame, column)) read.at<std::uint8_t>(y, column.x) = 255;
    }
    for (int y = 0; y < frame.rows; ++y) {
        auto* row = frame.ptr<std::uint8_t>(y);
        const auto* kept = read.ptr<std::uint8_t>(y);
        for (int x = 0; x < frame.cols; ++x) {
            if (kept[x] != 0) continue;
            for (int c = 0; c < 3; ++c) row[3 * x + c] = ((x + y + c) % 2 == 0) ? 255 : 0;
        }
    }
}

// Where the script is, shared by the tracking thread, which captures, and the test thread, which
// waits at each action's picture and lets it go on. It outlives the window, which the tracking
// loop destroys when it ends.
struct ScriptProgress {
    std::atomic<std::size_t> step{0};
    std::atomic<std::size_t> released{0};  // one past the step whose action is done
    std::atomic<int> captures_of_parts{0};
};

// The game window, playing the script.
class ScriptedWindow final : public WindowCapture {
public:
    ScriptedWindow(const std::vector<Shown>& script, ScriptProgress& progress) : script_(script), progress_(progress) {}

    Snapshot get_snapshot(const CaptureRequest& request) override {
        // The test thread sees a step once a capture of its picture has begun, so a whole frame
        // it asks for from then on shows that picture and not the one before.
        const std::size_t at = shown_at_;
        progress_.step.store(at);
        if (at >= script_.size()) throw WindowNotFound();
        const Shown& shown = script_[at];
        if (++captures_here_ >= shown.captures &&
            (shown.action == Action::none || progress_.released.load() == at + 1)) {
            captures_here_ = 0;
            ++shown_at_;
        }
        Snapshot snapshot{shown.picture.clone(), shown.cursor, 1, CaptureRequest::whole_area()};
        if (!request.whole && request.size == snapshot.bgr.size()) {
            poison_outside(snapshot.bgr, request);
            snapshot.read = request;
            progress_.captures_of_parts.fetch_add(1);
        }
        return snapshot;
    }

private:
    const std::vector<Shown>& script_;
    ScriptProgress& progress_;
    std::size_t shown_at_ = 0;  // the step shown, the tracking thread's
    int captures_here_ = 0;     // the tracking thread's
};

// What a timer link is told.
struct RecordingLink final : LoadingListener {
    void set_loading(bool loading, std::uint64_t seq) override {
        const std::lock_guard lock(mutex);
        told.emplace_back(loading, seq);
    }
    std::mutex mutex;
    std::vector<std::pair<bool, std::uint64_t>> told;
};

// What a run decided and wrote.
struct Outcome {
    std::vector<bool> changes;
    std::vector<std::pair<bool, std::uint64_t>> commands;
    std::vector<std::pair<std::string, std::string>> requests;  // target, body
    std::string calibration_image;                              // the file's bytes
    std::string calibration_record;
    Frame screenshot;
    int captures_of_parts = 0;
    std::string log;  // the lines the loop logged, for a failure's message
};

std::string bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// `requests`: how many the item service should get; they go out on a thread of their own, so
// the loop is stopped only once they are in (or a deadline passed: the comparison then fails).
Outcome run(const std::vector<Shown>& script, bool capture_parts, std::size_t requests) {
    TempDir dir;
    const auto certificate = testing::make_certificate(dir, "service");
    testing::HttpsServer service(certificate);
    RecordingLink link;
    ScriptProgress progress;
    TrackingLoop::Options options;
    options.capture_parts = capture_parts;
    options.make_capture = [&] { return std::make_unique<ScriptedWindow>(script, progress); };
    options.sleep_until = [](double) { std::this_thread::sleep_for(1ms); };
    options.loading_listeners = {&link};
    testing::LogCapture log;
    ItemTrackingOptions item_options{dir.file("vantor.json"), dir.path(), {}};
    item_options.request_options.ca_file = certificate.cert_file;
    ItemTracking items(service.url(), std::string("parts-test-key"), item_options);
    options.frame_consumer = items.frame_consumer();
    TrackingLoop loop(options);
    std::thread tracking([&loop] { loop.run(); });
    EXPECT_TRUE(testing::wait_until([&] { return loop.running(); }));

    const std::string shots = dir.file("shots");
    std::filesystem::create_directories(shots);
    for (std::size_t at = 0; at < script.size(); ++at) {
        if (script[at].action == Action::none) continue;
        EXPECT_TRUE(testing::wait_until([&] { return progress.step.load() == at; }, 30s)) << "step " << at;
        if (script[at].action == Action::calibrate) {
            EXPECT_TRUE(items.calibrate(loop.fresh_whole_frame()).stored);
        } else {
            save_screenshot(loop, shots);
        }
        progress.released.store(at + 1);
    }
    EXPECT_TRUE(testing::wait_until([&] { return progress.step.load() == script.size(); }, 60s));
    testing::wait_until([&] { return service.requests().size() >= requests; }, 30s);
    loop.stop();
    tracking.join();

    Outcome outcome;
    while (const auto change = loop.changes().take()) outcome.changes.push_back(change->loading);
    outcome.commands = link.told;
    for (const auto& request : service.requests()) outcome.requests.emplace_back(request.target, request.body);
    outcome.calibration_image = bytes_of(dir.file("inventory_calibration.jpg"));
    outcome.calibration_record = bytes_of(dir.file("vantor.json"));
    for (const auto& entry : std::filesystem::directory_iterator(shots)) {
        outcome.screenshot = cv::imread(entry.path().string(), cv::IMREAD_COLOR);
    }
    outcome.captures_of_parts = progress.captures_of_parts.load();
    for (const std::string& line : log.lines()) outcome.log += line + "\n";
    return outcome;
}

TEST(TrackingLoopParts, DecideAsWholeFramesDo) {
    constexpr int ROWS = 1080;
    constexpr int COLS = 1920;
    // The head slot as the calibration measures it on this panel, and an item's description.
    const Rect head{1437, 156, 1563, 282};
    const Point on_head{1500, 219};
    const Frame panel = testing::open_empty_panel(ROWS, COLS);
    Frame equipped = panel.clone();
    testing::fill(equipped, head.left, head.top, head.right, head.bottom, Color(30, 140, 220));
    Frame described = panel.clone();
    testing::fill(described, head.left, head.top, head.right, head.bottom, Color(70, 180, 250));
    testing::fill(described, 1300, 700, 1700, 950, Color(2, 2, 2));
    const Frame play = testing::gameplay(ROWS, COLS);

    std::vector<Shown> script;
    // Play and the three layouts at one size, then the window grows and they come again.
    for (const auto& [rows, cols] : {std::pair{720, 1280}, std::pair{ROWS, COLS}}) {
        for (const LoadingLayout layout : {LoadingLayout::wide_box, LoadingLayout::square_box, LoadingLayout::logo}) {
            script.push_back({testing::gameplay(rows, cols), Point{5, 5}});
            script.push_back({testing::loading_screen(rows, cols, layout), std::nullopt});
        }
    }
    // Calibrate on the open, empty panel; the inventory closes and opens, an item is put on,
    // pointed at and taken off again; a screenshot at the end.
    script.push_back({panel, std::nullopt, 3, Action::calibrate});
    script.push_back({play, on_head});
    script.push_back({panel, std::nullopt});
    script.push_back({equipped, Point{100, 900}});
    script.push_back({described, on_head});
    script.push_back({equipped, Point{100, 900}});
    script.push_back({panel, on_head});
    script.push_back({play, on_head});
    script.push_back({testing::loading_screen(ROWS, COLS), std::nullopt});
    script.push_back({play, Point{7, 9}, 3, Action::screenshot});

    const Outcome whole = run(script, false, 3);
    const Outcome parts = run(script, true, 3);
    EXPECT_EQ(whole.captures_of_parts, 0);
    EXPECT_GT(parts.captures_of_parts, static_cast<int>(script.size())) << "most captures read parts";

    EXPECT_EQ(whole.changes.size(), 14u) << "seven loads";
    EXPECT_EQ(parts.changes, whole.changes);
    EXPECT_EQ(parts.commands, whole.commands);
    ASSERT_EQ(whole.requests.size(), 3u) << "the empty slots, the item, the slot emptied again; log:\n" << whole.log;
    EXPECT_EQ(whole.requests[1].first, "/d2r/item");
    EXPECT_EQ(parts.requests, whole.requests);
    EXPECT_FALSE(whole.calibration_image.empty());
    EXPECT_EQ(parts.calibration_image, whole.calibration_image);
    EXPECT_FALSE(whole.calibration_record.empty());
    EXPECT_EQ(parts.calibration_record, whole.calibration_record);
    ASSERT_FALSE(whole.screenshot.empty());
    ASSERT_EQ(parts.screenshot.size(), whole.screenshot.size());
    EXPECT_EQ(cv::norm(parts.screenshot, whole.screenshot, cv::NORM_INF), 0) << "a whole frame, not a poisoned one";
}

// The check for black on the probe lines (every tenth capture) gets the probe columns whole: a
// picture whose only black lies inside the middle column, away from both its ends, shows black
// all along, while the same picture without it shows none for as long as it stays.
TEST(TrackingLoopParts, TheCheckForBlackReadsTheProbeColumnsWhole) {
    constexpr int ROWS = 360;
    constexpr int COLS = 640;
    const ProbeLines lines = probe_lines(ROWS, COLS);
    for (const bool black_inside : {true, false}) {
        SCOPED_TRACE(black_inside ? "black inside the middle column" : "no black");
        Frame lifted = testing::solid(ROWS, COLS, Color(40, 40, 40));  // HDR: black lifted to grey
        if (black_inside) lifted(cv::Rect(lines.middle_column, 150, 1, 20)).setTo(cv::Scalar(0, 0, 0));
        const std::vector<Shown> script{{lifted, std::nullopt, 1500}};  // 15 s of captures
        ScriptProgress progress;
        double now = 1000.0;
        double longest_without_black = 0.0;
        TrackingLoop* loop = nullptr;
        TrackingLoop::Options options;
        options.capture_parts = true;
        options.make_capture = [&] { return std::make_unique<ScriptedWindow>(script, progress); };
        options.clock = [&] { return now; };
        options.sleep_until = [&](double until_s) {
            now = std::max(now, until_s);
            longest_without_black = std::max(longest_without_black, loop->no_black_for_s());
            if (progress.step.load() >= script.size()) loop->stop();
        };
        TrackingLoop tracking(options);
        loop = &tracking;
        tracking.run();
        EXPECT_GT(progress.captures_of_parts.load(), 1400);
        if (black_inside) {
            EXPECT_EQ(longest_without_black, 0.0);
        } else {
            EXPECT_GT(longest_without_black, 14.0);
        }
    }
}

}  // namespace
}  // namespace vantor

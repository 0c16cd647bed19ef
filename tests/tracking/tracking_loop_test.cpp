#include "vantor_igt/tracking/tracking_loop.h"
#include "support/frames.h"
#include "support/log_capture.h"
#include "vantor_core/image_files.h"
#include "vantor_igt/items/item_tracking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using testing::fill;
using testing::solid;
using testing::TempDir;

// 100 x 100 frames: a wide-box loading screen and an ordinary grey picture.
Frame loading_frame() {
    Frame frame = solid(100, 100);
    fill(frame, 13, 25, 87, 75, Color(200, 200, 200));
    return frame;
}
Frame playing_frame() { return solid(100, 100, Color(90, 100, 110)); }

// A gameplay frame with the cursor over it, visible.
constexpr Point POINTED_AT{40, 60};
constexpr long POINTER_FLAGS = 1;

enum class Step { playing, pointing, loading, not_found, failed, broken };

// A frame source that plays a script of capture results, then stops the loop.
class ScriptedCapture final : public WindowCapture {
public:
    // With `waits`, it can wait for a window, and notes there the capture each wait came before.
    ScriptedCapture(std::vector<Step> script, TrackingLoop*& loop, int& captures, std::vector<int>* waits = nullptr)
        : script_(std::move(script)), loop_(loop), captures_(captures), waits_(waits) {}

    bool wait_for_window(std::chrono::milliseconds, std::chrono::milliseconds) override {
        if (!waits_) return false;
        waits_->push_back(captures_);
        return true;
    }

    Snapshot get_snapshot(const CaptureRequest&) override {
        const Step step = script_.at(static_cast<std::size_t>(captures_++));
        if (static_cast<std::size_t>(captures_) == script_.size()) {
            loop_->stop();  // the pass under way must still finish
        }
        switch (step) {
        case Step::not_found:
            throw WindowNotFound();
        case Step::failed:
            throw WindowCaptureFailed();
        case Step::broken:
            throw ImageError("cannot read image file x.png");
        case Step::loading:
            return Snapshot{loading_frame(), Point{5, 6}, 1, CaptureRequest::whole_area()};
        case Step::pointing:
            return Snapshot{playing_frame(), POINTED_AT, POINTER_FLAGS, CaptureRequest::whole_area()};
        case Step::playing:
            break;
        }
        return Snapshot{playing_frame(), std::nullopt, 0, CaptureRequest::whole_area()};
    }

private:
    std::vector<Step> script_;
    TrackingLoop*& loop_;
    int& captures_;
    std::vector<int>* waits_;
};

// What the tracking loop handed to the panel tracker for one frame.
struct HandedFrame {
    Frame bgr;
    Cursor cursor;
    long cursor_visible = 0;
    bool published = false;  // the very frame the loop published
};

// A panel tracker that records each hand-off instead of reading the panel.
class RecordingPanel final : public PanelTracker {
public:
    RecordingPanel(ItemServiceClient& service, const TrackingLoop*& loop) : PanelTracker(service), loop_(loop) {}

    void handle_frame(const Frame& bgr, const Cursor& cursor, long cursor_visible, bool) override {
        const auto published = loop_->latest_frame();
        handed.push_back({bgr.clone(), cursor, cursor_visible, published && published->data == bgr.data});
    }

    std::vector<HandedFrame> handed;

private:
    const TrackingLoop*& loop_;
};

enum class Panel { real, recording };

// Runs the loop over a script on this thread, with a fake clock that each 10 ms sleep advances.
struct Harness {
    explicit Harness(std::optional<std::string> api_key = std::nullopt, Panel panel = Panel::real,
                     std::vector<LoadingListener*> links = {}) {
        TrackingLoop::Options options;
        options.loading_listeners.assign(links.begin(), links.end());
        const bool has_key = api_key && !api_key->empty();
        items = std::make_unique<ItemTracking>("https://127.0.0.1:9", std::move(api_key),
                                               ItemTrackingOptions{dir.file("vantor.json"), dir.path(), {}});
        if (panel == Panel::recording) {
            recording_service = std::make_unique<ItemServiceClient>("https://127.0.0.1:9", std::nullopt);
            recording_panel = std::make_unique<RecordingPanel>(*recording_service, published_by);
            recording = recording_panel.get();
            if (has_key) options.frame_consumer = recording;
        } else {
            options.frame_consumer = items->frame_consumer();
        }
        options.make_capture = [this] {
            return std::make_unique<ScriptedCapture>(script, loop_ptr, captures, capture_waits ? &waits : nullptr);
        };
        options.clock = [this] { return now; };
        options.sleep_until = [this](double until_s) {
            now = std::max(now, until_s);
            statuses.emplace_back(window_state_text(loop->window_state()));
        };
        loop = std::make_unique<TrackingLoop>(std::move(options));
        loop_ptr = loop.get();
        published_by = loop.get();
    }

    // Status after each pass: the value seen at the start of the next pass, and at the end.
    std::vector<std::string> run(std::vector<Step> steps) {
        script = std::move(steps);
        captures = 0;
        statuses.clear();
        loop->run();
        std::vector<std::string> after(statuses.begin() + (statuses.empty() ? 0 : 1), statuses.end());
        after.emplace_back(window_state_text(loop->window_state()));
        return after;
    }

    std::vector<bool> drain() {
        std::vector<bool> values;
        while (auto event = loop->changes().take()) {
            values.push_back(event->loading);
        }
        return values;
    }

    TempDir dir;
    std::vector<Step> script;
    int captures = 0;
    bool capture_waits = false;  // the source can wait for a window
    std::vector<int> waits;      // the captures its waits came before
    double now = 1000.0;
    std::vector<std::string> statuses;
    // Calibrate, as the status window's button does it.
    CalibrationOutcome calibrate() { return items->calibrate(loop->fresh_whole_frame()); }

    std::unique_ptr<ItemTracking> items;
    std::unique_ptr<ItemServiceClient> recording_service;  // Panel::recording only
    std::unique_ptr<RecordingPanel> recording_panel;
    std::unique_ptr<TrackingLoop> loop;
    TrackingLoop* loop_ptr = nullptr;
    const TrackingLoop* published_by = nullptr;
    RecordingPanel* recording = nullptr;  // Panel::recording only
};

TEST(TrackingLoop, EventsAndStatusTexts) {
    using S = Step;
    struct Case {
        const char* name;
        std::vector<Step> script;
        std::vector<bool> events;
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {"first frame not loading", {S::playing}, {}, {"playing"}},
        {"first frame loading", {S::loading}, {true}, {"loading"}},
        {"a loading screen in between",
         {S::playing, S::loading, S::loading, S::loading, S::playing},
         {true, false},
         {"playing", "loading", "loading", "loading", "playing"}},
        {"game absent", {S::not_found, S::not_found}, {}, {"not found", "not found"}},
        {"minimised and restored", {S::playing, S::failed, S::playing}, {}, {"playing", "minimized", "playing"}},
        {"window lost during a loading screen",
         {S::loading, S::not_found, S::failed, S::loading, S::playing},
         {true, false},
         {"loading", "not found", "minimized", "loading", "playing"}},
        {"another capture failure reads as not found",
         {S::playing, S::broken, S::playing},
         {},
         {"playing", "not found", "playing"}},
    };
    for (const auto& c : cases) {
        Harness h;
        testing::LogCapture log_capture;
        EXPECT_EQ(h.run(c.script), c.statuses) << c.name;
        const std::string out = log_capture.text();
        EXPECT_EQ(h.drain(), c.events) << c.name;
        EXPECT_EQ(h.captures, static_cast<int>(c.script.size())) << c.name;
        EXPECT_FALSE(h.loop->running()) << c.name;
        if (std::find(c.script.begin(), c.script.end(), S::broken) != c.script.end()) {
            EXPECT_EQ(out, "Capture failed: cannot read image file x.png\n") << c.name;
        } else {
            EXPECT_EQ(out, "") << c.name;
        }
    }
}

// Records what the tracking thread tells it, and what the change queue held at that moment.
struct RecordingLink final : LoadingListener {
    void set_loading(bool loading, std::uint64_t seq) override {
        told.emplace_back(loading, seq);
        queued_before_told.push_back(queue != nullptr && queue->take().has_value());
    }
    LoadingChangeQueue* queue = nullptr;
    std::vector<std::pair<bool, std::uint64_t>> told;
    std::vector<bool> queued_before_told;
};

TEST(TrackingLoop, HandsEachChangeToItsTimerLinksRightAfterQueuingIt) {
    RecordingLink first;
    RecordingLink second;
    Harness h(std::nullopt, Panel::real, {&first, &second});
    const auto before = std::chrono::system_clock::now();
    h.run({Step::playing, Step::loading, Step::loading, Step::not_found, Step::playing, Step::loading});
    const std::vector<std::pair<bool, std::uint64_t>> expected{{true, 1}, {false, 2}, {true, 3}};
    EXPECT_EQ(first.told, expected);
    EXPECT_EQ(second.told, expected);

    std::vector<LoadingChange> events;
    while (auto event = h.loop->changes().take()) events.push_back(*event);
    ASSERT_EQ(events.size(), 3u);
    // The fake clock starts at 1000 s and each pass's 10 ms sleep moves it on.
    const double times_s[] = {1000.02, 1000.05, 1000.06};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].seq, i + 1);
        EXPECT_EQ(events[i].loading, i % 2 == 0);
        EXPECT_NEAR(events[i].monotonic_s, times_s[i], 1e-9);
        EXPECT_GE(events[i].wall, before);
        EXPECT_LE(events[i].wall, std::chrono::system_clock::now());
    }

    // The link is told only once the event is on the queue.
    RecordingLink watching;
    Harness w(std::nullopt, Panel::real, {&watching});
    watching.queue = &w.loop->changes();
    w.run({Step::playing, Step::loading, Step::playing});
    EXPECT_EQ(watching.queued_before_told, (std::vector<bool>{true, true}));
}

TEST(TrackingLoop, KeepsTheLastCaptureAcrossFailures) {
    Harness h;
    h.run({Step::loading, Step::not_found, Step::failed});
    const auto frame = h.loop->latest_frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(cv::norm(*frame, loading_frame(), cv::NORM_INF), 0);
    ASSERT_NE(h.loop->cursor(), nullptr);
    EXPECT_EQ(*h.loop->cursor(), (Point{5, 6}));
    EXPECT_EQ(h.drain(), std::vector<bool>{true}) << "still loading: no change came after the load began";

    h.run({Step::playing});
    EXPECT_EQ(h.loop->cursor(), nullptr);
    EXPECT_EQ(h.drain(), std::vector<bool>{false});
}

TEST(TrackingLoop, StopDuringAPassFinishesThatPass) {
    Harness h;
    // The script's last capture calls stop(); that pass must still classify its frame.
    h.run({Step::playing, Step::loading});
    EXPECT_EQ(h.captures, 2);
    EXPECT_STREQ(window_state_text(h.loop->window_state()), "loading");
    EXPECT_EQ(h.drain(), std::vector<bool>{true});
}

// While no window is found, a source that can wait for one is waited on in place of the pause;
// a window found, or one that cannot be read, gets the pause again.
TEST(TrackingLoop, WaitsForAWindowInPlaceOfThePauseWhileNoneIsFound) {
    Harness h;
    h.capture_waits = true;
    h.run({Step::not_found, Step::not_found, Step::playing, Step::failed, Step::not_found, Step::playing});
    EXPECT_EQ(h.waits, (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(h.statuses, (std::vector<std::string>{"playing", "minimized"})) << "paused before captures 3 and 4 only";

    Harness cannot_wait;
    cannot_wait.run({Step::not_found, Step::not_found, Step::playing});
    EXPECT_TRUE(cannot_wait.waits.empty());
    EXPECT_EQ(cannot_wait.statuses.size(), 3u) << "a pause before every capture";
}

TEST(TrackingLoop, StopBeforeRunIsKept) {
    Harness h;
    h.loop->stop();
    h.run({Step::playing});
    EXPECT_EQ(h.captures, 0);
    EXPECT_FALSE(h.loop->running());
}

TEST(FrameRate, RoundsHalvesToEven) {
    struct Case {
        double seconds;
        int expected;
    };
    const Case cases[] = {{0.31, 97}, {0.4, 75}, {2.4, 12}, {4.0, 8}, {12.0, 2}, {20.0, 2}, {60.3, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(frame_rate(30, c.seconds), c.expected) << c.seconds;
    }
    EXPECT_EQ(frame_rate(30, 0.0), std::nullopt) << "a clock that stands still keeps the last rate";
    EXPECT_EQ(frame_rate(30, -1.0), std::nullopt) << "a clock set back keeps the last rate";
}

TEST(FrameRate, CountsOnlySuccessfulCapturesOverWindowsOfThirty) {
    Harness h;
    std::vector<Step> script(30, Step::playing);
    h.run(script);
    EXPECT_EQ(h.loop->fps(), 100) << "30 frames, 10 ms apart";

    // 29 frames, 10 s without the window, one more frame: 30 / (a little over 10 s) -> 3.
    script.assign(29, Step::playing);
    script.insert(script.end(), 1000, Step::not_found);
    script.push_back(Step::playing);
    h.run(script);
    EXPECT_EQ(h.loop->fps(), 3);
    EXPECT_STREQ(window_state_text(h.loop->window_state()), "playing");

    // While captures fail the rate keeps its value.
    h.run(std::vector<Step>(100, Step::not_found));
    EXPECT_EQ(h.loop->fps(), 3);
}

TEST(HandOff, OnlyWithAKeyAndNotOnLoadingScreens) {
    using S = Step;
    struct Case {
        const char* name;
        std::optional<std::string> key;
        std::vector<Step> script;
        std::vector<Cursor> handed;  // the cursor of each frame handed over, in order
    };
    const std::vector<Step> mixed = {S::playing, S::loading, S::pointing, S::not_found, S::failed, S::playing};
    const Case cases[] = {
        {"no key", std::nullopt, mixed, {}},
        {"an empty key", std::string(), mixed, {}},
        {"a loading screen", std::string("secret-key"), {S::loading, S::loading}, {}},
        {"every captured frame that is no loading screen",
         std::string("secret-key"),
         mixed,
         {std::nullopt, POINTED_AT, std::nullopt}},
        {"the first frame after a loading screen", std::string("secret-key"), {S::loading, S::pointing}, {POINTED_AT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.key, Panel::recording);
        ASSERT_NE(h.recording, nullptr) << "the loop made its panel tracker through the seam";
        h.run(c.script);
        const auto& handed = h.recording->handed;
        ASSERT_EQ(handed.size(), c.handed.size());
        for (std::size_t i = 0; i < handed.size(); ++i) {
            EXPECT_EQ(cv::norm(handed[i].bgr, playing_frame(), cv::NORM_INF), 0) << i;
            EXPECT_TRUE(handed[i].published) << i << ": the frame published for this capture";
            EXPECT_EQ(handed[i].cursor, c.handed[i]) << i;
            EXPECT_EQ(handed[i].cursor_visible, c.handed[i] ? POINTER_FLAGS : 0) << i;
        }
    }
}

// Settings switch item tracking with the key, while the program runs.
TEST(HandOff, ItemTrackingRunsWhileAKeyIsSet) {
    TempDir dir;
    ItemTracking items(DEFAULT_API_URL, std::nullopt, {dir.file("vantor.json"), dir.path(), {}});
    FrameConsumer* const consumer = items.frame_consumer();
    ASSERT_NE(consumer, nullptr) << "one consumer throughout, for the loop to hold";
    const std::pair<std::optional<std::string>, bool> steps[] = {{std::nullopt, false},
                                                                 {std::string("k"), true},
                                                                 {std::string(), false},
                                                                 {std::string("k2"), true},
                                                                 {std::nullopt, false}};
    for (const auto& [key, runs] : steps) {
        items.set_service(DEFAULT_API_URL, key);
        EXPECT_EQ(consumer->active(), runs) << key.value_or("(none)");
        EXPECT_EQ(items.tracking(), runs);
        if (!runs) {
            const CaptureNeeds needs = consumer->capture_needs(cv::Size(100, 100));
            EXPECT_FALSE(needs.whole);
            EXPECT_TRUE(needs.areas.empty());
        }
    }
}

TEST(Calibrate, NeedsAFrameThenStoresTheRecordForTheNextRun) {
    Harness h;
    EXPECT_FALSE(h.calibrate().stored) << "no frame captured yet";
    EXPECT_FALSE(std::filesystem::exists(h.dir.file("vantor.json")));
    EXPECT_FALSE(std::filesystem::exists(h.dir.file("inventory_calibration.jpg")));

    h.run({Step::playing, Step::not_found});
    testing::LogCapture log_capture2;
    EXPECT_TRUE(h.calibrate().stored) << "uses the last frame captured before the window was lost";
    EXPECT_EQ(log_capture2.text(), "saved " + h.dir.file("inventory_calibration.jpg") + "\n");
    const auto measured = h.items->calibration();
    ASSERT_NE(measured, nullptr);
    EXPECT_EQ(measured->shape, (Shape{100, 100, 3}));

    ItemTracking again("https://127.0.0.1:9", std::nullopt, {h.dir.file("vantor.json"), {}, {}});
    const auto loaded = again.calibration();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(*loaded, *measured);
}

TEST(Calibrate, AFailureGivesOneLineAndStoresNothing) {
    Harness h;
    h.run({Step::playing});
    std::filesystem::remove_all(h.dir.path());  // the image's directory is gone
    testing::LogCapture log_capture3;
    EXPECT_FALSE(h.calibrate().stored);
    const std::string out = log_capture3.text();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.rfind("Calibration failed: ", 0), 0u) << out;
    std::filesystem::create_directories(h.dir.path());
}

TEST(Calibrate, AnUnreadableFileGivesOneLineAndNoCalibration) {
    TempDir dir;
    const std::string path = dir.file("vantor.json");
    std::ofstream(path) << "{ not json";
    testing::LogCapture log_capture4;
    ItemTracking items("https://127.0.0.1:9", std::nullopt, {path, {}, {}});
    const std::string out = log_capture4.text();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find(path), std::string::npos) << out;
    EXPECT_EQ(items.calibration(), nullptr);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ not json") << "the file is left as it was";
}

// Runs the real loop on its own thread while this thread reads what it publishes, as the
// status window and the screenshot action do. ThreadSanitizer checks the sharing.
// Settings switch item tracking and the capture while the loop runs: an inactive consumer is
// handed no frame and costs no cursor read; a new frame source takes over at the next pass.
TEST(TrackingLoopThreads, SettingsSwitchTheConsumerAndTheFrameSourceLive) {
    struct Switched final : FrameConsumer {
        CaptureNeeds capture_needs(cv::Size) const override { return {}; }
        void handle_frame(const Frame&, const Cursor&, long, bool) override { ++frames; }
        bool active() const override { return on.load(); }
        std::atomic<bool> on{false};
        std::atomic<int> frames{0};
    };
    struct Source final : WindowCapture {
        Source(int id, std::atomic<int>& last, std::atomic<int>& cursor_reads, std::atomic<int>& captures)
            : id(id), last(last), cursor_reads(cursor_reads), captures(captures) {}
        Snapshot get_snapshot(const CaptureRequest& request) override {
            last = id;
            ++captures;
            if (request.cursor) ++cursor_reads;
            return Snapshot{playing_frame(), POINTED_AT, POINTER_FLAGS, CaptureRequest::whole_area()};
        }
        int id;
        std::atomic<int>& last;
        std::atomic<int>& cursor_reads;
        std::atomic<int>& captures;
    };
    Switched consumer;
    std::atomic<int> made{0};
    std::atomic<int> last{0};
    std::atomic<int> cursor_reads{0};
    std::atomic<int> captures{0};
    TrackingLoop::Options options;
    options.make_capture = [&] { return std::make_unique<Source>(++made, last, cursor_reads, captures); };
    options.sleep_until = [](double) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    options.frame_consumer = &consumer;
    TrackingLoop loop(options);
    std::thread tracking([&loop] { loop.run(); });
    const auto wait_for = [](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return condition();
    };

    EXPECT_TRUE(wait_for([&] { return captures.load() >= 20; }));
    EXPECT_EQ(consumer.frames.load(), 0);
    consumer.on = true;
    EXPECT_TRUE(wait_for([&] { return consumer.frames.load() >= 5; })) << "switched on, it is handed frames";
    consumer.on = false;
    const int handed = consumer.frames.load();
    const int cursor_reads_off = cursor_reads.load();
    const int captures_off = captures.load();
    EXPECT_TRUE(wait_for([&] { return captures.load() >= captures_off + 20; }));
    // One pass may have been under way when it was switched off.
    EXPECT_LE(consumer.frames.load(), handed + 1);
    EXPECT_LE(cursor_reads.load(), cursor_reads_off + 1);

    EXPECT_EQ(last.load(), 1);
    loop.remake_capture();
    EXPECT_TRUE(wait_for([&] { return last.load() == 2; })) << "the new source captures";
    loop.stop();
    tracking.join();
    EXPECT_EQ(made.load(), 2);
}

TEST(TrackingLoopThreads, PublishesWholeValuesToOtherThreads) {
    class Alternating final : public WindowCapture {
    public:
        Snapshot get_snapshot(const CaptureRequest&) override {
            ++n_;
            if (n_ % 7 == 0) throw WindowNotFound();
            return Snapshot{(n_ / 3) % 2 ? loading_frame() : playing_frame(), Point{n_ % 100, 1}, n_ % 2,
                            CaptureRequest::whole_area()};
        }

    private:
        int n_ = 0;
    };
    TempDir dir;
    TrackingLoop::Options options;
    options.make_capture = [] { return std::make_unique<Alternating>(); };
    options.sleep_until = [](double) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    ItemTracking items("https://127.0.0.1:9", std::string("key"), {dir.file("vantor.json"), dir.path(), {}});
    options.frame_consumer = items.frame_consumer();
    TrackingLoop loop(options);
    std::thread tracking([&loop] { loop.run(); });

    std::vector<bool> events;
    // At least 300 ms of reading beside the loop, and on until a calibration and a few changes
    // are in: a busy machine or a sanitizer may take longer for its first frames.
    const auto start = std::chrono::steady_clock::now();
    bool calibrated = false;
    const auto reading = [&] {
        const auto now = std::chrono::steady_clock::now();
        return now < start + std::chrono::milliseconds(300) ||
               ((!calibrated || events.size() < 4) && now < start + std::chrono::seconds(30));
    };
    while (reading()) {
        while (auto event = loop.changes().take()) events.push_back(event->loading);
        const auto frame = loop.latest_frame();
        if (frame) {
            EXPECT_EQ(frame->rows, 100);
            if (!calibrated) {
                testing::LogCapture log_capture5;
                calibrated = items.calibrate(loop.fresh_whole_frame()).stored;
            }
        }
        if (const auto cursor = loop.cursor()) {
            EXPECT_EQ(cursor->y, 1);
        }
        (void)window_state_text(loop.window_state());
        (void)loop.fps();
    }
    loop.stop();
    tracking.join();
    while (auto event = loop.changes().take()) events.push_back(event->loading);

    EXPECT_TRUE(calibrated);
    ASSERT_GE(events.size(), 2u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i], i % 2 == 0) << "events alternate, starting with true";
    }
}

}  // namespace
}  // namespace vantor

// The program's start-up and shutdown: the real program, started as a user starts it under a
// private X server with the replay frame source; and its pieces (the worker threads, the
// screenshot hot-key through a recording listener).
#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"
#include "support/log_capture.h"
#include "support/program.h"
#include "vantor_igt/app/screenshot_hotkey.h"
#include "vantor_igt/app/termination_signals.h"
#include "vantor_igt/app/worker.h"
#include "vantor_igt/hotkey/screenshot_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::count_of;
using testing::gameplay;
using testing::Program;
using testing::solid;
using testing::TempDir;
using testing::wait_until;

// Gives each test a temporary directory that serves as the program's working directory, so the ini
// file and the replay picture written here are the ones it finds.
class Shell : public ::testing::Test {
protected:
    // Replaces the replay picture (the default one, in the working directory) whole, so a
    // capture never reads half a file.
    void show(const Frame& frame) { testing::write_picture(frame, dir_.file("replay.png")); }

    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a program is started.
    void write_ini(const std::string& text) { std::ofstream(dir_.file("vantor.ini")) << text; }

    std::unique_ptr<Program> start(const std::string& display) {
        auto environment = testing::desktop_environment(display);
        environment["VANTOR_FRAME_SOURCE"] = "replay";
        return std::make_unique<Program>(testing::vantor_program(), dir_.path().string(), environment);
    }

    TempDir dir_;
};

TEST_F(Shell, TerminationSignalClosesTheWindowAndShutsDownInOrder) {
    testing::Xvfb x;
    // With the timer link off, standard output can be expected to stay empty below.
    write_ini("[livesplit]\nenabled = 0\n");
    show(gameplay());
    auto vantor = start(x.display());
    // Waiting for the window makes sure the signal meets a program that is fully up, not one still
    // starting.
    ASSERT_TRUE(testing::wait_for_window(x.display(), "Vantor IGT"));
    vantor->signal(SIGTERM);
    // A process killed by an unhandled SIGTERM has no exit status of its own, so 0 means that the
    // signal led to an ordinary exit.
    EXPECT_EQ(vantor->wait(10s), 0) << vantor->err();
    EXPECT_EQ(vantor->out(), "") << "the timer link is off: no connection lines";
}

TEST_F(Shell, StartUpProblemsGiveOneLineAndNoWindow) {
    struct Case {
        const char* ini;
        std::map<std::string, std::string> environment;
        std::string expected_line;
    };
    // The first case starts no X server for :99, yet expects only the line about the ini file: the
    // settings must be found wrong before the display matters. The second has an empty ini file,
    // which is accepted, so the missing display is what stops it.
    const Case cases[] = {
        {"[livesplit]\nenabled = 1\nthis line is wrong\n",
         {{"DISPLAY", ":99"}},
         "vantor.ini: line 3 is not a [section], a key = value line or a comment\n"},
        {"",
         {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
         "vantor: no display to show the status window on (DISPLAY is not set)\n"},
    };
    for (const auto& c : cases) {
        write_ini(c.ini);
        // Started directly rather than through start(), which would supply a working desktop
        // environment.
        Program vantor(testing::vantor_program(), dir_.path().string(), c.environment);
        EXPECT_EQ(vantor.wait(10s), 1) << c.expected_line;
        EXPECT_EQ(vantor.err(), c.expected_line);
        EXPECT_EQ(vantor.out(), "") << "no worker started";
    }
}

// A hot-key listener that records what it is told; `fire` runs the bindings' second actions
// from a thread of its own, as the platform's listener does.
struct ListenerLog {
    std::vector<HotkeyBinding> bindings;
    int starts = 0;
    int stops = 0;
};

class RecordingListener final : public HotkeyListener {
public:
    explicit RecordingListener(std::shared_ptr<ListenerLog> log) : log_(std::move(log)) {}
    void register_bindings(const std::vector<HotkeyBinding>& bindings) override {
        // Appends rather than replaces, so registering twice would show up as extra bindings.
        log_->bindings.insert(log_->bindings.end(), bindings.begin(), bindings.end());
    }
    void start() override { ++log_->starts; }
    void stop() override { ++log_->stops; }

private:
    // Shared with the test, which still reads the counts after the listener has been destroyed
    // with its owner.
    std::shared_ptr<ListenerLog> log_;
};

// Joins before returning, so whatever the actions log or save is complete when the caller looks.
// Each binding needs a second action: calling an empty one on this thread would end the whole test
// program.
void fire(const ListenerLog& log) {
    std::thread listener([&log] {
        for (const HotkeyBinding& binding : log.bindings) binding.second();
    });
    listener.join();
}

// Always the same red 4 x 6 frame, with the cursor at (3, 2).
class RedFrames final : public WindowCapture {
public:
    Snapshot get_snapshot(const CaptureRequest&) override {
        return Snapshot{solid(4, 6, RED), Point{3, 2}, 1, CaptureRequest::whole_area()};
    }
};

TrackingLoop::Options red_frames() {
    TrackingLoop::Options options;
    options.make_capture = [] { return std::make_unique<RedFrames>(); };
    // Ignores the time asked for and sleeps a real millisecond, so the loop turns quickly without
    // spinning.
    options.sleep_until = [](double) { std::this_thread::sleep_for(1ms); };
    return options;
}

TEST(ScreenshotHotkeyThreads, SavesTheLatestFrameWhileTheTrackingLoopRuns) {
    TempDir dir;
    TrackingLoop tracking(red_frames());
    // Declared after the loop so that it is destroyed first: even when an assertion leaves the
    // test early, the thread is joined before the loop it uses goes away.
    Worker worker([&tracking] { tracking.run(); }, [&tracking] { tracking.stop(); });
    // Saving does nothing until a frame exists, so the hot-key must not fire before this.
    ASSERT_TRUE(wait_until([&] { return tracking.latest_frame() != nullptr; }));

    Settings config;
    config.set(SCREENSHOT_HOTKEY, std::optional<std::string>("ctrl  f12"));
    config.set(SCREENSHOT_DIR, dir.file("shots/of today"));  // missing parents, no separator at the end
    auto log = std::make_shared<ListenerLog>();
    // Construction alone makes the directory, registers the binding and starts the listener, as
    // the checks below expect with no further call.
    ScreenshotHotkey hotkey(config, tracking, [log] { return std::make_unique<RecordingListener>(log); });
    EXPECT_TRUE(std::filesystem::is_directory(config.get(SCREENSHOT_DIR)));
    ASSERT_EQ(log->bindings.size(), 1u);
    EXPECT_EQ(log->bindings[0].keys, (std::vector<std::string>{"ctrl", "", "f12"})) << "split at every space";
    EXPECT_FALSE(log->bindings[0].first);
    ASSERT_TRUE(log->bindings[0].second);
    EXPECT_EQ(log->starts, 1);

    testing::LogCapture log_capture;
    fire(*log);
    const std::string out = log_capture.text();
    const std::string prefix = "saved " + config.get(SCREENSHOT_DIR) + "/";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    const std::string path = out.substr(6, out.size() - 7);
    EXPECT_TRUE(path.ends_with("_3_2.png")) << path;
    // The tool prints width before height, so a frame of 4 rows and 6 columns reads "6 4". The
    // path is quoted because the directory's name has a space in it.
    EXPECT_EQ(testing::run_command("identify -format '%m %w %h' '" + path + "'"), "PNG 6 4");

    // Shutdown: the tracking loop first, the hot-key last and still live meanwhile.
    worker.stop_and_join();
    EXPECT_FALSE(tracking.running());
    EXPECT_EQ(log->stops, 0);
    hotkey.stop();
    EXPECT_EQ(log->stops, 1);
}

TEST(ScreenshotHotkey, WithoutAHotKeyOrAListenerNothingIsRegistered) {
    struct Case {
        const char* what;
        std::optional<std::string> hotkey;
        bool listener;
    };
    const Case cases[] = {
        {"no hot-key", std::nullopt, true},
        {"an empty hot-key", std::string(), true},
        {"no listener on this platform", std::string("f12"), false},
    };
    // In the first two cases a listener is still made, though never started, which is why it is
    // told to stop later. In the third the hot-key is valid, but without a listener not even the
    // directory may be made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TrackingLoop tracking(red_frames());
        Settings config;
        config.set(SCREENSHOT_HOTKEY, c.hotkey);
        config.set(SCREENSHOT_DIR, dir.file("shots"));
        // Lives outside the inner block so that the stop made by the hot-key's destructor can be
        // counted too.
        auto log = std::make_shared<ListenerLog>();
        {
            ScreenshotHotkey hotkey(config, tracking, [&]() -> std::unique_ptr<HotkeyListener> {
                if (!c.listener) return nullptr;
                return std::make_unique<RecordingListener>(log);
            });
            EXPECT_FALSE(std::filesystem::exists(config.get(SCREENSHOT_DIR))) << "no directory made";
            EXPECT_TRUE(log->bindings.empty());
            EXPECT_EQ(log->starts, 0);
            hotkey.stop();
            EXPECT_EQ(log->stops, c.listener ? 1 : 0) << "told to stop all the same";
        }
        EXPECT_EQ(log->stops, c.listener ? 2 : 0) << "and again when destroyed, which a listener allows";
    }
}

TEST(ScreenshotHotkey, ADirectoryThatCannotBeMadeGivesOneLineAndNoHotKey) {
    TempDir dir;
    TrackingLoop tracking(red_frames());
    // A plain file in the middle of the path makes creating "taken/shots" fail whatever the user's
    // permissions are.
    std::ofstream(dir.file("taken")) << "a file where the directory would go";
    Settings config;
    config.set(SCREENSHOT_HOTKEY, std::optional<std::string>("f12"));
    config.set(SCREENSHOT_DIR, dir.file("taken/shots"));
    auto log = std::make_shared<ListenerLog>();
    testing::LogCapture log_capture2;
    ScreenshotHotkey hotkey(config, tracking, [log] { return std::make_unique<RecordingListener>(log); });
    const std::string out = log_capture2.text();
    // Only the two ends of the message are checked; the reason between them is left open.
    EXPECT_EQ(out.rfind("Cannot create the screenshot directory " + config.get(SCREENSHOT_DIR) + ": ", 0), 0u) << out;
    EXPECT_TRUE(out.ends_with("; the screenshot hot-key is off\n")) << out;
    EXPECT_EQ(count_of(out, "\n"), 1) << out;
    EXPECT_TRUE(log->bindings.empty());
    EXPECT_EQ(log->starts, 0);
}

TEST(WorkerThreads, StopsItsBodyAndJoinsItOnceWhetherStoppedOrDestroyed) {
    // The first pass stops the worker by hand twice and then destroys it; the second leaves
    // everything to the destructor. Both must end with one stop and a finished body.
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "stopped");
        // These outlive the inner block, since the worker's thread uses them until it is joined at
        // the block's end at the latest.
        std::atomic<bool> running{true};
        std::atomic<bool> ended{false};
        std::atomic<int> stops{0};
        {
            Worker worker(
                [&] {
                    while (running) std::this_thread::sleep_for(1ms);
                    // Set as the body's last act, so reading true right after the stop shows that
                    // the call waited for the thread and did not merely ask it to end.
                    ended = true;
                },
                [&] {
                    // The stop action has to make the body return, here by clearing the flag its
                    // loop polls; otherwise the join would wait forever.
                    ++stops;
                    running = false;
                });
            if (!destroyed) {
                worker.stop_and_join();
                EXPECT_TRUE(ended) << "joined: the body has returned";
                worker.stop_and_join();
                EXPECT_EQ(stops, 1) << "a second stop_and_join has nothing to stop";
            }
        }
        EXPECT_TRUE(ended);
        // In the stopped pass this also covers the destructor, a third chance to stop that must
        // leave the count at 1.
        EXPECT_EQ(stops, 1);
    }
}

}  // namespace
}  // namespace vantor

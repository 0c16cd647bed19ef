#include "vantor_igt/ui/status_window.h"
#include "support/desktop.h"
#include "support/frames.h"
#include "support/log_capture.h"
#include "support/stepped_loop.h"
#include "support/threadless_link.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::SteppedLoop;
using testing::TempDir;

class StatusWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Has to be set before the QApplication is built, because Qt picks its platform plugin
        // there.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Static because QApplication takes argc by reference and needs it and argv to stay valid
        // for as long as it exists.
        static int argc = 1;
        static char name[] = "status_window_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }

    // A loop over a grey picture of the game on a clock the test moves; see run_tracking.
    TrackingLoop& tracking() {
        if (!loop_) {
            TrackingLoop::Options options;
            options.make_capture = [this] {
                struct Grey final : WindowCapture {
                    explicit Grey(StatusWindowTest& test) : test(test) {}
                    Snapshot get_snapshot(const CaptureRequest&) override {
                        if (test.captures_++ >= test.shown_) throw WindowNotFound();
                        return Snapshot{testing::solid(90, 160, Color(60, 70, 80)), Point{1, 2}, 1,
                                        CaptureRequest::whole_area()};
                    }
                    StatusWindowTest& test;
                };
                return std::make_unique<Grey>(*this);
            };
            options.clock = [this] { return now_s_; };
            options.sleep_until = [this](double) {
                now_s_ += step_s_;
                if (++passes_ == passes_wanted_) loop_->stop();
            };
            loop_ = std::make_unique<TrackingLoop>(options);
        }
        return *loop_;
    }

    // Runs the loop for `passes` captures `step_s` apart on its clock: the first `shown` see the
    // game window, the rest find none. 30 shown captures make a frame rate of 1 / step_s.
    void run_tracking(int passes, int shown, double step_s = 0.01) {
        // Makes sure loop_ exists before it is used below.
        tracking();
        // The counts start again with each run, but now_s_ carries on, so the loop's clock never
        // jumps back between two runs.
        passes_ = 0;
        passes_wanted_ = passes;
        captures_ = 0;
        shown_ = shown;
        step_s_ = step_s;
        loop_->run();
    }

    // The service address is the local machine, and the calibration file and pictures go to the
    // test's temporary directory.
    ItemTracking& items() {
        if (!items_) {
            items_ = std::make_unique<ItemTracking>("https://127.0.0.1:9", std::nullopt,
                                                    ItemTrackingOptions{dir_.file("vantor.json"), dir_.path(), {}});
        }
        return *items_;
    }

    static QApplication* app_;
    TempDir dir_;
    const TimerLinkSet no_links_;
    std::unique_ptr<ItemTracking> items_;
    std::unique_ptr<TrackingLoop> loop_;
    double now_s_ = 100.0;
    double step_s_ = 0.01;
    int passes_ = 0;
    int passes_wanted_ = 0;
    int captures_ = 0;
    int shown_ = 0;
};

QApplication* StatusWindowTest::app_ = nullptr;

// A timer link that only records what it is told; the tracking loop, not the window, tells it.
struct FakeLink final : testing::ThreadlessLink {
    // Keeps the sequence numbers it was told, so a test can prove that nobody called it by finding
    // the list empty.
    void set_loading(bool, std::uint64_t seq) override { told.push_back(seq); }
    bool connected() const override { return is_connected; }
    std::string name() const override { return label; }
    std::uint64_t handled_through() const override { return handled; }
    bool delivered(std::uint64_t seq) const override { return sent.count(seq) != 0; }
    std::vector<std::uint64_t> told;
    bool is_connected = false;
    std::string label = "LiveSplit server:";
    std::uint64_t handled = 0;
    std::set<std::uint64_t> sent;
};

TEST_F(StatusWindowTest, ShowsDetectingAndConnectingUntilTheFirstRefresh) {
    StatusWindow status_window(no_links_, tracking(), items());
    EXPECT_EQ(status_window.window().windowTitle(), "Vantor IGT");
    EXPECT_EQ(status_window.window_status(), "detecting...");
    EXPECT_EQ(status_window.timer_status(), "connecting...");

    auto* grid = qobject_cast<QGridLayout*>(status_window.window().layout());
    ASSERT_NE(grid, nullptr);
    auto text_at = [grid](int row, int column) {
        auto* item = grid->itemAtPosition(row, column);
        if (item == nullptr) return QString("<empty>");
        if (auto* label = qobject_cast<QLabel*>(item->widget())) return label->text();
        if (auto* button = qobject_cast<QPushButton*>(item->widget())) return "button " + button->text();
        return QString("<other>");
    };
    EXPECT_EQ(text_at(0, 0), "D2R window:");
    EXPECT_EQ(text_at(0, 1), "detecting...");
    EXPECT_EQ(text_at(1, 1), "") << "the window line's hint, empty until the first refresh";
    EXPECT_EQ(text_at(2, 0), "LiveSplit server:");
    EXPECT_EQ(text_at(2, 1), "connecting...");
    EXPECT_EQ(text_at(3, 1), "<other>") << "the timer line's hint with its link";
    EXPECT_EQ(text_at(4, 0), "Loads:");
    EXPECT_EQ(text_at(4, 1), "0 loads, 0:00.0 removed, longest 0:00.0");
    EXPECT_EQ(text_at(5, 0), "Cost:");
    EXPECT_EQ(text_at(5, 1), "measuring...") << "until the loop has measured a second";
    EXPECT_EQ(text_at(6, 0), "button Calibrate");
    EXPECT_EQ(text_at(6, 1), "button What Vantor sees");
    EXPECT_FALSE(grid->itemAtPosition(1, 1)->widget()->isVisibleTo(&status_window.window()));
    EXPECT_FALSE(grid->itemAtPosition(3, 1)->widget()->isVisibleTo(&status_window.window()));
}

// Both timers: the line names each. The third line shows what the load recorder has written.
TEST_F(StatusWindowTest, NamesEachTimerAndCountsTheLoads) {
    const auto tcp = std::make_shared<FakeLink>();
    tcp->is_connected = true;
    const auto lso = std::make_shared<FakeLink>();
    lso->label = "LiveSplit One:";
    tcp->handled = lso->handled = 3;
    tcp->sent = {1, 2, 3};
    testing::LogCapture out;
    const TimerLinkSet links({tcp, lso});
    LoadRecorder recorder(tracking().changes(), dir_.file("loads.csv"), links);
    StatusWindow status_window(links, tracking(), items(), &recorder);
    std::uint64_t seq = 0;
    for (double at_s : {1.0, 2.5, 4.0}) {
        ++seq;
        tracking().changes().put(LoadingChange{seq, seq % 2 == 1, at_s});
    }
    ASSERT_TRUE(testing::wait_until([&] { return recorder.summary()->count == 1; }));
    status_window.update();
    EXPECT_EQ(status_window.timer_status(), "LiveSplit server: connected, LiveSplit One: not connected");
    EXPECT_EQ(status_window.loads_status(), "1 load, 0:01.5 removed, longest 0:01.5");
    recorder.finish();
}

// The window reads what others publish and nothing else: the changes stay for the recorder, the
// links hear nothing from it, and nothing is logged.
TEST_F(StatusWindowTest, RefreshReadsAndWritesNothing) {
    const auto link = std::make_shared<FakeLink>();
    link->is_connected = true;
    const TimerLinkSet links({link});
    StatusWindow status_window(links, tracking(), items());
    std::uint64_t seq = 0;
    for (bool value : {true, false, true}) tracking().changes().put(LoadingChange{++seq, value});
    run_tracking(31, 30, 1.0 / 97);  // 97 frames a second, then the game is gone

    testing::LogCapture out;
    status_window.update();
    EXPECT_EQ(out.text(), "");
    EXPECT_TRUE(link->told.empty());
    EXPECT_EQ(tracking().changes().take(), (LoadingChange{1, true})) << "the queue is the recorder's, not the window's";
    EXPECT_EQ(status_window.window_status(), "not found - 97") << "the rate keeps its value while the game is absent";
    EXPECT_EQ(status_window.timer_status(), "connected");
    EXPECT_EQ(status_window.loads_status(), "0 loads, 0:00.0 removed, longest 0:00.0");
}

TEST_F(StatusWindowTest, TheTimerLineFollowsTheLinks) {
    StatusWindow without(no_links_, tracking(), items());
    without.update();
    EXPECT_EQ(without.timer_status(), "disabled");

    const auto link = std::make_shared<FakeLink>();
    const TimerLinkSet links({link});
    StatusWindow status_window(links, tracking(), items());
    status_window.update();
    EXPECT_EQ(status_window.timer_status(), "not connected");
    link->is_connected = true;
    status_window.update();
    EXPECT_EQ(status_window.timer_status(), "connected");
}

TEST_F(StatusWindowTest, RunRefreshesUntilTheWindowIsClosed) {
    run_tracking(2, 2);  // "playing" from the first refresh on
    StatusWindow status_window(no_links_, tracking(), items());
    QString seen_while_running;
    QTimer::singleShot(150, &status_window.window(), [&] {
        seen_while_running = status_window.window_status();
        status_window.window().close();
    });
    EXPECT_EQ(status_window.run(), 0);
    EXPECT_EQ(seen_while_running, "playing - 0");
}

TEST_F(StatusWindowTest, StatusTraceWritesEachNewTextToStandardError) {
    StatusWindow status_window(no_links_, tracking(), items(), nullptr,
                               {true, dir_.file("vantor-window.ini"), {}, {}, {}});
    ::testing::internal::CaptureStderr();
    status_window.update();
    status_window.update();  // nothing changed: nothing written
    run_tracking(31, 30, 1.0 / 60);
    status_window.update();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "D2R window: not found - 0\nLiveSplit server: disabled\n"
              "Hint: D2R window: Looking for a window titled \"Diablo II: Resurrected\"\n"
              "Hint: LiveSplit server: No timer link is on: switch one on in Settings\n"
              "D2R window: not found - 60\n");
}

// Gives the first button with exactly this text, at any depth below the window, or nullptr.
QPushButton* button_named(QWidget& window, const QString& text) {
    for (auto* button : window.findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// The outcome shows in a dialog of its own, with the picture that was measured.
TEST_F(StatusWindowTest, CalibrateShowsTheOutcomeAndThePicture) {
    StatusWindow status_window(no_links_, tracking(), items());
    QPushButton* button = button_named(status_window.window(), "Calibrate");
    ASSERT_NE(button, nullptr);
    {
        testing::LogCapture log;
        QWidget* dialog = status_window.calibrate();  // no frame yet: nothing is measured
        EXPECT_EQ(log.text(), "");
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->findChild<QLabel*>("calibration message")->text(),
                  "No picture of the game yet: nothing was measured.");
        EXPECT_EQ(dialog->findChild<QLabel*>("calibration picture"), nullptr);
        EXPECT_FALSE(std::filesystem::exists(dir_.file("vantor.json")));
        dialog->close();
    }
    run_tracking(2, 2);
    testing::LogCapture log;
    const auto dialogs_before = status_window.window().findChildren<QDialog*>().size();
    button->click();
    EXPECT_EQ(log.text(), "saved " + dir_.file("inventory_calibration.jpg") + "\n");
    EXPECT_TRUE(std::filesystem::exists(dir_.file("vantor.json")));
    const auto dialogs = status_window.window().findChildren<QDialog*>();
    ASSERT_EQ(dialogs.size(), dialogs_before + 1);
    QDialog* dialog = dialogs.back();
    EXPECT_TRUE(
        dialog->findChild<QLabel*>("calibration message")->text().startsWith("Calibrated and stored in vantor.json."));
    const QLabel* picture = dialog->findChild<QLabel*>("calibration picture");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().size(), QSize(160, 90)) << "the frame measured, at its size";
}

// The preview on a loading screen, read back from a picture of the window: the caption names
// the layout, and the middle column shows its black margins above and below the lit box.
TEST_F(StatusWindowTest, PreviewShowsWhatTheDetectionSees) {
    SteppedLoop stepped(dir_);
    StatusWindow status_window(no_links_, *stepped.loop, *stepped.items, nullptr,
                               {false, dir_.file("vantor-window.ini"), {}, {}, {}});
    constexpr int ROWS = 720;
    constexpr int COLS = 1280;
    stepped.capture(testing::loading_screen(ROWS, COLS, LoadingLayout::wide_box), 3);
    status_window.window().show();
    button_named(status_window.window(), "What Vantor sees")->click();
    ASSERT_TRUE(status_window.preview().open());
    stepped.capture(stepped.frame, 2);
    status_window.preview().refresh();
    EXPECT_EQ(status_window.preview().caption()->text(), "loading: wide box");
    EXPECT_TRUE(status_window.preview().caption()->isVisible());
    EXPECT_FALSE(status_window.preview().warning()->isVisible());

    const QImage shot = status_window.window().grab().toImage();
    const QPoint origin = status_window.preview().picture()->mapTo(&status_window.window(), QPoint(0, 0));
    const double scale = static_cast<double>(PREVIEW_MAX_WIDTH) / COLS;
    const ProbeLines lines = probe_lines(ROWS, COLS);
    const auto at = [&](int x, int y) {
        return shot.pixelColor(origin +
                               QPoint(static_cast<int>((x + 0.5) * scale), static_cast<int>((y + 0.5) * scale)));
    };
    EXPECT_EQ(at(lines.middle_column, ROWS / 8), PREVIEW_MARGIN_COLOR) << "above the box: margin";
    EXPECT_EQ(at(lines.middle_column, ROWS / 2), PREVIEW_LINE_COLOR) << "across the box";
    EXPECT_EQ(at(lines.middle_column, ROWS - ROWS / 8), PREVIEW_MARGIN_COLOR) << "below the box: margin";
    EXPECT_EQ(at(COLS / 2 - 100, lines.middle_row), PREVIEW_LINE_COLOR) << "the middle row crosses the box there";
    EXPECT_EQ(at(COLS / 8, lines.middle_row), PREVIEW_MARGIN_COLOR) << "left of the box: margin";
    EXPECT_EQ(at(lines.logo_column, ROWS / 2), PREVIEW_MARGIN_COLOR) << "the logo column is all black";

    // Without a window: no picture, and the caption says why.
    stepped.capture(Frame(), 1);
    status_window.preview().refresh();
    EXPECT_EQ(status_window.preview().caption()->text(), "no picture: not found");
}

// Closed, the preview asks for no whole frames; open, it does, and it is remembered in the
// window's own settings file.
TEST_F(StatusWindowTest, ThePreviewAsksForWholeFramesOnlyWhileOpen) {
    SteppedLoop stepped(dir_);
    const std::string settings = dir_.file("vantor-window.ini");
    {
        StatusWindow status_window(no_links_, *stepped.loop, *stepped.items, nullptr, {false, settings, {}, {}, {}});
        EXPECT_FALSE(status_window.preview().open()) << "closed by default";
        stepped.capture(testing::gameplay(), 20);
        EXPECT_EQ(stepped.whole_requests(), 1) << "the first capture, of a size not yet known";
        for (int i = 0; i < 5; ++i) status_window.update();
        stepped.capture(testing::gameplay(), 20);
        EXPECT_EQ(stepped.whole_requests(), 1);

        button_named(status_window.window(), "What Vantor sees")->click();
        stepped.capture(testing::gameplay(), 2);
        EXPECT_EQ(stepped.whole_requests(), 2) << "the preview's first look";
        status_window.preview().refresh();
        stepped.capture(testing::gameplay(), 2);
        EXPECT_EQ(stepped.whole_requests(), 3);
    }
    // The file as Qt's QSettings writes it (what earlier versions wrote), and read by it alike.
    const auto text_of = [&settings] {
        std::ifstream saved(settings, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(saved), {});
    };
    EXPECT_EQ(text_of(), "[preview]\nopen=true\n");
    EXPECT_TRUE(QSettings(QString::fromStdString(settings), QSettings::IniFormat).value("preview/open").toBool());
    StatusWindow again(no_links_, *stepped.loop, *stepped.items, nullptr, {false, settings, {}, {}, {}});
    EXPECT_TRUE(again.preview().open()) << "as it was left";
    button_named(again.window(), "What Vantor sees")->click();
    EXPECT_EQ(text_of(), "[preview]\nopen=false\n");

    // A file QSettings wrote, with more in it: read as it says, and changed on its one line.
    {
        QSettings written(QString::fromStdString(settings), QSettings::IniFormat);
        written.setValue("preview/open", true);
        written.setValue("other/kept", "yes");
    }
    const std::string before = text_of();
    StatusWindow third(no_links_, *stepped.loop, *stepped.items, nullptr, {false, settings, {}, {}, {}});
    EXPECT_TRUE(third.preview().open());
    button_named(third.window(), "What Vantor sees")->click();
    std::string expected = before;
    expected.replace(expected.find("open=true"), 9, "open=false");
    EXPECT_EQ(text_of(), expected);
}

// The window's file is read as Qt reads it: the preview's setting means what QSettings took it
// to mean for any text a hand or an older version left there.
TEST_F(StatusWindowTest, TheWindowsFileMeansWhatItMeantToQSettings) {
    int file = 0;
    for (const char* value : {"true", "TRUE", "1", "yes", "2", "0", "false", "False", ""}) {
        SCOPED_TRACE(value);
        // A file of its own each: QSettings keeps what it read of a file that seems unchanged.
        const std::string settings = dir_.file("window-" + std::to_string(++file) + ".ini");
        std::ofstream(settings, std::ios::binary) << "[preview]\nopen=" << value << "\n";
        EXPECT_EQ(read_settings(settings, WINDOW_SETTINGS).get(PREVIEW_OPEN),
                  QSettings(QString::fromStdString(settings), QSettings::IniFormat).value("preview/open").toBool());
    }
}

// Ten seconds without a black pixel on any probe line, the window found, give the warning; a
// picture with black on them (play with the game's dark parts, a loading screen) does not.
TEST_F(StatusWindowTest, NoBlackForTenSecondsGivesTheWarningCaption) {
    SteppedLoop stepped(dir_);
    StatusWindow status_window(no_links_, *stepped.loop, *stepped.items, nullptr,
                               {false, dir_.file("vantor-window.ini"), {}, {}, {}});
    status_window.preview().set_open(true);
    Frame lifted = testing::solid(360, 640, Color(40, 40, 40));  // HDR: black lifted to grey
    Frame play = testing::gameplay();
    testing::fill(play, 0, 300, 640, 330, Color(5, 5, 5));  // a dark strip across the middle column
    struct Step {
        const Frame* frame;
        int captures;  // 100 a second of the loop's clock
        bool warning;
    };
    const Step steps[] = {
        {&lifted, 900, false}, {&lifted, 200, true}, {&play, 50, false},
        {&lifted, 500, false}, {nullptr, 20, false}, {&lifted, 1100, true},
    };
    for (const Step& step : steps) {
        stepped.capture(step.frame ? *step.frame : Frame(), step.captures);
        status_window.preview().refresh();
        EXPECT_EQ(status_window.preview().warning()->isVisibleTo(&status_window.window()), step.warning)
            << stepped.now_s;
    }
    EXPECT_EQ(status_window.preview().warning()->text(), NO_BLACK_WARNING);
}


const QString LOOKING = "Looking for a window titled \"Diablo II: Resurrected\"";
const QString SWITCH_ONE_ON = "No timer link is on: switch one on in Settings";

// The links as the settings have them, the same on every platform unless `pipe` says otherwise.
TimerSetup setup_of(bool live_split, bool live_split_one, int port = DEFAULT_LIVESPLIT_ONE_PORT, bool pipe = false) {
    return {.live_split = live_split,
            .live_split_one = live_split_one,
            .live_split_one_port = port,
            .live_split_pipe = pipe};
}

bool visible_in(StatusWindow& status_window, const char* name) {
    auto* widget = status_window.window().findChild<QWidget*>(name);
    return widget != nullptr && widget->isVisibleTo(&status_window.window());
}

// What the hints say for each setup, state of the running links and game window; each shows
// (the timer's with its How to connect link) exactly while it says something.
TEST_F(StatusWindowTest, TheHintsSayWhatToDoNext) {
    struct Case {
        const char* name;
        TimerSetup setup;
        std::vector<bool> connected;  // the running links, in order
        bool game_shown;
        QString window_hint;
        QString timer_hint;
    };
    const QString both = "Start LiveSplit's TCP server, or paste ws://127.0.0.1:16836 into LiveSplit One";
    const Case cases[] = {
        {"no link", setup_of(false, false), {}, false, LOOKING, SWITCH_ONE_ON},
        {"LiveSplit over TCP", setup_of(true, false), {false}, true, "", "Start LiveSplit's TCP server"},
        {"LiveSplit with its pipe", setup_of(true, false, 16836, true), {false}, true, "", "Start LiveSplit"},
        {"LiveSplit connected", setup_of(true, false), {true}, false, LOOKING, ""},
        {"LiveSplit One", setup_of(false, true), {false}, true, "", "Paste ws://127.0.0.1:16836 into LiveSplit One"},
        {"LiveSplit One on its own port",
         setup_of(false, true, 23456, true),
         {false},
         true,
         "",
         "Paste ws://127.0.0.1:23456 into LiveSplit One"},
        {"both", setup_of(true, true), {false, false}, false, LOOKING, both},
        {"both, with the pipe",
         setup_of(true, true, 16836, true),
         {false, false},
         true,
         "",
         "Start LiveSplit, or paste ws://127.0.0.1:16836 into LiveSplit One"},
        {"both, LiveSplit One connected", setup_of(true, true), {false, true}, true, "", ""},
        {"LiveSplit One's server did not start", setup_of(true, true), {false}, true, "", both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<TimerLink>> running;
        for (bool connected : c.connected) {
            auto link = std::make_shared<FakeLink>();
            link->is_connected = connected;
            running.push_back(std::move(link));
        }
        const TimerLinkSet links(running);
        run_tracking(1, c.game_shown ? 1 : 0);
        StatusWindow status_window(links, tracking(), items(), nullptr,
                                   {false, dir_.file("vantor-window.ini"), c.setup, {}, {}});
        status_window.update();
        EXPECT_EQ(status_window.window_hint(), c.window_hint);
        EXPECT_EQ(status_window.timer_hint(), c.timer_hint);
        EXPECT_EQ(visible_in(status_window, "window hint"), !c.window_hint.isEmpty());
        EXPECT_EQ(visible_in(status_window, "timer hint"), !c.timer_hint.isEmpty());
        EXPECT_EQ(visible_in(status_window, "how to connect"), !c.timer_hint.isEmpty());
        EXPECT_EQ(status_window.window().findChild<QLabel*>("timer hint")->text(), c.timer_hint);
    }
}

// The hint goes while a timer is connected, and the window gives back its room; it comes back
// when the connection is lost, and a new setup changes it at once. Each change is traced, the
// timer line's own text as before.
TEST_F(StatusWindowTest, TheTimerHintGoesWhileATimerIsConnected) {
    run_tracking(1, 1);
    const auto link = std::make_shared<FakeLink>();
    const TimerLinkSet links({link});
    StatusWindow status_window(links, tracking(), items(), nullptr,
                               {true, dir_.file("vantor-window.ini"), setup_of(true, false), {}, {}});
    status_window.window().show();
    ::testing::internal::CaptureStderr();
    status_window.update();
    EXPECT_TRUE(visible_in(status_window, "how to connect"));
    const int height_with_hint = status_window.window().height();

    link->is_connected = true;
    status_window.update();
    EXPECT_EQ(status_window.timer_status(), "connected");
    EXPECT_EQ(status_window.timer_hint(), "");
    EXPECT_FALSE(visible_in(status_window, "how to connect"));
    EXPECT_LT(status_window.window().height(), height_with_hint);

    link->is_connected = false;
    status_window.update();
    EXPECT_EQ(status_window.timer_hint(), "Start LiveSplit's TCP server");
    status_window.set_timer_setup(setup_of(true, true, 20000));
    EXPECT_EQ(status_window.timer_hint(),
              "Start LiveSplit's TCP server, or paste ws://127.0.0.1:20000 into LiveSplit One");
    status_window.set_timer_setup(setup_of(false, false));
    EXPECT_EQ(status_window.timer_hint(), SWITCH_ONE_ON);
    // Less what the offscreen platform itself says when the window is resized.
    std::string trace = ::testing::internal::GetCapturedStderr();
    for (const std::string qt_line = "This plugin does not support propagateSizeHints()\n";;) {
        const auto at = trace.find(qt_line);
        if (at == std::string::npos) break;
        trace.erase(at, qt_line.size());
    }
    EXPECT_EQ(trace,
              "D2R window: playing - 0\n"
              "LiveSplit server: not connected\n"
              "Hint: LiveSplit server: Start LiveSplit's TCP server\n"
              "LiveSplit server: connected\n"
              "Hint: LiveSplit server: (none)\n"
              "LiveSplit server: not connected\n"
              "Hint: LiveSplit server: Start LiveSplit's TCP server\n"
              "Hint: LiveSplit server: Start LiveSplit's TCP server, or paste ws://127.0.0.1:20000 into LiveSplit One\n"
              "Hint: LiveSplit server: " +
                  SWITCH_ONE_ON.toStdString() + "\n");
}

QDialog* only_dialog(StatusWindow& status_window) {
    const auto dialogs = status_window.window().findChildren<QDialog*>();
    return dialogs.size() == 1 ? dialogs.front() : nullptr;
}

// Nothing opens by itself; the link opens the page (once, however often it is clicked), which
// shows the address of the configured port, and Copy puts exactly that on the clipboard. The
// page says to switch LiveSplit One on while it is off.
TEST_F(StatusWindowTest, HowToConnectOpensOnClickAndCopiesTheAddress) {
    const auto link = std::make_shared<FakeLink>();
    const TimerLinkSet links({link});
    StatusWindow status_window(links, tracking(), items(), nullptr,
                               {false, dir_.file("vantor-window.ini"), setup_of(true, false, 23456), {}, {}});
    status_window.window().show();
    status_window.update();
    QApplication::processEvents();
    EXPECT_TRUE(status_window.window().findChildren<QDialog*>().isEmpty()) << "no page opens by itself";

    auto* how_to = status_window.window().findChild<QPushButton*>("how to connect");
    ASSERT_NE(how_to, nullptr);
    how_to->click();
    QDialog* page = only_dialog(status_window);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->windowTitle(), "How to connect");
    EXPECT_TRUE(page->isVisible());
    EXPECT_FALSE(page->isModal());
    EXPECT_TRUE(page->findChild<QLabel*>("live split steps")->text().contains("Control → Start TCP Server"));
    EXPECT_NE(page->findChild<QLabel*>("live split one off"), nullptr) << "off: the page says to switch it on";
    const auto* address = page->findChild<QLineEdit*>("address");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->text(), "ws://127.0.0.1:23456");

    QGuiApplication::clipboard()->setText("something else");
    QPushButton* copy = button_named(*page, "Copy");
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ws://127.0.0.1:23456");

    how_to->click();
    EXPECT_EQ(only_dialog(status_window), page) << "the open page, not a second one";

    // Closed, it is gone; opened again after a new setup, it shows that setup.
    page->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(status_window.window().findChildren<QDialog*>().isEmpty());
    status_window.set_timer_setup(setup_of(false, true));
    status_window.update();
    how_to->click();
    page = only_dialog(status_window);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->findChild<QLineEdit*>("address")->text(), "ws://127.0.0.1:16836");
    EXPECT_EQ(page->findChild<QLabel*>("live split one off"), nullptr);
    button_named(*page, "Copy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ws://127.0.0.1:16836");
}

}  // namespace
}  // namespace vantor

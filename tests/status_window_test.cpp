#include "support/desktop.h"
#include "support/log_capture.h"
#include "support/frames.h"
#include "vantor_igt/status_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

class Gui : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "status_window_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }

    TrackingLoop& client() {
        if (!client_) {
            TrackingLoop::Options options;
            options.calibration_path = dir_.file("vantor.json");
            options.calibration_image_dir = dir_.path();
            options.make_capture = [] {
                struct Grey final : WindowCapture {
                    Snapshot get_snapshot(const CaptureRequest&) override { return Snapshot{testing::solid(90, 160, Color(60, 70, 80)), Point{1, 2}, 1, CaptureRequest::whole_area()}; }
                };
                return std::make_unique<Grey>();
            };
            options.sleep = [this](int) {
                if (++passes_ == 2) client_->stop();
            };
            client_ = std::make_unique<TrackingLoop>("https://127.0.0.1:9", std::nullopt, options);
        }
        return *client_;
    }

    static QApplication* app_;
    TempDir dir_;
    std::unique_ptr<TrackingLoop> client_;
    int passes_ = 0;
};

QApplication* Gui::app_ = nullptr;

// A timer link that only records what it is told; the tracking loop, not the window, tells it.
struct FakeLink final : TimerLink {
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

TEST_F(Gui, ShowsDetectingAndConnectingUntilTheFirstRefresh) {
    StatusWindow gui({}, client());
    EXPECT_EQ(gui.window().windowTitle(), "Vantor IGT");
    EXPECT_EQ(gui.window_status(), "detecting...");
    EXPECT_EQ(gui.timer_status(), "connecting...");

    auto* grid = qobject_cast<QGridLayout*>(gui.window().layout());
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
    EXPECT_EQ(text_at(1, 0), "LiveSplit server:");
    EXPECT_EQ(text_at(1, 1), "connecting...");
    EXPECT_EQ(text_at(2, 0), "Loads:");
    EXPECT_EQ(text_at(2, 1), "0 loads, 0:00.0 removed, longest 0:00.0");
    EXPECT_EQ(text_at(3, 0), "button Calibrate");
    EXPECT_EQ(text_at(3, 1), "<empty>");
}

// Both timers: the line names each. The third line shows what the load recorder has written.
TEST_F(Gui, NamesEachTimerAndCountsTheLoads) {
    FakeLink tcp;
    tcp.is_connected = true;
    FakeLink lso;
    lso.label = "LiveSplit One:";
    tcp.handled = lso.handled = 3;
    tcp.sent = {1, 2, 3};
    testing::LogCapture out;
    LoadRecorder recorder(client().changes, dir_.file("loads.csv"), {&tcp, &lso});
    StatusWindow gui({&tcp, &lso}, client(), &recorder);
    std::uint64_t seq = 0;
    for (double at_s : {1.0, 2.5, 4.0}) {
        ++seq;
        client().changes.put(LoadingChange{seq, seq % 2 == 1, at_s});
    }
    ASSERT_TRUE(testing::wait_until([&] { return recorder.summary()->count == 1; }));
    gui.update();
    EXPECT_EQ(gui.timer_status(), "LiveSplit server: connected, LiveSplit One: not connected");
    EXPECT_EQ(gui.loads_status(), "1 load, 0:01.5 removed, longest 0:01.5");
    recorder.finish();
}

// The window reads what others publish and nothing else: the changes stay for the recorder, the
// links hear nothing from it, and nothing is logged.
TEST_F(Gui, RefreshReadsAndWritesNothing) {
    FakeLink link;
    link.is_connected = true;
    StatusWindow gui({&link}, client());
    std::uint64_t seq = 0;
    for (bool value : {true, false, true}) client().changes.put(LoadingChange{++seq, value});
    client().fps = 97;

    testing::LogCapture out;
    gui.update();
    EXPECT_EQ(out.text(), "");
    EXPECT_TRUE(link.told.empty());
    EXPECT_EQ(client().changes.take(), (LoadingChange{1, true})) << "the queue is the recorder's, not the window's";
    EXPECT_EQ(gui.window_status(), "not found - 97") << "the rate keeps its value while the game is absent";
    EXPECT_EQ(gui.timer_status(), "connected");
    EXPECT_EQ(gui.loads_status(), "0 loads, 0:00.0 removed, longest 0:00.0");
}

TEST_F(Gui, TheTimerLineFollowsTheLinks) {
    StatusWindow without({}, client());
    without.update();
    EXPECT_EQ(without.timer_status(), "disabled");

    FakeLink link;
    StatusWindow gui({&link}, client());
    gui.update();
    EXPECT_EQ(gui.timer_status(), "not connected");
    link.is_connected = true;
    gui.update();
    EXPECT_EQ(gui.timer_status(), "connected");
}

TEST_F(Gui, RunRefreshesUntilTheWindowIsClosed) {
    client().run();  // one capture: "playing" from the first refresh on
    StatusWindow gui({}, client());
    QString seen_while_running;
    QTimer::singleShot(150, &gui.window(), [&] {
        seen_while_running = gui.window_status();
        gui.window().close();
    });
    EXPECT_EQ(gui.run(), 0);
    EXPECT_EQ(seen_while_running, "playing - 0");
}

TEST_F(Gui, StatusTraceWritesEachNewTextToStandardError) {
    StatusWindow gui({}, client(), nullptr, true);
    ::testing::internal::CaptureStderr();
    gui.update();
    gui.update();  // nothing changed: nothing written
    client().fps = 60;
    gui.update();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "D2R window: not found - 0\nLiveSplit server: disabled\nD2R window: not found - 60\n");
}

TEST_F(Gui, CalibrateButtonCalibratesOnTheLatestFrame) {
    StatusWindow gui({}, client());
    auto* button = gui.window().findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    testing::LogCapture log_capture6;
    button->click();  // no frame yet: nothing happens
    EXPECT_EQ(log_capture6.text(), "");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("vantor.json")));

    client().run();
    testing::LogCapture log_capture7;
    button->click();
    EXPECT_EQ(log_capture7.text(), "saved " + dir_.file("inventory_calibration.jpg") + "\n");
    EXPECT_TRUE(std::filesystem::exists(dir_.file("vantor.json")));
}

}  // namespace
}  // namespace vantor

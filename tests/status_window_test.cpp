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
                    Snapshot get_snapshot() override { return Snapshot{testing::solid(90, 160, Color(60, 70, 80)), Point{1, 2}, 1}; }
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

// A timer link that only records what it is told; the tracking client, not the window, tells it.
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
    StatusWindow gui(nullptr, client());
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

// Both timers: the line names each. The load log hears of each change from the refresh, and
// the third line counts the loads it has written.
TEST_F(Gui, NamesEachTimerAndCountsTheLoads) {
    FakeLink tcp;
    tcp.is_connected = true;
    FakeLink lso;
    lso.label = "LiveSplit One:";
    LoadLog log(dir_.file("loads.csv"), {&tcp, &lso});
    StatusWindow gui({&tcp, &lso}, client(), &log);
    std::uint64_t seq = 0;
    for (double at_s : {1.0, 2.5, 4.0}) {
        ++seq;
        client().changes.put(ChangeEvent{IS_LOADING_CHANGE, seq % 2 == 1, seq, at_s});
    }
    tcp.handled = lso.handled = 3;
    tcp.sent = {1, 2, 3};

    testing::LogCapture log_capture;
    gui.update();
    EXPECT_EQ(gui.timer_status(), "LiveSplit server: connected, LiveSplit One: not connected");
    EXPECT_EQ(gui.loads_status(), "1 load, 0:01.5 removed, longest 0:01.5");
    std::ifstream csv(dir_.file("loads.csv"));
    std::string header;
    std::string line;
    std::getline(csv, header);
    std::getline(csv, line);
    EXPECT_EQ(header, "start,duration_s,timer");
    EXPECT_EQ(line.substr(line.find(',')), ",1.500,paused");
}

TEST_F(Gui, RefreshWritesEachChangeInOrderAndSendsNothing) {
    FakeLink link;
    link.is_connected = true;
    StatusWindow gui(&link, client());
    std::uint64_t seq = 0;
    for (bool value : {true, false, true}) client().changes.put(ChangeEvent{IS_LOADING_CHANGE, value, ++seq});

    testing::LogCapture log_capture2;
    gui.update();
    EXPECT_EQ(log_capture2.text(),
              "{\"event\": \"is_loading_change\", \"value\": true}\n"
              "{\"event\": \"is_loading_change\", \"value\": false}\n"
              "{\"event\": \"is_loading_change\", \"value\": true}\n");
    EXPECT_TRUE(link.told.empty()) << "the timer hears of changes from the tracking thread, not from the window";
    EXPECT_FALSE(client().changes.take()) << "the drain empties the queue";
    EXPECT_EQ(gui.window_status(), "not found - 0");
    EXPECT_EQ(gui.timer_status(), "connected");
}

TEST_F(Gui, WithoutALinkChangesAreOnlyWrittenOut) {
    StatusWindow gui(nullptr, client());
    client().changes.put(ChangeEvent{IS_LOADING_CHANGE, true});
    client().fps = 97;
    testing::LogCapture log_capture3;
    gui.update();
    EXPECT_EQ(log_capture3.text(), "{\"event\": \"is_loading_change\", \"value\": true}\n");
    EXPECT_EQ(gui.timer_status(), "disabled");
    EXPECT_EQ(gui.window_status(), "not found - 97") << "the rate keeps its value while the game is absent";
}

TEST_F(Gui, WhileTheServerIsAbsentTheLinkShowsNotConnected) {
    FakeLink link;
    StatusWindow gui(&link, client());
    client().changes.put(ChangeEvent{IS_LOADING_CHANGE, true, 1});
    testing::LogCapture log_capture4;
    gui.update();
    EXPECT_EQ(log_capture4.text(), "{\"event\": \"is_loading_change\", \"value\": true}\n");
    EXPECT_EQ(gui.timer_status(), "not connected");
    link.is_connected = true;
    gui.update();
    EXPECT_EQ(gui.timer_status(), "connected");
}

TEST_F(Gui, RunRefreshesUntilTheWindowIsClosed) {
    client().run();  // one capture: "playing" from the first refresh on
    StatusWindow gui(nullptr, client());
    QString seen_while_running;
    QTimer::singleShot(150, &gui.window(), [&] {
        seen_while_running = gui.window_status();
        // Queued after the last refresh and before the close: the timer has it already, so
        // the log gets it too, once the window is closed.
        client().changes.put(ChangeEvent{IS_LOADING_CHANGE, true, 1});
        gui.window().close();
    });
    testing::LogCapture log_capture5;
    EXPECT_EQ(gui.run(), 0);
    EXPECT_EQ(log_capture5.text(), "{\"event\": \"is_loading_change\", \"value\": true}\n");
    EXPECT_EQ(seen_while_running, "playing - 0");
    EXPECT_EQ(gui.timer_status(), "disabled");
    EXPECT_FALSE(client().changes.take());
}

TEST_F(Gui, StatusTraceWritesEachNewTextToStandardError) {
    qputenv("VANTOR_TRACE_STATUS", "1");
    StatusWindow gui(nullptr, client());
    qunsetenv("VANTOR_TRACE_STATUS");
    ::testing::internal::CaptureStderr();
    gui.update();
    gui.update();  // nothing changed: nothing written
    client().fps = 60;
    gui.update();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "D2R window: not found - 0\nLiveSplit server: disabled\nD2R window: not found - 60\n");
}

TEST_F(Gui, CalibrateButtonCalibratesOnTheLatestFrame) {
    StatusWindow gui(nullptr, client());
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

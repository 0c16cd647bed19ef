// Every picture in docs/, drawn by the program itself: the windows on a private X server (Qt on
// xcb) — the status window with What Vantor sees open on a loading screen and on a picture
// without black, a first start (the game not running, LiveSplit's server not started), the How
// to connect page and the Settings dialog — and vantor-inspect's timeline and contact sheet of
// a video FFmpeg makes here. Each is checked to show what it is for; with VANTOR_DOCS_PICTURES
// naming a folder (docs/), each is kept there under its name.
#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"
#include "support/stepped_loop.h"
#include "support/threadless_link.h"
#include "vantor_igt/capture/capture_settings.h"
#include "vantor_igt/hotkey/screenshot_settings.h"
#include "vantor_igt/items/item_settings.h"
#include "vantor_igt/items/item_tracking.h"
#include "vantor_igt/settings/settings_dialog.h"
#include "vantor_igt/timer/link_settings.h"
#include "vantor_igt/tracking/tracking_loop.h"
#include "vantor_igt/ui/status_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace vantor {
namespace {

using testing::SteppedLoop;
using testing::TempDir;

// LiveSplit's server, started (connected) or not.
struct LiveSplitServer final : testing::ThreadlessLink {
    explicit LiveSplitServer(bool connected) : is_connected(connected) {}
    void set_loading(bool, std::uint64_t) override {}
    bool connected() const override { return is_connected; }
    std::string name() const override { return "LiveSplit server:"; }
    std::uint64_t handled_through() const override { return 0; }
    bool delivered(std::uint64_t) const override { return false; }
    const bool is_connected;
};

// Whether the part of `picture` under `widget` (within `top`) holds drawing, not one flat colour.
bool drawn_under(const QImage& picture, const QWidget& widget, const QWidget& top) {
    const QRect area(widget.mapTo(&top, QPoint(0, 0)) * top.devicePixelRatio(), widget.size() * top.devicePixelRatio());
    std::set<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) colours.insert(picture.pixel(x, y));
    }
    return colours.size() > 2;
}

// Keeps the file `path` as docs/`name` when VANTOR_DOCS_PICTURES names the folder.
void keep_picture(const std::string& path, const std::string& name) {
    if (const char* folder = std::getenv("VANTOR_DOCS_PICTURES")) {
        std::filesystem::copy_file(path, std::filesystem::path(folder) / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// Saves `picture` in the test's folder as `name`, and keeps it.
void save_picture(const QImage& picture, const TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    ASSERT_TRUE(picture.save(QString::fromStdString(path), "PNG"));
    EXPECT_EQ(QImage(QString::fromStdString(path)).size(), picture.size());
    keep_picture(path, name);
}

QPushButton* button_named(QWidget& window, const QString& text) {
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// The window as it is drawn now, at the size its contents ask for.
QImage grab_window(QWidget& window) {
    QApplication::processEvents();
    window.adjustSize();
    QApplication::processEvents();
    return window.grab().toImage();
}

class DocsPictures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new testing::Xvfb();
        // Qt on xcb, and no session bus, which such a desktop lacks (libdbus, asked to find one,
        // keeps memory it never frees).
        for (const auto& [name, value] : testing::desktop_environment(server_->display())) {
            qputenv(name.c_str(), QByteArray::fromStdString(value));
        }
        static int argc = 1;
        static char name[] = "docs_pictures_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        delete server_;
    }

    // The Settings dialog, shown, on a vantor.ini of `ini`, calibrated.
    std::unique_ptr<SettingsDialog> settings_dialog(const std::string& ini) {
        const std::string file = dir_.file("vantor.ini");
        std::ofstream(file) << ini;
        auto dialog = std::make_unique<SettingsDialog>(
            nullptr, Settings{}, ApplySettings{},
            SettingsDialogOptions{file, {{"calibration_state", "Calibrated for 1920 x 1080 on 2026-12-18"}}});
        dialog->show();
        return dialog;
    }
    static QImage grab_dialog(SettingsDialog& dialog) {
        dialog.dialog().adjustSize();
        return dialog.dialog().grab().toImage();
    }

    // A loop that never ran: the game window is not found yet.
    TrackingLoop& tracking() {
        if (!loop_) {
            TrackingLoop::Options options;
            options.make_capture = [] { return std::unique_ptr<WindowCapture>(); };
            loop_ = std::make_unique<TrackingLoop>(options);
        }
        return *loop_;
    }
    ItemTracking& items() {
        if (!items_) {
            items_ = std::make_unique<ItemTracking>("https://127.0.0.1:9", std::nullopt,
                                                    ItemTrackingOptions{dir_.file("vantor.json"), dir_.path(), {}});
        }
        return *items_;
    }

    TempDir dir_;
    std::unique_ptr<TrackingLoop> loop_;
    std::unique_ptr<ItemTracking> items_;
    static testing::Xvfb* server_;
    static QApplication* app_;
};

testing::Xvfb* DocsPictures::server_ = nullptr;
QApplication* DocsPictures::app_ = nullptr;

TEST_F(DocsPictures, AFirstStartAndTheHowToConnectPage) {
    const TimerLinkSet links({std::make_shared<LiveSplitServer>(false)});
    StatusWindowOptions options;
    options.settings_file = dir_.file("vantor-window.ini");
    options.timer_setup = TimerSetup{.live_split = true, .live_split_one = false};
    options.open_settings = [] {};
    StatusWindow status_window(links, tracking(), items(), nullptr, options);
    QWidget& window = status_window.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    status_window.update();
    window.adjustSize();
    const QImage first_start = window.grab().toImage();
    EXPECT_EQ(first_start.size(), window.size() * window.devicePixelRatio());
    EXPECT_TRUE(drawn_under(first_start, *window.findChild<QLabel*>("window hint"), window));
    EXPECT_TRUE(drawn_under(first_start, *window.findChild<QLabel*>("timer hint"), window));
    EXPECT_TRUE(drawn_under(first_start, *window.findChild<QPushButton*>("how to connect"), window));
    save_picture(first_start, dir_, "first-start.png");

    QDialog* page = status_window.how_to_connect();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    page->adjustSize();
    const QImage how_to_connect = page->grab().toImage();
    EXPECT_TRUE(drawn_under(how_to_connect, *page->findChild<QLabel*>("live split steps"), *page));
    EXPECT_TRUE(drawn_under(how_to_connect, *page->findChild<QLineEdit*>("address"), *page));
    save_picture(how_to_connect, dir_, "how-to-connect.png");
}

// The status window as a runner sees it while the game loads, What Vantor sees open: the probe
// lines and the measured margins over the picture, the verdict under it, the Settings button in
// the row. Then a picture with no black on any probe line for ten seconds: the warning.
TEST_F(DocsPictures, TheStatusWindowAndWhatVantorSees) {
    SteppedLoop stepped(dir_);
    const TimerLinkSet links({std::make_shared<LiveSplitServer>(true)});
    StatusWindowOptions options;
    options.settings_file = dir_.file("vantor-window.ini");
    options.timer_setup = TimerSetup{.live_split = true, .live_split_one = false};
    options.open_settings = [] {};
    StatusWindow status_window(links, *stepped.loop, *stepped.items, nullptr, options);
    QWidget& window = status_window.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QPushButton* sees = button_named(window, "What Vantor sees");
    ASSERT_NE(sees, nullptr);
    sees->click();
    // A capture that takes 0.4 ms, a hundred a second: the cost line's figures are known.
    stepped.capture_took_s = 0.0004;
    stepped.capture(testing::loading_screen(720, 1280, LoadingLayout::wide_box), 150);
    status_window.preview().refresh();
    status_window.update();
    const QImage loading = grab_window(window);
    EXPECT_EQ(status_window.preview().caption()->text(), "loading: wide box");
    EXPECT_EQ(status_window.window_status(), "loading - 100");
    EXPECT_EQ(status_window.timer_status(), "connected");
    EXPECT_EQ(status_window.cost_status(), "capture 0.4 ms a frame, 100 a second; Vantor 4 % of a core");
    EXPECT_TRUE(drawn_under(loading, *window.findChild<QLabel*>("cost"), window));
    QPushButton* settings = button_named(window, "Settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(drawn_under(loading, *settings, window));
    EXPECT_TRUE(drawn_under(loading, *status_window.preview().caption(), window));
    save_picture(loading, dir_, "status-window.png");

    // Black lifted to grey on every probe line (HDR, say) for ten seconds of the loop's clock.
    Frame lifted = testing::gameplay(720, 1280);
    cv::max(lifted, cv::Scalar(40, 40, 40), lifted);
    stepped.capture(lifted, 1100);
    status_window.preview().refresh();
    status_window.update();
    const QImage no_black = grab_window(window);
    ASSERT_TRUE(status_window.preview().warning()->isVisibleTo(&window));
    EXPECT_EQ(status_window.preview().caption()->text(), "play");
    EXPECT_TRUE(drawn_under(no_black, *status_window.preview().warning(), window));
    save_picture(no_black, dir_, "status-window-no-black.png");
}

// A loading screen of each layout, loads of 2 frames and one at the video's end, in a video of
// 60 frames a second that FFmpeg encodes losslessly; vantor-inspect retimes it as a moderator
// would, with --plot and --sheet.
TEST_F(DocsPictures, TheRetimeTimelineAndContactSheet) {
    struct Stretch {
        std::optional<LoadingLayout> layout;  // none: play
        int frames;
    };
    const Stretch stretches[] = {
        {std::nullopt, 90}, {LoadingLayout::wide_box, 40},   {std::nullopt, 120}, {LoadingLayout::square_box, 25},
        {std::nullopt, 80}, {LoadingLayout::logo, 30},       {std::nullopt, 100}, {LoadingLayout::wide_box, 2},
        {std::nullopt, 60}, {LoadingLayout::square_box, 20},
    };
    const std::string raw = dir_.file("demo.bgr");
    {
        std::ofstream out(raw, std::ios::binary);
        int number = 0;
        for (const Stretch& stretch : stretches) {
            for (int i = 0; i < stretch.frames; ++i, ++number) {
                Frame frame = stretch.layout ? testing::loading_screen(360, 640, *stretch.layout)
                                             : testing::gameplay(360, 640);
                // Play moves: a marker walks across the picture, so that the thumbnails differ.
                if (!stretch.layout)
                    testing::fill(frame, 40 + number % 500, 120, 60 + number % 500, 160, Color(30, 200, 230));
                out.write(reinterpret_cast<const char*>(frame.data), static_cast<std::streamsize>(frame.total() * 3));
            }
        }
    }
    int status = -1;
    testing::run_command("cd '" + dir_.path().string() +
                             "' && '" VANTOR_FFMPEG
                             "' -v error -f rawvideo -pix_fmt bgr24 -s 640x360 -r 60 -i demo.bgr "
                             "-c:v libx264 -qp 0 -pix_fmt yuv444p demo.mp4",
                         &status);
    ASSERT_EQ(status, 0);
    const std::string out = testing::run_command("cd '" + dir_.path().string() +
                                                     "' && '" VANTOR_BINARY_DIR
                                                     "/vantor-inspect' retime demo.mp4 --plot retime-timeline.png "
                                                     "--sheet retime-sheet.png 2>/dev/null",
                                                 &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u) << out;
    EXPECT_EQ(lines.front(),
              R"({"load": 1, "start": 1.5, "end": 2.167, "duration": 0.667, "first_frame": 90, "end_frame": 130})");
    EXPECT_EQ(lines[4],
              R"({"load": 5, "start": 9.117, "end": 9.45, "duration": 0.333, "first_frame": 547, "end_frame": 567})");
    EXPECT_EQ(lines.back(),
              R"({"video": "demo.mp4", "frames": 567, "fps": 60.0, "from": 0.0, "to": 9.45, )"
              R"("real_time": 9.45, "loads": 5, "load_time": 1.95, "game_time": 7.5, "exact_from_frames": 1})");
    const QImage timeline(QString::fromStdString(dir_.file("retime-timeline.png")));
    const QImage sheet(QString::fromStdString(dir_.file("retime-sheet.png")));
    EXPECT_EQ(timeline.size(), QSize(1200, 170));
    // A row per load: captions and 240 x 135 thumbnails.
    EXPECT_EQ(sheet.size(), QSize(1032, 56 + 5 * (20 + 135 + 10) + 16));
    keep_picture(dir_.file("retime-timeline.png"), "retime-timeline.png");
    keep_picture(dir_.file("retime-sheet.png"), "retime-sheet.png");
}

// The stream layout a runner gives Vantor through OBS's Virtual Camera: the game's picture at
// `crop`, webcam and splits around it.
Frame stream_layout(const Frame& game, const cv::Rect& crop) {
    Frame layout = testing::solid(1080, 1920, Color(70, 40, 50));
    testing::fill(layout, 1640, 90, 1880, 300, Color(180, 170, 150));  // the webcam
    testing::fill(layout, 1640, 340, 1880, 980, Color(40, 90, 60));    // the splits
    game.copyTo(layout(crop));
    return layout;
}

// The preview of a capture device shows its whole picture, the game's picture framed in it and
// the probe lines where they lie; a rectangle dragged on it is the crop, in the device's pixels.
TEST_F(DocsPictures, ThePreviewOfADeviceAndItsCrop) {
    SteppedLoop stepped(dir_);
    const TimerLinkSet links({std::make_shared<LiveSplitServer>(true)});
    std::optional<cv::Rect> drawn;
    StatusWindowOptions options;
    options.settings_file = dir_.file("vantor-window.ini");
    options.timer_setup = TimerSetup{.live_split = true, .live_split_one = false};
    options.open_settings = [] {};
    options.capture_device = "OBS Virtual Camera";
    options.crop_drawn = [&](const cv::Rect& crop) { drawn = crop; };
    StatusWindow status_window(links, *stepped.loop, *stepped.items, nullptr, options);
    QWidget& window = status_window.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    button_named(window, "What Vantor sees")->click();
    const cv::Rect crop(40, 90, 1560, 878);
    // A device's capture costs its decoding and the probe lines' conversion: 0.04 ms, say.
    stepped.capture_took_s = 0.00004;
    stepped.capture_device(stream_layout(testing::loading_screen(878, 1560, LoadingLayout::wide_box), crop), crop, 150);
    status_window.preview().refresh();
    status_window.update();
    const QImage picture = grab_window(window);
    EXPECT_EQ(status_window.window_status(), "OBS Virtual Camera - 100");
    EXPECT_EQ(status_window.preview().caption()->text(), "loading: wide box");
    ASSERT_EQ(status_window.preview().picture()->pixmap().width(), PREVIEW_MAX_WIDTH) << "the device's whole picture";
    // The crop's frame, in its colour, at its place: a quarter of the device's pixels.
    const QImage shown = status_window.preview().picture()->pixmap().toImage();
    EXPECT_EQ(QColor(shown.pixel(10, 22 + 100)), PREVIEW_CROP_COLOR);
    save_picture(picture, dir_, "preview-crop.png");

    // A drag from (100, 50) to (300, 200) of the preview, a quarter of the device's size.
    QLabel* label = status_window.preview().picture();
    QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
    QTest::mouseMove(label, QPoint(200, 120));
    QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    ASSERT_TRUE(drawn);
    EXPECT_EQ(*drawn, cv::Rect(400, 200, 800, 600));
    // A click is no crop.
    drawn.reset();
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(120, 60));
    EXPECT_FALSE(drawn);
}

// Settings with a capture device chosen: the source, the device's name as typed (the list offers
// what the system has, here perhaps none), the crop, and item tracking's note.
TEST_F(DocsPictures, TheSettingsDialogWithADevice) {
    const auto dialog = settings_dialog(
        "[livesplit]\nenabled = 1\n\n[vantor]\napi_key = a-key\n\n[capture]\n"
        "source = device\ndevice = OBS Virtual Camera\ncrop = 40,90,1560,878\n");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog->dialog()));
    const QImage picture = grab_dialog(*dialog);
    const auto settings = dialog->settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->get(CAPTURE_SOURCE), CaptureSource::device);
    EXPECT_EQ(settings->get(CAPTURE_DEVICE), "OBS Virtual Camera");
    EXPECT_EQ(settings->get(CAPTURE_CROP), std::optional<cv::Rect>(cv::Rect(40, 90, 1560, 878)));
    for (const char* field : {CAPTURE_SOURCE.view().name, CAPTURE_DEVICE.view().name, CAPTURE_CROP.view().name}) {
        EXPECT_TRUE(drawn_under(picture, *dialog->dialog().findChild<QWidget*>(field), dialog->dialog())) << field;
    }
    EXPECT_TRUE(drawn_under(picture, *dialog->dialog().findChild<QLabel*>("item_tracking_device"), dialog->dialog()));
    save_picture(picture, dir_, "settings-device.png");
}

TEST_F(DocsPictures, TheSettingsDialog) {
    const auto dialog =
        settings_dialog("[livesplit]\nenabled = 1\n\n[livesplit_one]\nenabled = 1\n\n[vantor]\napi_key = a-key\n");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog->dialog()));
    const QImage picture = grab_dialog(*dialog);
    for (const char* field : {LIVESPLIT_ENABLED.view().name, LIVESPLIT_ONE_PORT.view().name, API_KEY.view().name,
                              CAPTURE_METHOD.view().name, SCREENSHOT_DIR.view().name}) {
        EXPECT_TRUE(drawn_under(picture, *dialog->dialog().findChild<QWidget*>(field), dialog->dialog())) << field;
    }
    EXPECT_TRUE(drawn_under(picture, *dialog->dialog().findChild<QLabel*>("livesplit_one_address"), dialog->dialog()));
    save_picture(picture, dir_, "settings.png");
}

}  // namespace
}  // namespace vantor

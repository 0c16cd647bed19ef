// The documentation's pictures, drawn by the windows themselves on a private X server (Qt on
// xcb): a first start (the game not running, LiveSplit's server not started), the How to
// connect page and the Settings dialog. Each is checked to show what it is for; with
// VANTOR_FIRST_START_SCREENSHOT, VANTOR_HOW_TO_CONNECT_SCREENSHOT or VANTOR_SETTINGS_SCREENSHOT
// naming a file, the picture is kept there (docs/first-start.png, docs/how-to-connect.png,
// docs/settings.png).
#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"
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

namespace vantor {
namespace {

using testing::TempDir;

// A timer link that never connects: LiveSplit's server is not started.
struct Unconnected final : testing::ThreadlessLink {
    void set_loading(bool, std::uint64_t) override {}
    bool connected() const override { return false; }
    std::string name() const override { return "LiveSplit server:"; }
    std::uint64_t handled_through() const override { return 0; }
    bool delivered(std::uint64_t) const override { return false; }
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

// Saves `picture` in the test's folder and, when the variable `keep` names a file, there too.
void save_picture(const QImage& picture, const TempDir& dir, const std::string& name, const char* keep) {
    const std::string path = dir.file(name);
    ASSERT_TRUE(picture.save(QString::fromStdString(path), "PNG"));
    EXPECT_EQ(QImage(QString::fromStdString(path)).size(), picture.size());
    if (const char* kept = std::getenv(keep)) {
        std::filesystem::copy_file(path, kept, std::filesystem::copy_options::overwrite_existing);
    }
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
    const TimerLinkSet links({std::make_shared<Unconnected>()});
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
    save_picture(first_start, dir_, "first-start.png", "VANTOR_FIRST_START_SCREENSHOT");

    QDialog* page = status_window.how_to_connect();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    page->adjustSize();
    const QImage how_to_connect = page->grab().toImage();
    EXPECT_TRUE(drawn_under(how_to_connect, *page->findChild<QLabel*>("live split steps"), *page));
    EXPECT_TRUE(drawn_under(how_to_connect, *page->findChild<QLineEdit*>("address"), *page));
    save_picture(how_to_connect, dir_, "how-to-connect.png", "VANTOR_HOW_TO_CONNECT_SCREENSHOT");
}

TEST_F(DocsPictures, TheSettingsDialog) {
    const std::string ini = dir_.file("vantor.ini");
    std::ofstream(ini) << "[livesplit]\nenabled = 1\n\n[livesplit_one]\nenabled = 1\n\n[vantor]\napi_key = a-key\n";
    SettingsDialog dialog(nullptr, Settings{}, {},
                          SettingsDialogOptions{ini,
                                                {{"calibration_state", "Calibrated for 1920 x 1080 on 2026-12-18"}}});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog.dialog()));
    dialog.dialog().adjustSize();
    const QImage picture = dialog.dialog().grab().toImage();
    for (const char* field : {LIVESPLIT_ENABLED.view().name, LIVESPLIT_ONE_PORT.view().name, API_KEY.view().name,
                              CAPTURE_METHOD.view().name, SCREENSHOT_DIR.view().name}) {
        EXPECT_TRUE(drawn_under(picture, *dialog.dialog().findChild<QWidget*>(field), dialog.dialog())) << field;
    }
    EXPECT_TRUE(drawn_under(picture, *dialog.dialog().findChild<QLabel*>("livesplit_one_address"), dialog.dialog()));
    save_picture(picture, dir_, "settings.png", "VANTOR_SETTINGS_SCREENSHOT");
}

}  // namespace
}  // namespace vantor

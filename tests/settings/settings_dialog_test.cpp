// The Settings dialog on a private X server (Qt on xcb, a real event loop), driven as a runner
// drives it: keys typed into its fields, boxes ticked, Save clicked. What it saves is compared
// byte for byte with the file expected; the timer links it switches are watched from the
// timer's side.
#include "vantor_igt/settings/settings_dialog.h"
#include "vantor_igt/capture/capture_settings.h"
#include "vantor_igt/hotkey/screenshot_settings.h"
#include "vantor_igt/items/item_settings.h"
#include "vantor_igt/timer/link_settings.h"

#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"
#include "support/live_split_stand_in.h"
#include "support/log_capture.h"
#include "vantor_igt/app/live_links.h"
#include "vantor_igt/timer/timer_link_set.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::string read_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void write_bytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Whether something listens on 127.0.0.1:`port`.
bool listens(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// A port nobody listens on now.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

class SettingsDialogTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        server_ = new testing::Xvfb();
        // Qt on xcb, and no session bus, which such a desktop lacks (libdbus, asked to find one,
        // keeps memory it never frees).
        for (const auto& [name, value] : testing::desktop_environment(server_->display())) {
            qputenv(name.c_str(), QByteArray::fromStdString(value));
        }
        static int argc = 1;
        static char name[] = "settings_dialog_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        delete server_;
    }

    // The dialog on `ini` (none: no file), shown and ready for keys.
    SettingsDialog& open(const std::optional<std::string>& ini, ApplySettings apply = {}) {
        if (ini) write_bytes(file(), *ini);
        dialog_ =
            std::make_unique<SettingsDialog>(nullptr, Settings{}, std::move(apply),
                                             SettingsDialogOptions{file(), {{"calibration_state", "Not calibrated"}}});
        dialog_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog_->dialog()));
        return *dialog_;
    }

    template <typename Widget>
    Widget* field(const char* name) {
        auto* widget = dialog_->dialog().findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Replaces a text field's contents as a runner does: select all, type.
    void type(const char* name, const QString& text) {
        QLineEdit* edit = field<QLineEdit>(name);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // Near the left edge, where a box's tick is: a check box may be wider than its words.
    void click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }

    bool click_save() {
        auto* buttons = dialog_->dialog().findChild<QDialogButtonBox*>();
        click(buttons->button(QDialogButtonBox::Save));
        return dialog_->outcome().startsWith("Saved to");
    }

    QString problem(const char* name) {
        auto* label = field<QLabel>((std::string(name) + "_problem").c_str());
        return label->isVisible() ? label->text() : QString();
    }

    std::string file() const { return dir_.file("vantor.ini"); }

    TempDir dir_;
    std::unique_ptr<SettingsDialog> dialog_;
    static testing::Xvfb* server_;
    static QApplication* app_;
};

testing::Xvfb* SettingsDialogTest::server_ = nullptr;
QApplication* SettingsDialogTest::app_ = nullptr;

TEST_F(SettingsDialogTest, EditsTheRunnersFileInPlace) {
    struct Case {
        const char* name;
        std::optional<std::string> ini;
        std::function<void(SettingsDialogTest&)> edit;
        std::string expected;
    };
    const Case cases[] = {
        {"comments and unknown keys stay, a changed key keeps its spelling and comment",
         "# mine\n[livesplit]\nENABLED: 1 ; on\n\n[other]\nx=1\n",
         [](SettingsDialogTest& t) { t.click(t.field<QCheckBox>(LIVESPLIT_ENABLED.view().name)); },
         "# mine\n[livesplit]\nENABLED: 0 ; on\n\n[other]\nx=1\n"},
        {"a missing section is added at the end", "[livesplit]\nenabled = 1\n",
         [](SettingsDialogTest& t) { t.type(LIVESPLIT_ONE_PORT.view().name, "17000"); },
         "[livesplit]\nenabled = 1\n\n[livesplit_one]\nport = 17000\n"},
        {"a missing key goes after its section's last key", "[livesplit_one]\nenabled = 0\n# end\n",
         [](SettingsDialogTest& t) { t.type(LIVESPLIT_ONE_ALLOWED_ORIGINS.view().name, "http://localhost:8080"); },
         "[livesplit_one]\nenabled = 0\norigins = http://localhost:8080\n# end\n"},
        {"CRLF lines stay CRLF", "[livesplit_one]\r\nenabled = 0\r\n\r\n[vantor]\r\n",
         [](SettingsDialogTest& t) {
             t.click(t.field<QCheckBox>(LIVESPLIT_ONE_ENABLED.view().name));
             t.type(API_URL.view().name, "https://items.example");
         },
         "[livesplit_one]\r\nenabled = 1\r\n\r\n[vantor]\r\napi_url = https://items.example\r\n"},
        {"a key set twice: the line that wins changes", "[livesplit_one]\nport = 1\nport = 2\n",
         [](SettingsDialogTest& t) { t.type(LIVESPLIT_ONE_PORT.view().name, "3"); },
         "[livesplit_one]\nport = 1\nport = 3\n"},
        {"no file: one is made with what changed", std::nullopt,
         [](SettingsDialogTest& t) {
             auto* method = t.field<QComboBox>(CAPTURE_METHOD.view().name);
             method->setCurrentIndex(method->findData("wgc"));
             t.type(SCREENSHOT_DIR.view().name, "D:/shots");
         },
         "[debug]\nscreenshot_dir = D:/shots\n\n[capture]\nmethod = wgc\n"},
        {"a capture device chosen, typed by its name, and the game's picture in it", "[capture]\nmethod = wgc\n",
         [](SettingsDialogTest& t) {
             auto* source = t.field<QComboBox>(CAPTURE_SOURCE.view().name);
             source->setCurrentIndex(source->findData("device"));
             auto* device = t.field<QComboBox>(CAPTURE_DEVICE.view().name);
             device->setEditText("OBS Virtual Camera");
             t.type(CAPTURE_CROP.view().name, "320,0,1280,720");
         },
         "[capture]\nmethod = wgc\nsource = device\ndevice = OBS Virtual Camera\ncrop = 320,0,1280,720\n"},
        {"a crop emptied is the whole picture again", "[capture]\ncrop = 1,2,3,4\nrate = 60\n",
         [](SettingsDialogTest& t) { t.type(CAPTURE_CROP.view().name, ""); }, "[capture]\nrate = 60\n"},
        {"the hot-key is recorded from the keys pressed", "[debug]\nscreenshot_hotkey = f9\n",
         [](SettingsDialogTest& t) {
             QLineEdit* hotkey = t.field<QLineEdit>(SCREENSHOT_HOTKEY.view().name);
             hotkey->setFocus();
             QTest::keyClick(hotkey, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
         },
         "[debug]\nscreenshot_hotkey = ctrl shift s\n"},
        {"a hot-key cleared with Backspace loses its line", "[debug]\nscreenshot_hotkey = f9\nscreenshot_dir = x\n",
         [](SettingsDialogTest& t) {
             QLineEdit* hotkey = t.field<QLineEdit>(SCREENSHOT_HOTKEY.view().name);
             hotkey->setFocus();
             QTest::keyClick(hotkey, Qt::Key_Backspace);
         },
         "[debug]\nscreenshot_dir = x\n"},
        {"nothing changed: the file stays byte for byte", "\xEF\xBB\xBF; x\n[livesplit]\nEnabled=1\n[x]\ny=2\n",
         [](SettingsDialogTest&) {}, "\xEF\xBB\xBF; x\n[livesplit]\nEnabled=1\n[x]\ny=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file());
        open(c.ini);
        c.edit(*this);
        EXPECT_TRUE(click_save()) << dialog_->outcome().toStdString();
        EXPECT_EQ(read_bytes(file()), c.expected);
        EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
        dialog_.reset();
    }
}

TEST_F(SettingsDialogTest, RefusesBadValuesBesideTheirFieldsAndSavesNothing) {
    const std::string ini = "[livesplit_one]\nport = 16836\n";
    struct Case {
        const char* field;
        QString typed;
        QString message;
    };
    const Case cases[] = {
        {LIVESPLIT_ONE_PORT.view().name, "0", "The value has a port that is not a number from 1 to 65535"},
        {LIVESPLIT_ONE_PORT.view().name, "70000", "The value has a port that is not a number from 1 to 65535"},
        {LIVESPLIT_ONE_PORT.view().name, "16 836", "The value has a port that is not a number from 1 to 65535"},
        {LIVESPLIT_ONE_ALLOWED_ORIGINS.view().name, "http://a.example ftp//b",
         "The value has an origin that is not written as scheme://host or scheme://host:port, nor * (origin 2 on the "
         "line)"},
        {API_URL.view().name, "https://a ;b", "The value has a \";\" after white space, which would start a comment"},
        {SCREENSHOT_DIR.view().name, "shots ;old",
         "The value has a \";\" after white space, which would start a comment"},
        {REPLAY_IMAGE.view().name, "a.png ;b", "The value has a \";\" after white space, which would start a comment"},
        {CAPTURE_CROP.view().name, "0,0,1280",
         "The value has a crop other than X,Y,W,H (four whole numbers; width and height above 0)"},
        {CAPTURE_CROP.view().name, "0,0,0,720",
         "The value has a crop other than X,Y,W,H (four whole numbers; width and height above 0)"},
        {CAPTURE_RATE.view().name, "300", "The value has a rate that is not a whole number from 10 to 240"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.typed.toStdString());
        open(ini);
        type(c.field, c.typed);
        EXPECT_FALSE(click_save());
        EXPECT_EQ(problem(c.field), c.message);
        EXPECT_EQ(dialog_->outcome(), "Nothing was saved: a value above has a problem.");
        EXPECT_EQ(read_bytes(file()), ini);
        dialog_.reset();
    }

    // A hot-key the file holds that names no key: the listener's own words.
    open("[debug]\nscreenshot_hotkey = ctrl  s\n");
    EXPECT_FALSE(click_save());
    EXPECT_EQ(problem(SCREENSHOT_HOTKEY.view().name), "Empty key name (two spaces in a row) in hot-key \"ctrl  s\"");
    dialog_.reset();

    // A file the reader refuses (an indented line that would continue a value) is shown, not
    // saved over.
    const std::string refused = "[vantor]\napi_url = https://a\n  more\n";
    open(refused);
    EXPECT_EQ(dialog_->outcome().toStdString(),
              file() +
                  ": line 3 is indented, which would continue the value of the key above it; start every key at "
                  "the beginning of its line; it is not saved over until it reads again");
    click(field<QCheckBox>(LIVESPLIT_ENABLED.view().name));
    EXPECT_FALSE(click_save());
    EXPECT_EQ(read_bytes(file()), refused);
    dialog_.reset();
}

TEST_F(SettingsDialogTest, TheApiKeyIsMaskedLoggedNowhereAndItsFileIsTheOwnersAlone) {
    const std::string key = "k3y-of-the-runner";
    testing::LogCapture log;
    open("[livesplit]\nenabled = 1\n");
    type(API_KEY.view().name, QString::fromStdString(key));
    // No text the window shows holds the key while it is masked.
    const auto shown_anywhere = [&] {
        for (const QLabel* label : dialog_->dialog().findChildren<QLabel*>())
            if (label->text().contains(QString::fromStdString(key))) return true;
        for (const QLineEdit* edit : dialog_->dialog().findChildren<QLineEdit*>())
            if (edit->displayText().contains(QString::fromStdString(key))) return true;
        return false;
    };
    EXPECT_FALSE(shown_anywhere());
    click(field<QPushButton>("show_api_key"));
    EXPECT_TRUE(shown_anywhere()) << "Show shows it";
    click(field<QPushButton>("show_api_key"));
    EXPECT_FALSE(shown_anywhere());

    ASSERT_TRUE(click_save()) << dialog_->outcome().toStdString();
    EXPECT_EQ(read_bytes(file()), "[livesplit]\nenabled = 1\n\n[vantor]\napi_key = " + key + "\n");
    struct stat status {};
    ASSERT_EQ(stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600);
    EXPECT_FALSE(dialog_->outcome().contains(QString::fromStdString(key)));
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        if (entry.path().filename() == "vantor.ini") continue;
        EXPECT_EQ(read_bytes(entry.path().string()).find(key), std::string::npos) << entry.path();
    }
}

// A crop drawn on the preview is saved while the dialog is open: its field follows, what the
// runner typed elsewhere stays, and a later Save keeps the crop.
TEST_F(SettingsDialogTest, ASettingSavedElsewhereShowsAndTheTypedRestStays) {
    open("[capture]\nsource = device\n");
    type(API_URL.view().name, "https://typed.example");
    Settings saved = read_config(file());
    saved.set(CAPTURE_CROP, std::optional<cv::Rect>(cv::Rect(10, 20, 640, 360)));
    save_config(saved, file());
    dialog_->saved_elsewhere(saved);
    EXPECT_EQ(field<QLineEdit>(CAPTURE_CROP.view().name)->text(), "10,20,640,360");
    EXPECT_EQ(field<QLineEdit>(API_URL.view().name)->text(), "https://typed.example");
    ASSERT_TRUE(click_save());
    EXPECT_EQ(read_bytes(file()),
              "[capture]\nsource = device\ncrop = 10,20,640,360\n\n[vantor]\napi_url = https://typed.example\n");
}

TEST_F(SettingsDialogTest, CopyPutsTheAddressForThePortTyped) {
    open("[livesplit_one]\nenabled = 1\n");
    type(LIVESPLIT_ONE_PORT.view().name, "17123");
    click(field<QPushButton>("copy_address"));
    EXPECT_EQ(QApplication::clipboard()->text(), "ws://127.0.0.1:17123");
}

// The links change while the program runs: the timer sees its connection come and go, and the
// LiveSplit One server moves to a new port, each at Save.
TEST_F(SettingsDialogTest, SavingSwitchesTimerLinksLive) {
    testing::LiveSplitStandIn live_split;
    ASSERT_TRUE(live_split.listening());
    TimerLinkSet links;
    LiveLinks live(links, {"127.0.0.1", live_split.port()});
    const int first_port = free_port();
    Settings start;
    start.set(LIVESPLIT_ENABLED, false);
    live.apply(start);
    std::vector<std::string> applied;
    open("[livesplit]\nenabled = 0\n", [&](const Settings&, const Settings& saved) {
        applied = live.apply(saved);
        return applied;
    });

    click(field<QCheckBox>(LIVESPLIT_ENABLED.view().name));
    ASSERT_TRUE(click_save());
    EXPECT_TRUE(live_split.wait_for_connections(1, 10s)) << "the timer sees the link connect";
    ASSERT_EQ(links.links().size(), 1u);

    click(field<QCheckBox>(LIVESPLIT_ENABLED.view().name));
    ASSERT_TRUE(click_save());
    EXPECT_TRUE(live_split.wait_for_end_of(0, 10s)) << "and go";
    EXPECT_TRUE(links.links().empty());

    click(field<QCheckBox>(LIVESPLIT_ONE_ENABLED.view().name));
    type(LIVESPLIT_ONE_PORT.view().name, QString::number(first_port));
    ASSERT_TRUE(click_save());
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(listens(first_port));

    const std::weak_ptr<const TimerLink> first_server = links.links().front();
    const int second_port = free_port();
    type(LIVESPLIT_ONE_PORT.view().name, QString::number(second_port));
    ASSERT_TRUE(click_save());
    EXPECT_TRUE(first_server.expired()) << "the server that left the set is gone, not kept until exit";
    EXPECT_EQ(applied, std::vector<std::string>{"LiveSplit One waits at ws://127.0.0.1:" + std::to_string(second_port) +
                                                " now: connect it again there."});
    EXPECT_TRUE(listens(second_port));
    EXPECT_FALSE(listens(first_port)) << "the old port is let go";
    ASSERT_EQ(links.links().size(), 1u);
    EXPECT_EQ(links.links().front()->name(), "LiveSplit One:");

    // A port another program holds: the dialog says so, and the link is off.
    const int held = live_split.port();
    type(LIVESPLIT_ONE_PORT.view().name, QString::number(held));
    ASSERT_TRUE(click_save());
    EXPECT_EQ(dialog_->outcome().toStdString(),
              "Saved to " + file() + ".\nLiveSplit One is off: it cannot listen on 127.0.0.1:" + std::to_string(held) +
                  " (the log says why).");
    EXPECT_TRUE(links.links().empty());
    live.stop();
}

}  // namespace
}  // namespace vantor

// The Settings dialog: every key of vantor.ini, grouped as a runner thinks of them (Timer, Item
// tracking, Windows, Testing), each checked as the reader checks it at start. Save writes
// vantor.ini, keeping the runner's file, and hands the saved settings to the program, which
// applies what it can at once.
#pragma once

#include "vantor_igt/settings/config.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vantor {

// What the program does with settings just saved, on the window's thread: applies what can
// apply at once; returns the lines the dialog shows under its buttons (what waits for the next
// start, what could not start).
using ApplySettings = std::function<std::vector<std::string>(const Config& before, const Config& saved)>;

struct SettingsDialogOptions {
    std::filesystem::path file = CONFIG_FILE_NAME;
    // The calibration's state, as the Item tracking group shows it.
    std::string calibration_state;
};

// The names of the fields (their Qt object names), for tests and for the problems' labels:
// each field's problem is shown in the label named "<field>_problem".
inline constexpr const char* FIELD_LIVESPLIT = "livesplit_enabled";
inline constexpr const char* FIELD_LIVESPLIT_ONE = "livesplit_one_enabled";
inline constexpr const char* FIELD_PORT = "livesplit_one_port";
inline constexpr const char* FIELD_ORIGINS = "livesplit_one_origins";
inline constexpr const char* FIELD_API_KEY = "api_key";
inline constexpr const char* FIELD_API_URL = "api_url";
inline constexpr const char* FIELD_CAPTURE_METHOD = "capture_method";
inline constexpr const char* FIELD_HOTKEY = "screenshot_hotkey";
inline constexpr const char* FIELD_SCREENSHOT_DIR = "screenshot_dir";
inline constexpr const char* FIELD_REPLAY_IMAGE = "replay_image";

class SettingsDialog {
public:
    // Builds the dialog, not shown, as a window of `parent`'s, with the settings the file holds
    // now; a file the reader refuses shows `running` (the settings in effect) and the reason,
    // and is not saved over until it reads again.
    SettingsDialog(QWidget* parent, Config running, ApplySettings apply, SettingsDialogOptions options = {});
    ~SettingsDialog();
    SettingsDialog(const SettingsDialog&) = delete;
    SettingsDialog& operator=(const SettingsDialog&) = delete;

    QDialog& dialog() { return *dialog_; }
    // Shows the dialog, or brings it to the front when it shows already.
    void show();
    bool visible() const;

    // The Save button: checks every field and shows each problem beside its field; with none,
    // saves the file, applies the settings and says so under the buttons. Whether it saved.
    bool save();

    // The settings the fields hold, each field checked: none while a field has a problem.
    std::optional<Config> settings();

    // The line under the buttons: the outcome of the last save, or why the file cannot be saved.
    QString outcome() const;

private:
    void load(const Config& config);
    void set_problem(const char* field, const std::string& problem);
    void show_address();

    std::unique_ptr<QDialog> dialog_;
    Config running_;
    const ApplySettings apply_;
    const SettingsDialogOptions options_;
    // The settings the file held when it was read: an unchanged field keeps the file's text.
    Config shown_;
    QCheckBox* livesplit_ = nullptr;
    QCheckBox* livesplit_one_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* origins_ = nullptr;
    QLabel* address_ = nullptr;
    QLineEdit* api_key_ = nullptr;
    QPushButton* show_key_ = nullptr;
    QLineEdit* api_url_ = nullptr;
    QComboBox* capture_method_ = nullptr;
    QLineEdit* hotkey_ = nullptr;
    QLineEdit* screenshot_dir_ = nullptr;
    QLineEdit* replay_image_ = nullptr;
    QLabel* outcome_ = nullptr;
};

// The key names a key press stands for in vantor.ini's hot-key ("ctrl", "s", "f5"), from Qt's
// key code; empty for a key that has no name there.
std::string hotkey_key_name(int qt_key);

}  // namespace vantor

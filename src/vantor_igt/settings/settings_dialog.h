// The Settings dialog: every setting of vantor.ini, grouped as a runner thinks of them (Timer,
// Item tracking, Windows, Testing), each checked as the reader checks it at start. Save writes
// vantor.ini, keeping the runner's file, and hands the saved settings to the program, which
// applies what it can at once.
#pragma once

#include "vantor_igt/settings/program_settings.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
using ApplySettings = std::function<std::vector<std::string>(const Settings& before, const Settings& saved)>;

struct SettingsDialogOptions {
    std::filesystem::path file = CONFIG_FILE_NAME;
    // The texts of the lines the program gives, by name ("calibration_state": the calibration's
    // state, as the Item tracking group shows it).
    std::map<std::string, std::string> notes;
};

// Every setting of program_settings() with a group, in its group's order, and the notes; each
// field is the setting's own (FieldView) and is read with the setting's own rules. A field's
// object name is its FieldView's name; its problem shows in the label named "<name>_problem".
class SettingsDialog {
public:
    // Builds the dialog, not shown, as a window of `parent`'s, with the settings the file holds
    // now; a file the reader refuses shows `running` (the settings in effect) and the reason,
    // and is not saved over until it reads again.
    SettingsDialog(QWidget* parent, Settings running, ApplySettings apply, SettingsDialogOptions options = {});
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
    std::optional<Settings> settings();

    // The line under the buttons: the outcome of the last save, or why the file cannot be saved.
    QString outcome() const;

    // Settings saved from elsewhere (a crop drawn on the preview): the fields of the settings
    // that changed show them; the others keep what the runner typed.
    void saved_elsewhere(const Settings& saved);

private:
    struct Field;
    void load(const Settings& settings);

    std::unique_ptr<QDialog> dialog_;
    Settings running_;
    const ApplySettings apply_;
    const SettingsDialogOptions options_;
    // The settings the file held when it was read: an unchanged field keeps the file's text.
    Settings shown_;
    std::vector<Field> fields_;
    QLabel* outcome_ = nullptr;
};

// The key names a key press stands for in vantor.ini's hot-key ("ctrl", "s", "f5"), from Qt's
// key code; empty for a key that has no name there.
std::string hotkey_key_name(int qt_key);

}  // namespace vantor

#include "vantor_igt/settings/settings_dialog.h"

#include "vantor_igt/hotkey/hotkey_listener.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace vantor {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

std::string trimmed(const QLineEdit* field) { return field->text().trimmed().toStdString(); }

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// The hot-key field: a key press with its modifiers becomes the key names the file uses
// ("ctrl shift s"); Backspace or Delete alone clears it.
class HotkeyEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && modifiers == Qt::NoModifier) {
            clear();
            return;
        }
        std::vector<std::string> names;
        if (modifiers & Qt::ControlModifier) names.emplace_back("ctrl");
        if (modifiers & Qt::ShiftModifier) names.emplace_back("shift");
        if (modifiers & Qt::AltModifier) names.emplace_back("alt");
        if (modifiers & Qt::MetaModifier) names.emplace_back("win");
        // A modifier alone waits for the key it goes with.
        const bool modifier = key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt ||
                              key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
        if (modifier) return;
        std::string name = hotkey_key_name(key);
        if (name.empty()) return;
        if ((event->modifiers() & Qt::KeypadModifier) && key >= Qt::Key_0 && key <= Qt::Key_9) name = "numpad" + name;
        names.push_back(std::move(name));
        setText(qt(joined(names)));
    }
};

QLabel* problem_label(QWidget* parent, const char* field) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString(field) + "_problem");
    label->setStyleSheet("color: #c00000");
    label->setWordWrap(true);
    label->hide();
    return label;
}

// A field and, under it, the place for its problem.
void add_row(QFormLayout* form, const QString& label, QWidget* field, const char* name) {
    field->setObjectName(name);
    form->addRow(label, field);
    form->addRow(QString(), problem_label(form->parentWidget(), name));
}

}  // namespace

std::string hotkey_key_name(int qt_key) {
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z)
        return std::string(1, static_cast<char>('a' + (qt_key - Qt::Key_A)));
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9)
        return std::string(1, static_cast<char>('0' + (qt_key - Qt::Key_0)));
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return "f" + std::to_string(qt_key - Qt::Key_F1 + 1);
    static const std::pair<int, const char*> named_keys[] = {
        {Qt::Key_Space, "space"},
        {Qt::Key_Return, "enter"},
        {Qt::Key_Enter, "enter"},
        {Qt::Key_Tab, "tab"},
        {Qt::Key_Escape, "escape"},
        {Qt::Key_Backspace, "backspace"},
        {Qt::Key_Insert, "insert"},
        {Qt::Key_Delete, "delete"},
        {Qt::Key_Home, "home"},
        {Qt::Key_End, "end"},
        {Qt::Key_PageUp, "page_up"},
        {Qt::Key_PageDown, "page_down"},
        {Qt::Key_Up, "up"},
        {Qt::Key_Down, "down"},
        {Qt::Key_Left, "left"},
        {Qt::Key_Right, "right"},
        {Qt::Key_Print, "print_screen"},
        {Qt::Key_ScrollLock, "scroll_lock"},
        {Qt::Key_Pause, "pause"},
        {Qt::Key_CapsLock, "caps_lock"},
        {Qt::Key_NumLock, "num_lock"},
        {Qt::Key_Menu, "menu"},
        {Qt::Key_Asterisk, "multiply"},
        {Qt::Key_Slash, "divide"},
        {Qt::Key_Plus, "add"},
        {Qt::Key_Equal, "plus"},
        {Qt::Key_Comma, "comma"},
        {Qt::Key_Minus, "minus"},
        {Qt::Key_Period, "period"},
        {Qt::Key_Control, "ctrl"},
        {Qt::Key_Shift, "shift"},
        {Qt::Key_Alt, "alt"},
        {Qt::Key_Meta, "win"},
    };
    for (const auto& [key, name] : named_keys) {
        if (key == qt_key) return name;
    }
    return {};
}

SettingsDialog::SettingsDialog(QWidget* parent, Config running, ApplySettings apply, SettingsDialogOptions options)
    : dialog_(std::make_unique<QDialog>(parent)),
      running_(std::move(running)),
      apply_(std::move(apply)),
      options_(std::move(options)) {
    dialog_->setWindowTitle("Settings");
    auto* layout = new QVBoxLayout(dialog_.get());

    auto* timer = new QGroupBox("Timer", dialog_.get());
    auto* timer_form = new QFormLayout(timer);
    livesplit_ = new QCheckBox("LiveSplit (its TCP server, or its pipe on Windows)", timer);
    add_row(timer_form, QString(), livesplit_, FIELD_LIVESPLIT);
    livesplit_one_ = new QCheckBox("LiveSplit One", timer);
    add_row(timer_form, QString(), livesplit_one_, FIELD_LIVESPLIT_ONE);
    port_ = new QLineEdit(timer);
    add_row(timer_form, "Port:", port_, FIELD_PORT);
    origins_ = new QLineEdit(timer);
    origins_->setPlaceholderText("none besides LiveSplit One's own");
    add_row(timer_form, "Other pages allowed:", origins_, FIELD_ORIGINS);
    auto* address_row = new QHBoxLayout();
    address_ = new QLabel(timer);
    address_->setObjectName("livesplit_one_address");
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* copy = new QPushButton("Copy", timer);
    copy->setObjectName("copy_address");
    address_row->addWidget(address_, 1);
    address_row->addWidget(copy);
    timer_form->addRow("Paste into LiveSplit One:", address_row);
    QObject::connect(port_, &QLineEdit::textChanged, dialog_.get(), [this] { show_address(); });
    QObject::connect(copy, &QPushButton::clicked, dialog_.get(),
                     [this] { QApplication::clipboard()->setText(address_->text()); });
    layout->addWidget(timer);

    auto* items = new QGroupBox("Item tracking", dialog_.get());
    auto* items_form = new QFormLayout(items);
    auto* key_row = new QHBoxLayout();
    api_key_ = new QLineEdit(items);
    api_key_->setObjectName(FIELD_API_KEY);
    api_key_->setEchoMode(QLineEdit::Password);
    api_key_->setPlaceholderText("none: item tracking is off");
    show_key_ = new QPushButton("Show", items);
    show_key_->setObjectName("show_api_key");
    show_key_->setCheckable(true);
    QObject::connect(show_key_, &QPushButton::toggled, dialog_.get(), [this](bool shown) {
        api_key_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        show_key_->setText(shown ? "Hide" : "Show");
    });
    key_row->addWidget(api_key_, 1);
    key_row->addWidget(show_key_);
    items_form->addRow("API key:", key_row);
    items_form->addRow(QString(), problem_label(items, FIELD_API_KEY));
    api_url_ = new QLineEdit(items);
    add_row(items_form, "Service URL:", api_url_, FIELD_API_URL);
    auto* calibration = new QLabel(qt(options_.calibration_state), items);
    calibration->setObjectName("calibration_state");
    items_form->addRow("Calibration:", calibration);
    layout->addWidget(items);

    auto* windows = new QGroupBox("Windows", dialog_.get());
    auto* windows_form = new QFormLayout(windows);
    capture_method_ = new QComboBox(windows);
    capture_method_->addItem("PrintWindow (printwindow)", "printwindow");
    capture_method_->addItem("Windows.Graphics.Capture (wgc)", "wgc");
    add_row(windows_form, "Capture method:", capture_method_, FIELD_CAPTURE_METHOD);
    hotkey_ = new HotkeyEdit(windows);
    hotkey_->setPlaceholderText("press the keys; Backspace clears");
    add_row(windows_form, "Screenshot hot-key:", hotkey_, FIELD_HOTKEY);
    auto* folder_row = new QHBoxLayout();
    screenshot_dir_ = new QLineEdit(windows);
    screenshot_dir_->setObjectName(FIELD_SCREENSHOT_DIR);
    auto* choose = new QPushButton("Choose...", windows);
    choose->setObjectName("choose_screenshot_dir");
    QObject::connect(choose, &QPushButton::clicked, dialog_.get(), [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(dialog_.get(), "Screenshot folder", screenshot_dir_->text());
        if (!folder.isEmpty()) screenshot_dir_->setText(folder);
    });
    folder_row->addWidget(screenshot_dir_, 1);
    folder_row->addWidget(choose);
    windows_form->addRow("Screenshot folder:", folder_row);
    windows_form->addRow(QString(), problem_label(windows, FIELD_SCREENSHOT_DIR));
    layout->addWidget(windows);

    auto* testing = new QGroupBox("Testing", dialog_.get());
    auto* testing_form = new QFormLayout(testing);
    replay_image_ = new QLineEdit(testing);
    add_row(testing_form, "Replay picture:", replay_image_, FIELD_REPLAY_IMAGE);
    layout->addWidget(testing);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, dialog_.get());
    QObject::connect(buttons->button(QDialogButtonBox::Save), &QPushButton::clicked, dialog_.get(), [this] { save(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog_.get(), &QDialog::reject);
    layout->addWidget(buttons);
    outcome_ = new QLabel(dialog_.get());
    outcome_->setObjectName("outcome");
    outcome_->setWordWrap(true);
    layout->addWidget(outcome_);

    // The file as it is now: the runner may have edited it since the program started.
    try {
        load(read_config(options_.file));
    } catch (const ConfigError& e) {
        load(running_);
        outcome_->setText(qt(std::string(e.what()) + "; it is not saved over until it reads again"));
    }
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::show() {
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

bool SettingsDialog::visible() const { return dialog_->isVisible(); }

void SettingsDialog::load(const Config& config) {
    shown_ = config;
    livesplit_->setChecked(config.livesplit_enabled);
    livesplit_one_->setChecked(config.livesplit_one_enabled);
    port_->setText(QString::number(config.livesplit_one_port));
    origins_->setText(qt(joined(config.livesplit_one_origins)));
    api_key_->setText(qt(config.api_key.value_or("")));
    api_url_->setText(qt(config.api_url));
    capture_method_->setCurrentIndex(config.capture_method == CaptureMethod::wgc ? 1 : 0);
    hotkey_->setText(qt(config.screenshot_hotkey.value_or("")));
    screenshot_dir_->setText(qt(config.screenshot_dir));
    replay_image_->setText(qt(config.replay_image));
    show_address();
}

void SettingsDialog::show_address() {
    try {
        address_->setText(qt("ws://127.0.0.1:" + std::to_string(read_port(port_->text().toStdString()))));
    } catch (const ConfigError&) {
        address_->setText("(no address: the port is not valid)");
    }
}

void SettingsDialog::set_problem(const char* field, const std::string& problem) {
    auto* label = dialog_->findChild<QLabel*>(QString(field) + "_problem");
    label->setText(qt(problem.empty() ? problem : "The value " + problem));
    label->setVisible(!problem.empty());
}

std::optional<Config> SettingsDialog::settings() {
    Config config = shown_;
    bool fine = true;
    // Each field with the reader's own check, and what the file's format can hold.
    const auto text = [&](const char* field, QLineEdit* edit) -> std::optional<std::string> {
        std::string value = trimmed(edit);
        const auto why = unwritable_value(value);
        set_problem(field, why.value_or(""));
        if (why) fine = false;
        return why ? std::nullopt : std::optional(std::move(value));
    };
    config.livesplit_enabled = livesplit_->isChecked();
    config.livesplit_one_enabled = livesplit_one_->isChecked();
    try {
        config.livesplit_one_port = read_port(trimmed(port_));
        set_problem(FIELD_PORT, "");
    } catch (const ConfigError& e) {
        set_problem(FIELD_PORT, e.what());
        fine = false;
    }
    try {
        config.livesplit_one_origins = read_origins(trimmed(origins_));
        set_problem(FIELD_ORIGINS, "");
    } catch (const ConfigError& e) {
        set_problem(FIELD_ORIGINS, e.what());
        fine = false;
    }
    // An empty field is no setting, or the file's empty one as it stands.
    const auto optional = [](std::string value, const std::optional<std::string>& before) {
        if (!value.empty()) return std::optional(std::move(value));
        return before && before->empty() ? before : std::nullopt;
    };
    if (const auto key = text(FIELD_API_KEY, api_key_)) config.api_key = optional(*key, shown_.api_key);
    if (const auto url = text(FIELD_API_URL, api_url_)) config.api_url = *url;
    config.capture_method = capture_method_->currentData().toString() == "wgc" ? CaptureMethod::wgc
                                                                               : CaptureMethod::printwindow;
    if (const auto hotkey = text(FIELD_HOTKEY, hotkey_)) {
        if (hotkey->empty()) {
            config.screenshot_hotkey = optional(*hotkey, shown_.screenshot_hotkey);
        } else {
            try {
                parse_key_list(split_key_names(*hotkey));
                config.screenshot_hotkey = *hotkey;
            } catch (const UnknownKeyName& e) {
                // The listener's own words: they name the key.
                auto* label = dialog_->findChild<QLabel*>(QString(FIELD_HOTKEY) + "_problem");
                label->setText(qt(e.what()));
                label->show();
                fine = false;
            }
        }
    }
    if (const auto dir = text(FIELD_SCREENSHOT_DIR, screenshot_dir_)) config.screenshot_dir = *dir;
    if (const auto image = text(FIELD_REPLAY_IMAGE, replay_image_)) config.replay_image = *image;
    if (!fine) return std::nullopt;
    return config;
}

bool SettingsDialog::save() {
    const std::optional<Config> config = settings();
    if (!config) {
        outcome_->setText("Nothing was saved: a value above has a problem.");
        return false;
    }
    try {
        save_config(*config, options_.file);
    } catch (const ConfigError& e) {
        outcome_->setText(qt(e.what()));
        return false;
    }
    const Config before = std::exchange(running_, *config);
    shown_ = *config;
    std::string text = "Saved to " + options_.file.string() + ".";
    if (apply_) {
        for (const std::string& line : apply_(before, *config)) text += "\n" + line;
    }
    outcome_->setText(qt(text));
    return true;
}

QString SettingsDialog::outcome() const { return outcome_->text(); }

}  // namespace vantor

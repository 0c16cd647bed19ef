#include "vantor_igt/settings/settings_dialog.h"

#include "vantor_igt/config/setting_rules.h"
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
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

#include <utility>

namespace vantor {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

std::string trimmed(const QLineEdit* field) { return field->text().trimmed().toStdString(); }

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
        setText(qt(join_words(names)));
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

// The value a list of offered entries holds: an offered entry stands for its value; anything
// else is as typed.
std::string listed_value(const QComboBox* list) {
    const int index = list->currentIndex();
    const QString shown = list->currentText().trimmed();
    if (index >= 0 && list->itemText(index) == shown) return list->itemData(index).toString().toStdString();
    return shown.toStdString();
}

// Shows `value` in the list: its entry where one is offered, else as typed.
void show_listed(QComboBox* list, const QString& value) {
    const int index = list->findData(value);
    list->setCurrentIndex(index);
    if (index < 0) list->setEditText(value);
}

// A row's label: a check box carries its own text.
QString row_label(const FieldView& view) { return view.kind == FieldKind::check ? QString() : qt(view.label); }

}  // namespace

// One setting's field and the label its problem shows in.
struct SettingsDialog::Field {
    const SettingBase* setting = nullptr;
    QCheckBox* check = nullptr;
    QComboBox* choice = nullptr;
    QComboBox* listed = nullptr;  // editable: one of what the system offers, or typed
    QLineEdit* edit = nullptr;
    QLabel* problem = nullptr;

    std::string text() const {
        if (check != nullptr) return check->isChecked() ? "1" : "0";
        if (choice != nullptr) return choice->currentData().toString().toStdString();
        if (listed != nullptr) return listed_value(listed);
        return trimmed(edit);
    }
    void set_text(const std::string& text) const {
        if (check != nullptr) check->setChecked(text == "1");
        if (choice != nullptr) choice->setCurrentIndex(std::max(0, choice->findData(qt(text))));
        if (listed != nullptr) show_listed(listed, qt(text));
        if (edit != nullptr) edit->setText(qt(text));
    }
    void set_problem(const std::string& line) const {
        problem->setText(qt(line));
        problem->setVisible(!line.empty());
    }
};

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

SettingsDialog::SettingsDialog(QWidget* parent, Settings running, ApplySettings apply, SettingsDialogOptions options)
    : dialog_(std::make_unique<QDialog>(parent)),
      running_(std::move(running)),
      apply_(std::move(apply)),
      options_(std::move(options)) {
    dialog_->setWindowTitle("Settings");
    auto* layout = new QVBoxLayout(dialog_.get());
    std::map<std::string, QLineEdit*> edits;  // by name, for the notes that follow one
    for (const char* group_name : program_groups()) {
        auto* group = new QGroupBox(group_name, dialog_.get());
        auto* form = new QFormLayout(group);
        // The group's settings and notes, in order.
        struct Row {
            int order;
            const SettingBase* setting;
            const DialogNote* note;
        };
        std::vector<Row> rows;
        for (const SettingBase* setting : program_settings()) {
            const FieldView& view = setting->view();
            if (view.group != nullptr && std::string_view(view.group) == group_name) {
                rows.push_back({view.order, setting, nullptr});
            }
        }
        for (const DialogNote& note : program_notes()) {
            if (std::string_view(note.group) == group_name) rows.push_back({note.order, nullptr, &note});
        }
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.order < b.order; });
        for (const Row& row : rows) {
            if (row.note != nullptr) {
                const DialogNote& note = *row.note;
                auto* line = new QLabel(group);
                line->setObjectName(note.name);
                if (note.follows == nullptr) {
                    const auto given = options_.notes.find(note.name);
                    if (note.text != nullptr) {
                        line->setText(note.text);
                        line->setWordWrap(true);
                    } else {
                        line->setText(given != options_.notes.end() ? qt(given->second) : QString());
                    }
                    form->addRow(qt(note.label), line);
                    continue;
                }
                line->setTextInteractionFlags(Qt::TextSelectableByMouse);
                auto* line_row = new QHBoxLayout();
                line_row->addWidget(line, 1);
                if (note.copy_button != nullptr) {
                    auto* copy = new QPushButton("Copy", group);
                    copy->setObjectName(note.copy_button);
                    line_row->addWidget(copy);
                    QObject::connect(copy, &QPushButton::clicked, dialog_.get(),
                                     [line] { QApplication::clipboard()->setText(line->text()); });
                }
                form->addRow(qt(note.label), line_row);
                if (const auto field = edits.find(note.follows); field != edits.end()) {
                    QLineEdit* followed = field->second;
                    const auto meaning = note.meaning;
                    const auto show = [line, followed, meaning] { line->setText(qt(meaning(trimmed(followed)))); };
                    QObject::connect(followed, &QLineEdit::textChanged, dialog_.get(), show);
                }
                continue;
            }
            const FieldView& view = row.setting->view();
            Field field;
            field.setting = row.setting;
            QWidget* widget = nullptr;
            QHBoxLayout* with_button = nullptr;
            switch (view.kind) {
            case FieldKind::check:
                widget = field.check = new QCheckBox(qt(view.label), group);
                break;
            case FieldKind::choice:
                widget = field.choice = new QComboBox(group);
                for (const FieldChoice& choice : view.choices) field.choice->addItem(choice.label, choice.value);
                break;
            case FieldKind::hotkey:
                widget = field.edit = new HotkeyEdit(group);
                break;
            case FieldKind::listed:
                widget = field.listed = new QComboBox(group);
                field.listed->setEditable(true);
                field.listed->setInsertPolicy(QComboBox::NoInsert);
                if (view.placeholder != nullptr) field.listed->lineEdit()->setPlaceholderText(view.placeholder);
                break;
            case FieldKind::text:
            case FieldKind::secret:
            case FieldKind::folder:
                widget = field.edit = new QLineEdit(group);
                break;
            }
            widget->setObjectName(view.name);
            if (field.edit != nullptr) {
                edits[view.name] = field.edit;
                if (view.placeholder != nullptr) field.edit->setPlaceholderText(view.placeholder);
            }
            if (view.kind == FieldKind::secret) {
                QLineEdit* edit = field.edit;
                edit->setEchoMode(QLineEdit::Password);
                auto* show = new QPushButton("Show", group);
                show->setObjectName(QString("show_") + view.name);
                show->setCheckable(true);
                QObject::connect(show, &QPushButton::toggled, dialog_.get(), [edit, show](bool shown) {
                    edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
                    show->setText(shown ? "Hide" : "Show");
                });
                with_button = new QHBoxLayout();
                with_button->addWidget(edit, 1);
                with_button->addWidget(show);
            } else if (view.kind == FieldKind::folder) {
                QLineEdit* edit = field.edit;
                auto* choose = new QPushButton("Choose...", group);
                choose->setObjectName(QString("choose_") + view.name);
                // The label names what is chosen: "Screenshot folder:".
                const QString title = qt(view.label).remove(QRegularExpression(":$"));
                QObject::connect(choose, &QPushButton::clicked, dialog_.get(), [this, edit, title] {
                    const QString folder = QFileDialog::getExistingDirectory(dialog_.get(), title, edit->text());
                    if (!folder.isEmpty()) edit->setText(folder);
                });
                with_button = new QHBoxLayout();
                with_button->addWidget(edit, 1);
                with_button->addWidget(choose);
            } else if (view.kind == FieldKind::listed) {
                QComboBox* list = field.listed;
                auto* refresh = new QPushButton("Refresh", group);
                refresh->setObjectName(QString("refresh_") + view.name);
                auto* none = new QLabel(group);
                none->setObjectName(QString(view.name) + "_offered");
                const auto offered = view.offered;
                const QString none_text = view.none_offered != nullptr ? view.none_offered : "none found";
                // What the system offers now, the field's text kept.
                const auto fill = [list, none, offered, none_text] {
                    const QString kept = qt(listed_value(list));
                    list->clear();
                    const std::vector<OfferedChoice> choices = offered != nullptr ? offered()
                                                                                  : std::vector<OfferedChoice>{};
                    for (const OfferedChoice& choice : choices) list->addItem(qt(choice.label), qt(choice.value));
                    show_listed(list, kept);
                    none->setText(choices.empty() ? none_text : QString());
                    none->setVisible(choices.empty());
                };
                fill();
                QObject::connect(refresh, &QPushButton::clicked, dialog_.get(), fill);
                auto* column = new QVBoxLayout();
                auto* line = new QHBoxLayout();
                line->addWidget(list, 1);
                line->addWidget(refresh);
                column->addLayout(line);
                column->addWidget(none);
                form->addRow(row_label(view), column);
                field.problem = problem_label(group, view.name);
                form->addRow(QString(), field.problem);
                fields_.push_back(field);
                continue;
            }
            if (with_button != nullptr) {
                form->addRow(row_label(view), with_button);
            } else {
                form->addRow(row_label(view), widget);
            }
            field.problem = problem_label(group, view.name);
            form->addRow(QString(), field.problem);
            fields_.push_back(field);
        }
        layout->addWidget(group);
    }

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

void SettingsDialog::load(const Settings& settings) {
    shown_ = settings;
    for (const Field& field : fields_) field.set_text(field.setting->field_text(settings.value(*field.setting)));
}

std::optional<Settings> SettingsDialog::settings() {
    Settings settings = shown_;
    bool fine = true;
    // Each field with the reader's own check, and what the file's format can hold.
    for (const Field& field : fields_) {
        try {
            settings.set_value(*field.setting, field.setting->from_field(field.text(), shown_.value(*field.setting)));
            field.set_problem("");
        } catch (const SettingError& e) {
            field.set_problem(e.what());
            fine = false;
        }
    }
    if (!fine) return std::nullopt;
    return settings;
}

bool SettingsDialog::save() {
    const std::optional<Settings> settings = this->settings();
    if (!settings) {
        outcome_->setText("Nothing was saved: a value above has a problem.");
        return false;
    }
    try {
        save_config(*settings, options_.file);
    } catch (const ConfigError& e) {
        outcome_->setText(qt(e.what()));
        return false;
    }
    const Settings before = std::exchange(running_, *settings);
    shown_ = *settings;
    std::string text = "Saved to " + options_.file.string() + ".";
    if (apply_) {
        for (const std::string& line : apply_(before, *settings)) text += "\n" + line;
    }
    outcome_->setText(qt(text));
    return true;
}

QString SettingsDialog::outcome() const { return outcome_->text(); }

void SettingsDialog::saved_elsewhere(const Settings& saved) {
    for (const Field& field : fields_) {
        const SettingBase& setting = *field.setting;
        if (running_.same(saved, setting)) continue;
        field.set_text(setting.field_text(saved.value(setting)));
        shown_.set_value(setting, saved.value(setting));
    }
    running_ = saved;
}

}  // namespace vantor

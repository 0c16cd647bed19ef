// What a setting is: declared once, by the part of the program that owns it, as a constant of
// type Setting<T> with its section and key, its default, how its text is read and checked, how
// it is written back, and how the Settings dialog shows it. Owners list their settings in a
// table; the program's tables make up the schema that the reader, the in-place writer and the
// dialog go through, knowing no setting by name.
#pragma once

#include <any>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// A value a setting cannot take: the reason alone, as the sentence that names the file and the
// line, or the dialog's field, begins it ("has a port that is not a number from 1 to 65535").
// It never quotes the value.
class SettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How the Settings dialog shows a setting.
enum class FieldKind {
    check,   // a check box; its label is its text
    text,    // a line of text
    secret,  // a line of text shown as dots until Show
    choice,  // one of `choices`
    hotkey,  // the keys pressed while it has the focus
    folder,  // a line of text, with a button that picks a folder
    listed,  // a line of text, or one of what the system offers now (`offered`), with Refresh
};

struct FieldChoice {
    const char* value;  // as the file has it
    const char* label;  // as the dialog shows it
};

// One of what the system offers for a FieldKind::listed setting, asked for as the dialog opens
// and at Refresh.
struct OfferedChoice {
    std::string value;  // as the file has it
    std::string label;  // as the dialog shows it
};

// Its place in the dialog and how it looks there. A setting without a group is not shown.
struct FieldView {
    const char* group = nullptr;  // the dialog's group, as the composition lists them
    int order = 0;                // its place in its group
    const char* name = nullptr;   // the field's object name; its problem shows in NAME_problem
    const char* label = "";       // beside the field; a check box's own text
    FieldKind kind = FieldKind::text;
    const char* placeholder = nullptr;
    std::vector<FieldChoice> choices = {};  // FieldKind::choice
    // FieldKind::listed: what the system offers now (none: nothing found), and what the list
    // says when it offers nothing.
    std::vector<OfferedChoice> (*offered)() = nullptr;
    const char* none_offered = nullptr;
};

// The face of a setting that the generic code sees; values travel as std::any of the
// setting's type.
class SettingBase {
public:
    SettingBase(const char* section, const char* key, FieldView view)
        : section_(section), key_(key), view_(std::move(view)) {}
    virtual ~SettingBase() = default;
    SettingBase(const SettingBase&) = delete;
    SettingBase& operator=(const SettingBase&) = delete;

    const char* section() const { return section_; }
    const char* key() const { return key_; }
    const FieldView& view() const { return view_; }

    virtual const std::any& fallback() const = 0;
    // The value a file's text gives (trimmed, without its comment). Throws SettingError.
    virtual std::any read(std::string_view text) const = 0;
    // The text a file holds for the value; none: no line at all (a setting left unset).
    virtual std::optional<std::string> write(const std::any& value) const = 0;
    // Why the value cannot be written (beyond what a file's line can hold), or none.
    virtual std::optional<std::string> unwritable(const std::any& value) const = 0;

    // The dialog: the field's text for a value, and the value of a field's text, checked as
    // the reader checks it. `before` is the value the field was filled with. Throws
    // SettingError whose message is the whole line shown under the field.
    virtual std::string field_text(const std::any& value) const = 0;
    virtual std::any from_field(std::string_view text, const std::any& before) const = 0;

private:
    const char* section_;
    const char* key_;
    FieldView view_;
};

// The rules of a setting of type T, each a plain function (a lambda without captures).
template <typename T>
struct SettingRules {
    T (*read)(std::string_view text) = nullptr;                     // throws SettingError
    std::optional<std::string> (*write)(const T& value) = nullptr;  // none: no line
    std::optional<std::string> (*unwritable)(const T& value) = nullptr;
    // The dialog's text and its reading; by default the file's text and the reader's check.
    std::string (*field_text)(const T& value) = nullptr;
    T (*from_field)(std::string_view text, const T& before) = nullptr;
};

template <typename T>
class Setting final : public SettingBase {
public:
    Setting(const char* section, const char* key, T fallback, SettingRules<T> rules, FieldView view = {})
        : SettingBase(section, key, std::move(view)), fallback_(std::move(fallback)), rules_(rules) {}

    const T& fallback_value() const { return std::any_cast<const T&>(fallback_); }
    T read_value(std::string_view text) const { return rules_.read(text); }
    std::optional<std::string> write_value(const T& value) const { return rules_.write(value); }

    const std::any& fallback() const override { return fallback_; }
    std::any read(std::string_view text) const override { return rules_.read(text); }
    std::optional<std::string> write(const std::any& value) const override {
        return rules_.write(std::any_cast<const T&>(value));
    }
    std::optional<std::string> unwritable(const std::any& value) const override {
        return rules_.unwritable != nullptr ? rules_.unwritable(std::any_cast<const T&>(value)) : std::nullopt;
    }
    std::string field_text(const std::any& value) const override {
        const T& typed = std::any_cast<const T&>(value);
        if (rules_.field_text != nullptr) return rules_.field_text(typed);
        return rules_.write(typed).value_or("");
    }
    std::any from_field(std::string_view text, const std::any& before) const override {
        if (rules_.from_field != nullptr) return rules_.from_field(text, std::any_cast<const T&>(before));
        try {
            return rules_.read(text);
        } catch (const SettingError& e) {
            throw SettingError(std::string("The value ") + e.what());
        }
    }

private:
    std::any fallback_;
    SettingRules<T> rules_;
};

// The settings of a file, in the order a file gets them when it is written anew.
using SettingsSchema = std::vector<const SettingBase*>;

// A line of the Settings dialog that is no setting: what another field's text means as it is
// typed (with a Copy button), a text the program gives when it opens the dialog, or a text of
// its own.
struct DialogNote {
    const char* group = nullptr;
    int order = 0;
    const char* name = nullptr;  // the line's object name, and the name its text is given by
    const char* label = "";
    const char* follows = nullptr;  // the field whose text it shows the meaning of; null: given
    std::string (*meaning)(std::string_view field_text) = nullptr;
    const char* copy_button = nullptr;  // a Copy button's object name; null: none
    const char* text = nullptr;         // a text of its own, the same always; null: given or followed
};

// A value for each setting: the setting's default until one is set.
class Settings {
public:
    template <typename T>
    const T& get(const Setting<T>& setting) const {
        return std::any_cast<const T&>(value(setting));
    }
    template <typename T>
    void set(const Setting<T>& setting, T value) {
        values_[&setting] = std::move(value);
    }

    const std::any& value(const SettingBase& setting) const {
        const auto found = values_.find(&setting);
        return found != values_.end() ? found->second : setting.fallback();
    }
    void set_value(const SettingBase& setting, std::any value) { values_[&setting] = std::move(value); }

    // Whether the setting is written alike in both: the same value, as the file sees it.
    bool same(const Settings& other, const SettingBase& setting) const {
        return setting.write(value(setting)) == setting.write(other.value(setting));
    }

private:
    std::map<const SettingBase*, std::any> values_;
};

}  // namespace vantor

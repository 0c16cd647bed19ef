#include "vantor_igt/config/settings_file.h"

#include "vantor_igt/config/ini_lines.h"
#include "vantor_igt/config/setting_rules.h"
#include "vantor_igt/platform/durable_file.h"

#include <algorithm>
#include <system_error>

namespace vantor {

namespace {

constexpr const char* NOT_A_LINE = "is not a [section], a key = value line or a comment";

const SettingBase* setting_of(const SettingsSchema& schema, std::string_view section, std::string_view key) {
    for (const SettingBase* setting : schema) {
        if (section == setting->section() && same_ini_key(key, setting->key())) return setting;
    }
    return nullptr;
}

}  // namespace

// One pass over the file's lines; the first bad line ends it, named in the error.
Settings parse_settings(std::string_view text, const SettingsSchema& schema, const std::string& shown) {
    // A binary file saved under this name, or text in UTF-16: its lines would read as nonsense.
    if (text.find('\0') != std::string_view::npos) {
        throw ConfigError(shown + ": is not a text file (it holds NUL bytes); save it as UTF-8 text");
    }
    Settings settings;
    bool key_since_section = false;  // an indented line after it would continue its value
    for (const IniLine& line : scan_ini(text)) {
        const auto bad = [&](const std::string& reason) {
            std::string message = shown;
            message += ": line " + std::to_string(line.number) + " ";
            message += reason;
            return ConfigError(message);
        };
        if (line.kind == IniLine::Kind::blank) continue;
        // Other readers take such a line as more of the value above it; refuse it rather than
        // guess which was meant.
        if (line.indented && key_since_section) {
            throw bad(
                "is indented, which would continue the value of the key above it; "
                "start every key at the beginning of its line");
        }
        if (line.kind == IniLine::Kind::malformed) throw bad(NOT_A_LINE);
        if (line.kind == IniLine::Kind::header) {
            key_since_section = false;
            continue;
        }
        key_since_section = true;
        if (line.section.empty()) throw bad("has a key outside any [section]");
        if (line.key.empty()) throw bad("has no key name before its = or :");
        if (const SettingBase* setting = setting_of(schema, line.section, line.key)) {
            try {
                settings.set_value(*setting, setting->read(line.value));
            } catch (const SettingError& e) {
                throw bad(e.what());
            }
        }
    }
    return settings;
}

std::optional<std::string> read_settings_text(const std::filesystem::path& path) {
    const std::string shown = path.string();
    try {
        return read_file_whole(path);
    } catch (const ReadFileError& e) {
        throw ConfigError(shown + ": cannot be read (" + (e.directory() ? "it is a directory" : e.what()) + ")");
    }
}

Settings read_settings(const std::filesystem::path& path, const SettingsSchema& schema) {
    const auto text = read_settings_text(path);
    return text ? parse_settings(*text, schema, path.string()) : Settings{};
}

std::string edit_settings_text(std::string_view text, const SettingsSchema& schema, const Settings& wanted,
                               const std::string& shown, const FileStyle& style) {
    const Settings current = parse_settings(text, schema, shown);
    const auto refuse = [&](const SettingBase& setting, const std::string& why) {
        return ConfigError(shown + ": the setting [" + setting.section() + "] " + setting.key() +
                           " cannot be written: it " + why);
    };
    const std::size_t first_newline = text.find('\n');
    const std::string eol = first_newline == std::string_view::npos                ? style.line_end
                            : first_newline > 0 && text[first_newline - 1] == '\r' ? "\r\n"
                                                                                   : "\n";
    const std::vector<IniLine> lines = scan_ini(text);
    // Whether the next line after `at` that is not empty or a comment is indented: after a key it
    // would read as that key's continuation, so a key is not added right before it (its section
    // gets a block of its own at the end instead).
    const auto indented_line_follows = [&](std::size_t at) {
        for (++at; at < lines.size(); ++at) {
            if (lines[at].kind != IniLine::Kind::blank) return lines[at].indented;
        }
        return false;
    };

    // What becomes of each line, what goes after it, and the sections to add at the end.
    std::vector<std::optional<std::string>> replaced(lines.size());
    std::vector<bool> dropped(lines.size(), false);
    std::vector<std::string> inserted_after(lines.size());
    std::vector<std::pair<std::string, std::string>> added;  // a section, its lines
    for (const SettingBase* setting : schema) {
        const std::optional<std::string> value = setting->write(wanted.value(*setting));
        if (value == setting->write(current.value(*setting))) continue;
        if (value) {
            if (const auto why = unwritable_value(*value)) throw refuse(*setting, *why);
        }
        if (const auto why = setting->unwritable(wanted.value(*setting))) throw refuse(*setting, *why);
        std::optional<std::size_t> last_key;
        std::optional<std::size_t> section_end;  // the section's last key line, or its last header
        for (std::size_t at = 0; at < lines.size(); ++at) {
            const IniLine& line = lines[at];
            if (line.section != setting->section() || line.kind == IniLine::Kind::blank) continue;
            section_end = at;
            if (line.kind != IniLine::Kind::key || !same_ini_key(line.key, setting->key())) continue;
            // A setting without a value loses every line: an earlier one would win otherwise.
            if (!value) dropped[at] = true;
            last_key = at;
        }
        if (!value) continue;
        if (last_key) {
            const IniLine& line = lines[*last_key];
            std::string edited(text.substr(line.begin, line.end - line.begin));
            std::size_t begin = line.value_begin - line.begin;
            const std::size_t end = line.value_end - line.begin;
            // A value that begins with ";" follows its separator directly, or it reads as a comment.
            if (value->starts_with(';')) {
                while (begin > 0 && is_ini_space(edited[begin - 1])) --begin;
            }
            // An inline comment right after an empty value keeps white space before its ";".
            const bool comment_follows = end < edited.size() && edited[end] == ';';
            edited.replace(begin, end - begin, comment_follows ? *value + " " : *value);
            replaced[*last_key] = std::move(edited);
            continue;
        }
        std::string line = setting->key();
        // After the separator's white space a leading ";" would start a comment.
        std::string separator = style.separator;
        if (value->starts_with(';')) separator.erase(separator.find_last_not_of(' ') + 1);
        line += separator;
        line += *value;
        line += eol;
        if (section_end && !indented_line_follows(*section_end)) {
            inserted_after[*section_end] += line;
        } else if (const auto section =
                       std::find_if(added.begin(), added.end(),
                                    [&](const auto& entry) { return entry.first == setting->section(); });
                   section != added.end()) {
            section->second += line;
        } else {
            added.emplace_back(setting->section(), line);
        }
    }

    std::string out;
    if (text.starts_with(UTF8_BOM)) out += UTF8_BOM;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const IniLine& line = lines[at];
        if (!dropped[at]) {
            out += replaced[at] ? std::string_view(*replaced[at]) : text.substr(line.begin, line.end - line.begin);
            if (line.end < text.size()) out += '\n';
        }
        if (!inserted_after[at].empty() && !out.ends_with('\n')) out += eol;
        out += inserted_after[at];
    }
    for (const auto& [section, body] : added) {
        // After what is there, with an empty line between.
        if (out.size() > (text.starts_with(UTF8_BOM) ? UTF8_BOM.size() : 0)) {
            if (!out.ends_with('\n')) out += eol;
            if (!out.ends_with("\n\n") && !out.ends_with("\n\r\n")) out += eol;
        }
        out += '[';
        out += section;
        out += ']';
        out += eol;
        out += body;
    }
    return out;
}

void save_settings(const Settings& wanted, const SettingsSchema& schema, const std::filesystem::path& path,
                   const FileStyle& style) {
    const std::string shown = path.string();
    const std::string text = edit_settings_text(read_settings_text(path).value_or(""), schema, wanted, shown, style);
    // A secret (the API key) is its owner's alone, and so is a file its owner kept to themselves.
    const bool secret = std::any_of(schema.begin(), schema.end(), [&](const SettingBase* setting) {
        return setting->view().kind == FieldKind::secret && setting->write(wanted.value(*setting)).has_value();
    });
    std::error_code ec;
    const auto permissions = std::filesystem::status(path, ec).permissions();
    const bool private_before = !ec && permissions != std::filesystem::perms::unknown &&
                                (permissions & (std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read)) == std::filesystem::perms::none;
    try {
        replace_file_whole(path, text, secret || private_before);
    } catch (const ReplaceFileError& e) {
        throw ConfigError(shown + ": cannot be saved (" + e.what() + ")");
    }
}

}  // namespace vantor

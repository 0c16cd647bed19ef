// A settings file (vantor.ini, vantor-window.ini): read against its schema, and written back
// keeping the runner's file. Every setting the schema holds is read and written alike; the
// rules of the lines are ini_lines.h's.
#pragma once

#include "vantor_igt/config/setting.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantor {

// A settings file that exists but cannot be read or is not well formed, or a value that cannot
// be written. The message is one line naming the file (and the line, for a malformed file); it
// never quotes a value.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How lines the writer adds look: "key = value" in vantor.ini, "key=value" as QSettings writes.
struct FileStyle {
    const char* separator = " = ";
    // Line ends of a file written anew (a file that has lines keeps its own).
    const char* line_end = "\n";
};

// The settings in `text`, the contents of a settings file that errors name as `shown`. A
// missing section or key gives the default; keys the schema does not know are passed over. An
// indented line after a key is refused, as other readers take it as more of that key's value.
// The first bad line ends the reading. Throws ConfigError.
Settings parse_settings(std::string_view text, const SettingsSchema& schema, const std::string& shown);

// The file's bytes; none when there is no file. Throws ConfigError.
std::optional<std::string> read_settings_text(const std::filesystem::path& path);

// The settings of the file at `path`; a missing file gives the defaults. Throws ConfigError.
Settings read_settings(const std::filesystem::path& path, const SettingsSchema& schema);

// `text`, a file parse_settings accepts, with `wanted` in it, keeping the runner's file: only
// the settings whose value changes are touched. A changed key's last line (the one that wins)
// gets the new value in place, keeping its spelling, its separator and an inline comment; a key
// that is not there is added after the last key of its section (the section is added at the end
// when missing); a setting without a value loses its lines. New lines end as the file's first
// line does. parse_settings reads the result as `wanted`. Throws ConfigError (naming `shown`)
// when `text` is refused or a value cannot be written.
std::string edit_settings_text(std::string_view text, const SettingsSchema& schema, const Settings& wanted,
                               const std::string& shown, const FileStyle& style = {});

// Saves `wanted` into the file at `path` as edit_settings_text keeps the runner's file (a
// missing file is made). The file is replaced whole and durably, so that a crash while saving
// leaves the old file or the new one; on POSIX systems a file that holds a secret setting (or
// that its owner alone could read) is its owner's alone. Throws ConfigError: the file is
// refused, a value cannot be written, or the file cannot be replaced (it is then as it was).
void save_settings(const Settings& wanted, const SettingsSchema& schema, const std::filesystem::path& path,
                   const FileStyle& style = {});

}  // namespace vantor

#include "vantor_igt/settings/config.h"

#include "vantor_igt/platform/durable_file.h"
#include "vantor_igt/timer/web_origin.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

namespace vantor {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// White space as the C locale has it.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool same_key(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Where `text` ends at the first of `stops` or at an inline comment: a ";" that follows white
// space, so that "a;b" stays a value while "a ;b" is the value "a".
std::size_t end_of(std::string_view text, std::string_view stops) {
    bool after_space = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (stops.find(text[i]) != std::string_view::npos || (after_space && text[i] == ';')) return i;
        after_space = is_space(text[i]);
    }
    return text.size();
}

// A TCP port: 1 to 65535 in decimal digits.
template <typename Bad>
int port_number(std::string_view value, const Bad& bad) {
    int port = 0;
    const bool digits = !value.empty() && value.size() <= 5 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) port = std::stoi(std::string(value));
    if (port < 1 || port > 65535) throw bad("has a port that is not a number from 1 to 65535");
    return port;
}

// The method's names, in any case, as key names are.
template <typename Bad>
CaptureMethod capture_method(std::string_view value, const Bad& bad) {
    if (same_key(value, "printwindow")) return CaptureMethod::printwindow;
    if (same_key(value, "wgc")) return CaptureMethod::wgc;
    throw bad("has a capture method other than printwindow or wgc");
}

// The origins in a value, each as a browser sends it, or "*".
template <typename Bad>
std::vector<std::string> origin_list(std::string_view value, const Bad& bad) {
    std::vector<std::string> origins;
    for (std::size_t at = 0; at < value.size();) {
        if (is_space(value[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < value.size() && !is_space(value[end])) ++end;
        const std::string_view word = value.substr(at, end - at);
        at = end;
        if (word == ANY_ORIGIN) {
            origins.emplace_back(ANY_ORIGIN);
        } else if (const auto origin = browser_origin(word)) {
            origins.push_back(*origin);
        } else {
            throw bad("has an origin that is not written as scheme://host or scheme://host:port, nor * (origin " +
                      std::to_string(origins.size() + 1) + " on the line)");
        }
    }
    return origins;
}

constexpr const char* NOT_A_LINE = "is not a [section], a key = value line or a comment";

}  // namespace

// One pass over the file's lines; the first bad line ends it, named in the error.
Config parse_config(std::string_view text, const std::string& shown) {
    // A binary file saved under this name, or text in UTF-16: its lines would read as nonsense.
    if (text.find('\0') != std::string_view::npos) {
        throw ConfigError(shown + ": is not a text file (it holds NUL bytes); save it as UTF-8 text");
    }
    Config config;
    std::string_view section;
    bool key_since_section = false;  // an indented line after it would continue its value
    int number = 0;
    const auto bad = [&](const std::string& reason) {
        return ConfigError(shown + ": line " + std::to_string(number) + " " + reason);
    };
    for (std::size_t next = 0; next < text.size();) {
        const std::size_t end = std::min(text.find('\n', next), text.size());
        std::string_view raw = text.substr(next, end - next);
        next = end + 1;
        ++number;
        if (number == 1 && raw.starts_with(UTF8_BOM)) raw.remove_prefix(UTF8_BOM.size());
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // Other readers take such a line as more of the value above it; refuse it rather than
        // guess which was meant.
        if (is_space(raw.front()) && key_since_section) {
            throw bad(
                "is indented, which would continue the value of the key above it; "
                "start every key at the beginning of its line");
        }
        if (line.front() == '[') {
            const std::size_t close = 1 + end_of(line.substr(1), "]");
            if (close == line.size() || line[close] != ']') throw bad(NOT_A_LINE);
            section = line.substr(1, close - 1);
            key_since_section = false;
            continue;
        }
        const std::size_t separator = end_of(line, "=:");
        if (separator == line.size() || line[separator] == ';') throw bad(NOT_A_LINE);
        const std::string_view name = trim(line.substr(0, separator));
        std::string_view value = line.substr(separator + 1);
        value = trim(value.substr(0, end_of(value, "")));
        key_since_section = true;
        if (section.empty()) throw bad("has a key outside any [section]");
        if (name.empty()) throw bad("has no key name before its = or :");

        if (section == "livesplit" && same_key(name, "enabled")) config.livesplit_enabled = value == "1";
        else if (section == "livesplit_one" && same_key(name, "enabled")) config.livesplit_one_enabled = value == "1";
        else if (section == "livesplit_one" && same_key(name, "port"))
            config.livesplit_one_port = port_number(value, bad);
        else if (section == "livesplit_one" && same_key(name, "origins"))
            config.livesplit_one_origins = origin_list(value, bad);
        else if (section == "vantor" && same_key(name, "api_url")) config.api_url = value;
        else if (section == "vantor" && same_key(name, "api_key")) config.api_key = std::string(value);
        else if (section == "debug" && same_key(name, "screenshot_hotkey"))
            config.screenshot_hotkey = std::string(value);
        else if (section == "debug" && same_key(name, "screenshot_dir")) config.screenshot_dir = value;
        else if (section == "capture" && same_key(name, "replay_image")) config.replay_image = value;
        else if (section == "capture" && same_key(name, "method")) config.capture_method = capture_method(value, bad);
    }
    return config;
}

Environment read_environment() {
    const auto value = [](const char* name) {
        const char* set = std::getenv(name);
        return std::string(set != nullptr ? set : "");
    };
    Environment environment;
    environment.frame_source = value("VANTOR_FRAME_SOURCE");
    environment.x11_shared_memory = value("VANTOR_X11_SHM") != "0";
    environment.display = value("DISPLAY");
    environment.has_display = !environment.display.empty() || !value("WAYLAND_DISPLAY").empty() ||
                              !value("QT_QPA_PLATFORM").empty();
    environment.trace_status = value("VANTOR_TRACE_STATUS") == "1";
    environment.ca_file = value("SSL_CERT_FILE");
    environment.capture_parts = value("VANTOR_CAPTURE_PARTS") != "0";
    return environment;
}

namespace {

// The file's bytes; none when there is no file.
std::optional<std::string> read_config_text(const std::filesystem::path& path) {
    const std::string shown = path.string();
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    if (ec) throw ConfigError(shown + ": cannot be read (" + ec.message() + ")");
    if (std::filesystem::is_directory(status)) throw ConfigError(shown + ": cannot be read (it is a directory)");

    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw ConfigError(shown + ": cannot be read (" + std::generic_category().message(errno) + ")");
    }
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) throw ConfigError(shown + ": cannot be read (a read error)");
    return text;
}

// The reader's reason alone, without the file and line.
ConfigError reason_alone(const std::string& reason) { return ConfigError(reason); }

}  // namespace

Config read_config(const std::filesystem::path& path) {
    const auto text = read_config_text(path);
    return text ? parse_config(*text, path.string()) : Config{};
}

int read_port(std::string_view value) { return port_number(trim(value), reason_alone); }

std::vector<std::string> read_origins(std::string_view value) { return origin_list(trim(value), reason_alone); }

void save_config(const Config& config, const std::filesystem::path& path) {
    const std::string shown = path.string();
    const std::string text = edit_config_text(read_config_text(path).value_or(""), config, shown);
    // The API key is a secret: a file that holds one is its owner's alone, and so is a file its
    // owner kept to themselves.
    std::error_code ec;
    const auto permissions = std::filesystem::status(path, ec).permissions();
    const bool private_before = !ec && permissions != std::filesystem::perms::unknown &&
                                (permissions & (std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read)) == std::filesystem::perms::none;
    try {
        replace_file_whole(path, text, config.api_key.has_value() || private_before);
    } catch (const ReplaceFileError& e) {
        throw ConfigError(shown + ": cannot be saved (" + e.what() + ")");
    }
}

namespace {

// One setting as the file spells it: its section, its key, and its value (none: no line).
struct Setting {
    const char* section;
    const char* key;
    std::optional<std::string> value;
};

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

std::vector<Setting> settings_of(const Config& config) {
    return {
        {"livesplit", "enabled", std::string(config.livesplit_enabled ? "1" : "0")},
        {"livesplit_one", "enabled", std::string(config.livesplit_one_enabled ? "1" : "0")},
        {"livesplit_one", "port", std::to_string(config.livesplit_one_port)},
        {"livesplit_one", "origins", joined(config.livesplit_one_origins)},
        {"vantor", "api_url", config.api_url},
        {"vantor", "api_key", config.api_key},
        {"debug", "screenshot_hotkey", config.screenshot_hotkey},
        {"debug", "screenshot_dir", config.screenshot_dir},
        {"capture", "replay_image", config.replay_image},
        {"capture", "method", std::string(config.capture_method == CaptureMethod::wgc ? "wgc" : "printwindow")},
    };
}

// One line of a settings file as parse_config reads it.
struct Line {
    std::size_t begin = 0;     // in the text, past a byte order mark on the first line
    std::size_t end = 0;       // before its "\n" (a "\r" before it stays part of the line)
    std::string_view section;  // the section it is in (a header: its own)
    bool header = false;
    std::string_view key;         // empty: not a key line
    std::size_t value_begin = 0;  // the value's place in the text (key lines)
    std::size_t value_end = 0;
};

std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> lines;
    std::string_view section;
    for (std::size_t next = 0; next < text.size();) {
        Line line;
        line.end = std::min(text.find('\n', next), text.size());
        line.begin = next;
        if (next == 0 && text.starts_with(UTF8_BOM)) line.begin = UTF8_BOM.size();
        next = line.end + 1;
        const std::string_view raw = text.substr(line.begin, line.end - line.begin);
        const std::string_view trimmed = trim(raw);
        if (!trimmed.empty() && trimmed.front() == '[') {
            const std::size_t close = 1 + end_of(trimmed.substr(1), "]");
            section = trimmed.substr(1, close - 1);
            line.header = true;
        } else if (!trimmed.empty() && trimmed.front() != '#' && trimmed.front() != ';') {
            const std::size_t offset = line.begin + static_cast<std::size_t>(trimmed.data() - raw.data());
            const std::size_t separator = end_of(trimmed, "=:");
            line.key = trim(trimmed.substr(0, separator));
            std::string_view value = trimmed.substr(separator + 1);
            const std::size_t after_separator = offset + separator + 1;
            const std::string_view kept = value.substr(0, end_of(value, ""));
            std::size_t first = 0;
            while (first < kept.size() && is_space(kept[first])) ++first;
            std::size_t last = kept.size();
            while (last > first && is_space(kept[last - 1])) --last;
            line.value_begin = after_separator + first;
            line.value_end = after_separator + last;
        }
        line.section = section;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::optional<std::string> unwritable_value(std::string_view value) {
    if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
        return "holds a line break or a NUL byte";
    }
    if (!value.empty() && (is_space(value.front()) || is_space(value.back()))) {
        return "begins or ends with white space";
    }
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == ';' && is_space(value[i - 1]))
            return "has a \";\" after white space, which would start a comment";
    }
    return std::nullopt;
}

std::string edit_config_text(std::string_view text, const Config& config, const std::string& shown) {
    const Config current = parse_config(text, shown);
    const auto refuse = [&](const Setting& setting, const std::string& why) {
        return ConfigError(shown + ": the setting [" + setting.section + "] " + setting.key +
                           " cannot be written: it " + why);
    };
    const std::vector<Setting> wanted = settings_of(config);
    const std::vector<Setting> now = settings_of(current);
    const std::size_t first_newline = text.find('\n');
    const std::string eol =
        first_newline != std::string_view::npos && first_newline > 0 && text[first_newline - 1] == '\r' ? "\r\n" : "\n";
    const std::vector<Line> lines = lines_of(text);
    // Whether the next line after `at` that is not empty or a comment is indented: after a key it
    // would read as that key's continuation, so a key is not added right before it (its section
    // gets a block of its own at the end instead).
    const auto indented_line_follows = [&](std::size_t at) {
        for (++at; at < lines.size(); ++at) {
            const std::string_view raw = text.substr(lines[at].begin, lines[at].end - lines[at].begin);
            const std::string_view trimmed = trim(raw);
            if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;
            return is_space(raw.front());
        }
        return false;
    };

    // What becomes of each line, what goes after it, and the sections to add at the end.
    std::vector<std::optional<std::string>> replaced(lines.size());
    std::vector<bool> dropped(lines.size(), false);
    std::vector<std::string> inserted_after(lines.size());
    std::vector<std::pair<std::string, std::string>> added;  // a section, its lines
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const Setting& setting = wanted[i];
        if (setting.value == now[i].value) continue;
        if (setting.value) {
            if (const auto why = unwritable_value(*setting.value)) throw refuse(setting, *why);
        }
        if (std::string_view(setting.key) == "port" &&
            (config.livesplit_one_port < 1 || config.livesplit_one_port > 65535)) {
            throw refuse(setting, "is not a port from 1 to 65535");
        }
        if (std::string_view(setting.key) == "origins") {
            for (const std::string& origin : config.livesplit_one_origins) {
                if (origin != ANY_ORIGIN && browser_origin(origin) != origin) {
                    throw refuse(setting,
                                 "has an origin that is not written as scheme://host or scheme://host:port, nor *");
                }
            }
        }
        std::optional<std::size_t> last_key;
        std::optional<std::size_t> section_end;  // the section's last key line, or its last header
        for (std::size_t at = 0; at < lines.size(); ++at) {
            const Line& line = lines[at];
            if (line.section != setting.section) continue;
            if (line.header || !line.key.empty()) section_end = at;
            if (line.key.empty() || !same_key(line.key, setting.key)) continue;
            // A setting without a value loses every line: an earlier one would win otherwise.
            if (!setting.value) dropped[at] = true;
            last_key = at;
        }
        if (!setting.value) continue;
        const std::string& value = *setting.value;
        if (last_key) {
            const Line& line = lines[*last_key];
            std::string edited(text.substr(line.begin, line.end - line.begin));
            std::size_t begin = line.value_begin - line.begin;
            const std::size_t end = line.value_end - line.begin;
            // A value that begins with ";" follows its separator directly, or it reads as a comment.
            if (value.starts_with(';')) {
                while (begin > 0 && is_space(edited[begin - 1])) --begin;
            }
            // An inline comment right after an empty value keeps white space before its ";".
            const bool comment_follows = end < edited.size() && edited[end] == ';';
            edited.replace(begin, end - begin, comment_follows ? value + " " : value);
            replaced[*last_key] = std::move(edited);
            continue;
        }
        std::string line = setting.key;
        line += value.starts_with(';') ? " =" : " = ";
        line += value;
        line += eol;
        if (section_end && !indented_line_follows(*section_end)) {
            inserted_after[*section_end] += line;
        } else if (const auto section = std::find_if(added.begin(), added.end(),
                                                     [&](const auto& entry) { return entry.first == setting.section; });
                   section != added.end()) {
            section->second += line;
        } else {
            added.emplace_back(setting.section, line);
        }
    }

    std::string out;
    if (text.starts_with(UTF8_BOM)) out += UTF8_BOM;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const Line& line = lines[at];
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

}  // namespace vantor

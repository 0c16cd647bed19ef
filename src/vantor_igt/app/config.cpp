#include "vantor_igt/app/config.h"

#include "vantor_igt/timer/web_origin.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

Config read_config(const std::filesystem::path& path) {
    const std::string shown = path.string();
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return Config{};
    if (ec) throw ConfigError(shown + ": cannot be read (" + ec.message() + ")");
    if (std::filesystem::is_directory(status)) throw ConfigError(shown + ": cannot be read (it is a directory)");

    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw ConfigError(shown + ": cannot be read (" + std::generic_category().message(errno) + ")");
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) throw ConfigError(shown + ": cannot be read (a read error)");
    return parse_config(text, shown);
}

}  // namespace vantor

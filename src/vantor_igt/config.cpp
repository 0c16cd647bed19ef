#include "vantor_igt/config.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace vantor {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

bool same_key(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The file's text handed to inih line by line. Reading it ourselves lets us report a file that
// cannot be read, refuse lines too long for inih's line buffer (it would cut them silently),
// and recognise the indented lines that inih takes as continuations.
struct Parse {
    std::string_view text;
    std::size_t next = 0;
    int line = 0;
    bool indented = false;           // the current line begins with white space
    bool key_since_section = false;  // inih continues a value only after a key in the section
    int error_line = 0;
    std::string error;
    Config config;

    int fail(std::string reason) {
        if (error_line == 0) {
            error_line = line;
            error = std::move(reason);
        }
        return 0;
    }
};

char* read_line(char* buffer, int size, void* stream) {
    auto& p = *static_cast<Parse*>(stream);
    if (p.next >= p.text.size() || p.error_line != 0) return nullptr;
    const std::size_t end = std::min(p.text.find('\n', p.next), p.text.size());
    std::string_view line = p.text.substr(p.next, end - p.next);
    p.next = end + 1;
    ++p.line;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t room = static_cast<std::size_t>(size) - 2;  // the line feed and the NUL
    if (line.size() > room) {
        p.fail("is longer than " + std::to_string(room) + " characters");
        return nullptr;
    }
    std::memcpy(buffer, line.data(), line.size());
    buffer[line.size()] = '\n';
    buffer[line.size() + 1] = '\0';

    if (p.line == 1 && line.substr(0, UTF8_BOM.size()) == UTF8_BOM) line.remove_prefix(UTF8_BOM.size());
    p.indented = !line.empty() && is_blank(line.front());
    const auto first = std::find_if_not(line.begin(), line.end(), is_blank);
    const bool continuation = p.indented && p.key_since_section;
    if (first != line.end() && *first == '[' && !continuation) p.key_since_section = false;
    return buffer;
}

int on_value(void* user, const char* section, const char* name, const char* value) {
    auto& p = *static_cast<Parse*>(user);
    if (p.indented && p.key_since_section) {
        return p.fail("is indented, which would continue the value of the key above it; "
                      "start every key at the beginning of its line");
    }
    p.key_since_section = true;
    if (*section == '\0') return p.fail("has a key outside any [section]");
    if (*name == '\0') return p.fail("has no key name before its = or :");

    const std::string_view s = section;
    Config& c = p.config;
    if (s == "livesplit" && same_key(name, "enabled")) c.livesplit_enabled = std::string_view(value) == "1";
    else if (s == "vantor" && same_key(name, "api_url")) c.api_url = value;
    else if (s == "vantor" && same_key(name, "api_key")) c.api_key = value;
    else if (s == "debug" && same_key(name, "screenshot_hotkey")) c.screenshot_hotkey = value;
    else if (s == "debug" && same_key(name, "screenshot_dir")) c.screenshot_dir = value;
    return 1;
}

}  // namespace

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

    Parse parse;
    parse.text = text;
    const int result = ini_parse_stream(read_line, &parse, on_value, &parse);
    // inih reports the first bad line; ours may have come first or stopped the reading.
    const int bad_line = (result > 0 && (parse.error_line == 0 || result < parse.error_line)) ? result : parse.error_line;
    if (bad_line != 0) {
        const std::string reason =
            bad_line == parse.error_line ? parse.error : "is not a [section], a key = value line or a comment";
        throw ConfigError(shown + ": line " + std::to_string(bad_line) + " " + reason);
    }
    if (result < 0) throw ConfigError(shown + ": cannot be read (out of memory)");
    return parse.config;
}

}  // namespace vantor

/*
 * Splits INI text into one record per line in a single pass, carrying the current section forward.
 * scan_ini sorts lines by their first character after trimming, then cuts them with end_of, which
 * finds separators and inline comments alike. Sections, keys and values are views into the
 * caller's text, so that text must outlive the records.
 */
#include "vantor_igt/config/ini_lines.h"

#include <algorithm>
#include <cctype>

namespace vantor {

namespace {

// The result points into the same buffer, even when empty; scan_ini subtracts data() pointers and
// relies on that.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_ini_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ini_space(text.back())) text.remove_suffix(1);
    return text;
}

// Where `text` ends at the first of `stops` or at an inline comment: a ";" that follows white
// space, so that "a;b" stays a value while "a ;b" is the value "a".
std::size_t end_of(std::string_view text, std::string_view stops) {
    // False at the start, so a leading ";" is no comment: "k=;x" has the value ";x", while "k= ;x"
    // has an empty one.
    bool after_space = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (stops.find(text[i]) != std::string_view::npos || (after_space && text[i] == ';')) return i;
        after_space = is_ini_space(text[i]);
    }
    return text.size();
}

}  // namespace

bool is_ini_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The four-iterator std::equal also compares lengths; the casts keep negative char values away
// from std::tolower, where they are undefined.
bool same_ini_key(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::vector<IniLine> scan_ini(std::string_view text) {
    std::vector<IniLine> lines;
    std::string_view section;
    int number = 0;
    for (std::size_t next = 0; next < text.size();) {
        IniLine line;
        line.number = ++number;
        line.end = std::min(text.find('\n', next), text.size());
        line.begin = next == 0 && text.starts_with(UTF8_BOM) ? UTF8_BOM.size() : next;
        // After a final "\n" this equals text.size(), so no extra empty line is recorded.
        next = line.end + 1;
        const std::string_view raw = text.substr(line.begin, line.end - line.begin);
        const std::string_view trimmed = trim(raw);
        line.indented = !raw.empty() && is_ini_space(raw.front());
        if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') {
            line.kind = IniLine::Kind::blank;
        } else if (trimmed.front() == '[') {
            // The 1 counts the skipped "[": "[ab]" gives close 3 and the section "ab", which is
            // not trimmed.
            const std::size_t close = 1 + end_of(trimmed.substr(1), "]");
            if (close == trimmed.size() || trimmed[close] != ']') {
                line.kind = IniLine::Kind::malformed;
            } else {
                line.kind = IniLine::Kind::header;
                section = trimmed.substr(1, close - 1);
            }
        } else {
            const std::size_t separator = end_of(trimmed, "=:");
            // A comment that starts before any separator leaves no key: "a ;b=c" stops at the ";".
            if (separator == trimmed.size() || trimmed[separator] == ';') {
                line.kind = IniLine::Kind::malformed;
            } else {
                line.kind = IniLine::Kind::key;
                line.key = trim(trimmed.substr(0, separator));
                const std::string_view after = trimmed.substr(separator + 1);
                const std::string_view kept = after.substr(0, end_of(after, ""));
                line.value = trim(kept);
                // For "k = v" at offset 0, separator is 2, after_begin 3 and value_begin 4.
                const std::size_t after_begin = line.begin + std::size_t(trimmed.data() - raw.data()) + separator + 1;
                line.value_begin = after_begin + std::size_t(line.value.data() - kept.data());
                if (line.value.empty()) {
                    // An empty value stands where white space after the separator ends.
                    std::size_t first = 0;
                    while (first < kept.size() && is_ini_space(kept[first])) ++first;
                    line.value_begin = after_begin + first;
                }
                line.value_end = line.value_begin + line.value.size();
            }
        }
        // Set after the branches, so a header carries its own name; a malformed one leaves the
        // previous section in force.
        line.section = section;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace vantor

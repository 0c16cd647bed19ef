// The lines of an INI file as the settings files have them: the one scanner the reader and the
// in-place writer share, so that both see the same sections, keys and values.
//
// Section names are matched exactly, key names in any case; "key = value" and "key: value" read
// the same (the first "=" or ":" separates); whole lines starting with "#" or ";" are comments,
// and so is the rest of a line from a ";" that follows white space ("a;b" stays a value);
// values lose the white space around them; a byte order mark may begin the file; lines end at
// "\n" (a "\r" before it is white space).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vantor {

struct IniLine {
    enum class Kind {
        blank,      // empty, white space or a comment
        header,     // [section]
        key,        // key = value
        malformed,  // none of those
    };
    Kind kind = Kind::blank;
    int number = 0;               // from 1
    std::size_t begin = 0;        // in the text, past a byte order mark on the first line
    std::size_t end = 0;          // before its "\n"
    bool indented = false;        // it begins with white space
    std::string_view section;     // the section it is in (a header: its own)
    std::string_view key;         // key lines: the name, trimmed
    std::string_view value;       // key lines: the value, trimmed, without an inline comment
    std::size_t value_begin = 0;  // key lines: the value's place in the text
    std::size_t value_end = 0;
};

inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// Every line of `text`, in order.
std::vector<IniLine> scan_ini(std::string_view text);

// Whether two key names are the same, in any case.
bool same_ini_key(std::string_view a, std::string_view b);

// White space as the C locale has it.
bool is_ini_space(char c);

}  // namespace vantor

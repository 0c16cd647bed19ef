#include "vantor_igt/hotkey/hotkey_listener.h"

#include "vantor_core/log.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace vantor {

namespace {

struct NamedKey {
    const char* name;
    std::initializer_list<KeyCode> codes;
};

// Keys by name, with their Windows virtual-key codes. Letters, digits and F-keys are made by
// find_key; docs/hotkeys.md lists all of them.
const NamedKey NAMED_KEYS[] = {
    {"ctrl", {0x11, 0xA2, 0xA3}},
    {"control", {0x11, 0xA2, 0xA3}},
    {"left_ctrl", {0xA2}},
    {"right_ctrl", {0xA3}},
    {"shift", {0x10, 0xA0, 0xA1}},
    {"left_shift", {0xA0}},
    {"right_shift", {0xA1}},
    {"alt", {0x12, 0xA4, 0xA5}},
    {"left_alt", {0xA4}},
    {"right_alt", {0xA5}},
    {"win", {0x5B, 0x5C}},
    {"windows", {0x5B, 0x5C}},
    {"left_win", {0x5B}},
    {"right_win", {0x5C}},
    {"menu", {0x5D}},
    {"space", {0x20}},
    {"enter", {0x0D}},
    {"return", {0x0D}},
    {"tab", {0x09}},
    {"escape", {0x1B}},
    {"esc", {0x1B}},
    {"backspace", {0x08}},
    {"insert", {0x2D}},
    {"delete", {0x2E}},
    {"home", {0x24}},
    {"end", {0x23}},
    {"page_up", {0x21}},
    {"page_down", {0x22}},
    {"up", {0x26}},
    {"down", {0x28}},
    {"left", {0x25}},
    {"right", {0x27}},
    {"print_screen", {0x2C}},
    {"scroll_lock", {0x91}},
    {"pause", {0x13}},
    {"caps_lock", {0x14}},
    {"num_lock", {0x90}},
    {"multiply", {0x6A}},
    {"add", {0x6B}},
    {"subtract", {0x6D}},
    {"decimal", {0x6E}},
    {"divide", {0x6F}},
    {"plus", {0xBB}},
    {"comma", {0xBC}},
    {"minus", {0xBD}},
    {"period", {0xBE}},
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The number after `prefix` in `name` when it lies in [first, last], else -1.
int numbered(std::string_view name, std::string_view prefix, int first, int last) {
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 2 || name.substr(0, prefix.size()) != prefix)
        return -1;
    int n = 0;
    for (const char c : name.substr(prefix.size())) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        n = n * 10 + (c - '0');
    }
    if (name[prefix.size()] == '0' && name.size() > prefix.size() + 1) return -1;  // "f01"
    return n >= first && n <= last ? n : -1;
}

std::string join(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : " ") + names[i];
    return text;
}

void run_action(const HotkeyAction& action) {
    if (!action) return;
    // The listener's thread must outlive a failed action, and the user must hear of it.
    try {
        action();
    } catch (const std::exception& e) {
        log_line(std::string("Hot-key action failed: ") + e.what());
    } catch (...) {
        log_line("Hot-key action failed");
    }
}

}  // namespace

std::optional<HotkeyKey> find_key(std::string_view name) {
    const std::string key = lower(name);
    if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z')
        return HotkeyKey{key, {static_cast<KeyCode>('A' + (key[0] - 'a'))}};
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return HotkeyKey{key, {static_cast<KeyCode>(key[0])}};
    if (const int f = numbered(key, "f", 1, 24); f > 0) return HotkeyKey{key, {static_cast<KeyCode>(0x70 + f - 1)}};
    if (const int d = numbered(key, "numpad", 0, 9); d >= 0) return HotkeyKey{key, {static_cast<KeyCode>(0x60 + d)}};
    for (const NamedKey& named : NAMED_KEYS) {
        if (key == named.name) return HotkeyKey{key, std::vector<KeyCode>(named.codes)};
    }
    return std::nullopt;
}

std::vector<std::string> split_key_names(std::string_view text) {
    std::vector<std::string> names;
    for (std::size_t start = 0;;) {
        const std::size_t space = text.find(' ', start);
        names.emplace_back(text.substr(start, space - start));
        if (space == std::string_view::npos) return names;
        start = space + 1;
    }
}

std::vector<HotkeyKey> parse_key_list(const std::vector<std::string>& names) {
    if (names.empty()) throw UnknownKeyName("A hot-key without any key name");
    std::vector<HotkeyKey> keys;
    for (const auto& name : names) {
        auto key = find_key(name);
        if (!key) {
            throw UnknownKeyName((name.empty() ? std::string("Empty key name (two spaces in a row)")
                                               : "Unknown key name \"" + name + "\"") +
                                 " in hot-key \"" + join(names) + "\"");
        }
        keys.push_back(std::move(*key));
    }
    return keys;
}


bool HotkeyBindings::add(const HotkeyBinding& binding) {
    try {
        entries_.push_back(Entry{parse_key_list(binding.keys), binding.first, binding.second});
        return true;
    } catch (const UnknownKeyName& e) {
        log_line(std::string(e.what()) + "; the hot-key is not registered (key names: docs/hotkeys.md)");
        return false;
    }
}

bool HotkeyBindings::held(const HotkeyKey& key) const {
    return std::any_of(key.codes.begin(), key.codes.end(), [&](KeyCode code) { return down_[code]; });
}

void HotkeyBindings::key_event(KeyCode code, bool down) {
    // A repeat while held, or the release of a key that went down before we listened.
    if (down_[code] == down) return;
    down_[code] = down;
    for (Entry& entry : entries_) {
        const bool complete =
            std::all_of(entry.keys.begin(), entry.keys.end(), [&](const HotkeyKey& key) { return held(key); });
        if (complete == entry.complete) continue;
        entry.complete = complete;
        run_action(complete ? entry.first : entry.second);
    }
}

}  // namespace vantor

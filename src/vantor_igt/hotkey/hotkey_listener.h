// Global hot-keys: key names, the rule that turns key presses and releases into actions, and
// the platform's listener that feeds it. Only Windows has a listener.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// A Windows virtual-key code. The names mean the same codes on every platform.
using KeyCode = std::uint8_t;

// One key of a combination, as named: held while any of its codes is down ("ctrl" is either
// control key, "left_ctrl" only the left one).
struct HotkeyKey {
    std::string name;
    std::vector<KeyCode> codes;
};

// The key that a name means (letters in any case), or none. The names are listed in
// docs/hotkeys.md.
std::optional<HotkeyKey> find_key(std::string_view name);

// A hot-key text split at every single space, in order: two spaces in a row give an empty
// name between them, which is no key's name.
std::vector<std::string> split_key_names(std::string_view text);

// A name that is no key's name. Its message is one line that names it.
class UnknownKeyName : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The keys of a combination given as a list of names. Throws UnknownKeyName for the first
// name that is not understood, or for an empty list.
std::vector<HotkeyKey> parse_key_list(const std::vector<std::string>& names);

using HotkeyAction = std::function<void()>;

struct HotkeyBinding {
    std::vector<std::string> keys;  // key names, as the user wrote them
    HotkeyAction first;             // may be empty
    HotkeyAction second;            // may be empty
};

// Which key transition calls which action. A combination is complete while every one of its
// keys is held, in whatever order they went down, other keys held or not. The first action
// runs when the combination becomes complete (the press of its last missing key); the second
// when a complete combination is broken (the release of any of its keys), so once per press
// of the whole combination. A key held down repeats "down" without going up: no transition.
class HotkeyBindings {
public:
    // Adds a binding. A key name that is not understood writes one line and adds nothing;
    // returns whether the binding was added.
    bool add(const HotkeyBinding& binding);
    bool empty() const { return entries_.empty(); }
    // One key event from the platform. An action that throws writes its message as one line;
    // the other bindings and later events go on.
    void key_event(KeyCode code, bool down);

private:
    struct Entry {
        std::vector<HotkeyKey> keys;
        HotkeyAction first;
        HotkeyAction second;
        bool complete = false;
    };
    bool held(const HotkeyKey& key) const;

    std::vector<Entry> entries_;
    std::array<bool, 256> down_{};
};

// The platform's global hot-key listener. Register bindings before `start`; the actions run on
// the listener's own thread. `stop` ends it and waits; it may be called without `start`, and
// more than once.
class HotkeyListener {
public:
    virtual ~HotkeyListener() = default;
    virtual void register_bindings(const std::vector<HotkeyBinding>& bindings) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// The listener of this platform: a low-level keyboard hook on Windows; none elsewhere, where
// the program has no global hot-keys.
std::unique_ptr<HotkeyListener> make_hotkey_listener();

}  // namespace vantor

// Key names and the binding rule, driven by scripted key events (the same events that the
// Windows keyboard hook delivers).
#include "support/log_capture.h"
#include "vantor_igt/hotkey/hotkey_listener.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantor {
namespace {


constexpr KeyCode LCTRL = 0xA2, RCTRL = 0xA3, LSHIFT = 0xA0, F12 = 0x7B, A = 0x41;

TEST(HotkeyKeyNames, NamesMeanWindowsKeyCodesInAnyCase) {
    const std::pair<const char*, std::vector<KeyCode>> known[] = {
        {"a", {0x41}},
        {"Z", {0x5A}},
        {"0", {0x30}},
        {"9", {0x39}},
        {"f1", {0x70}},
        {"F12", {0x7B}},
        {"f24", {0x87}},
        {"numpad0", {0x60}},
        {"NumPad9", {0x69}},
        {"ctrl", {0x11, 0xA2, 0xA3}},
        {"LEFT_CTRL", {0xA2}},
        {"right_alt", {0xA5}},
        {"shift", {0x10, 0xA0, 0xA1}},
        {"win", {0x5B, 0x5C}},
        {"print_screen", {0x2C}},
        {"space", {0x20}},
        {"esc", {0x1B}},
        {"page_down", {0x22}},
        {"plus", {0xBB}},
        {"period", {0xBE}},
    };
    for (const auto& [name, codes] : known) {
        const auto key = find_key(name);
        ASSERT_TRUE(key) << name;
        EXPECT_EQ(key->codes, codes) << name;
    }
    for (const char* name :
         {"", "f0", "f25", "f01", "numpad10", "ctl", "ctrl+f12", "aa", " a", "a ", "left ctrl", "\xC3\xA9", "-1"}) {
        EXPECT_FALSE(find_key(name)) << '"' << name << '"';
    }
}

TEST(HotkeyKeyNames, SplitAtEverySingleSpace) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"ctrl shift f12", {"ctrl", "shift", "f12"}},
        {"f12", {"f12"}},
        {"ctrl  f12", {"ctrl", "", "f12"}},
        {" f12", {"", "f12"}},
        {"f12 ", {"f12", ""}},
        {"", {""}},
    };
    for (const auto& [text, names] : cases) EXPECT_EQ(split_key_names(text), names) << '"' << text << '"';
}

TEST(HotkeyKeyNames, AnUnknownNameIsOneLineNamingIt) {
    const std::pair<const char*, std::string> cases[] = {
        {"ctrl foo", "Unknown key name \"foo\" in hot-key \"ctrl foo\""},
        {"ctrl  f12", "Empty key name (two spaces in a row) in hot-key \"ctrl  f12\""},
        {"", "Empty key name (two spaces in a row) in hot-key \"\""},
    };
    for (const auto& [text, message] : cases) {
        try {
            parse_key_list(split_key_names(text));
            ADD_FAILURE() << "accepted \"" << text << '"';
        } catch (const UnknownKeyName& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    EXPECT_THROW(parse_key_list({}), UnknownKeyName);
    const auto keys = parse_key_list(split_key_names("Ctrl F12"));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].codes, std::vector<KeyCode>{F12});
}

// A binding whose actions write "F" (first) and "S" (second) into `calls`.
struct Recorder {
    std::string calls;
    HotkeyBinding binding(const std::string& keys) {
        return {split_key_names(keys), [this] { calls += 'F'; }, [this] { calls += 'S'; }};
    }
};

TEST(HotkeyBindings, FirstWhenTheCombinationIsCompleteSecondWhenItBreaks) {
    struct Event {
        KeyCode code;
        bool down;
    };
    struct Case {
        const char* what;
        const char* keys;
        std::vector<Event> events;
        const char* calls;
    };
    const Case cases[] = {
        {"press and release", "ctrl f12", {{LCTRL, true}, {F12, true}, {F12, false}, {LCTRL, false}}, "FS"},
        {"any order", "ctrl f12", {{F12, true}, {LCTRL, true}, {LCTRL, false}, {F12, false}}, "FS"},
        {"auto-repeat is no press",
         "ctrl f12",
         {{LCTRL, true}, {F12, true}, {F12, true}, {F12, true}, {LCTRL, true}, {F12, false}},
         "FS"},
        {"either control key", "ctrl f12", {{RCTRL, true}, {F12, true}, {F12, false}}, "FS"},
        {"only the named side", "left_ctrl f12", {{RCTRL, true}, {F12, true}, {F12, false}}, ""},
        {"one control key of two released",
         "ctrl f12",
         {{LCTRL, true}, {RCTRL, true}, {F12, true}, {LCTRL, false}, {RCTRL, false}},
         "FS"},
        {"part of the combination", "ctrl f12", {{F12, true}, {F12, false}, {LCTRL, true}, {LCTRL, false}}, ""},
        {"release never pressed", "ctrl f12", {{F12, false}, {LCTRL, false}}, ""},
        {"other keys held too",
         "ctrl f12",
         {{LSHIFT, true}, {LCTRL, true}, {A, true}, {F12, true}, {F12, false}},
         "FS"},
        {"pressed twice", "ctrl f12", {{LCTRL, true}, {F12, true}, {F12, false}, {F12, true}, {F12, false}}, "FSFS"},
        {"completed again by the other key",
         "ctrl f12",
         {{LCTRL, true}, {F12, true}, {LCTRL, false}, {LCTRL, true}},
         "FSF"},
        {"one key", "f12", {{F12, true}, {F12, true}, {F12, false}}, "FS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder recorder;
        HotkeyBindings bindings;
        ASSERT_TRUE(bindings.add(recorder.binding(c.keys)));
        for (const Event& e : c.events) bindings.key_event(e.code, e.down);
        EXPECT_EQ(recorder.calls, c.calls);
    }
}

TEST(HotkeyBindings, AnUnknownNameWritesOneLineAndTheRestGoesOn) {
    Recorder good, bad;
    HotkeyBindings bindings;
    testing::LogCapture log_capture;
    EXPECT_FALSE(bindings.add(bad.binding("ctrl  f12")));
    EXPECT_TRUE(bindings.add(good.binding("f12")));
    EXPECT_EQ(log_capture.text(),
              "Empty key name (two spaces in a row) in hot-key \"ctrl  f12\"; the hot-key is not registered "
              "(key names: docs/hotkeys.md)\n");
    bindings.key_event(LCTRL, true);
    bindings.key_event(F12, true);
    bindings.key_event(F12, false);
    EXPECT_EQ(good.calls, "FS");
    EXPECT_EQ(bad.calls, "");

    HotkeyBindings none;
    testing::LogCapture log_capture2;
    EXPECT_FALSE(none.add(good.binding("ctrl foo")));
    EXPECT_EQ(log_capture2.text(),
              "Unknown key name \"foo\" in hot-key \"ctrl foo\"; the hot-key is not registered "
              "(key names: docs/hotkeys.md)\n");
    EXPECT_TRUE(none.empty());
}

TEST(HotkeyBindings, AFailingActionWritesItsMessageAndLaterPressesStillWork) {
    int saved = 0;
    HotkeyBindings bindings;
    // As the shell registers it: no first action, the screenshot as the second.
    bindings.add({{"f12"}, nullptr, [&] {
                      if (++saved == 1) throw std::runtime_error("could not write screenshots/1.png");
                  }});
    testing::LogCapture log_capture3;
    for (int i = 0; i < 2; ++i) {
        bindings.key_event(F12, true);
        bindings.key_event(F12, false);
    }
    EXPECT_EQ(log_capture3.text(), "Hot-key action failed: could not write screenshots/1.png\n");
    EXPECT_EQ(saved, 2);
}

}  // namespace
}  // namespace vantor

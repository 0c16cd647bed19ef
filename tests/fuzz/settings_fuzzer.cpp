// vantor.ini: parse_settings with the program's settings, which read_config calls on the file's bytes. A file that
// parses, written back in canonical form, parses to the same settings, and that form is its own canonical form; a
// refused file gives one line that names it.
#include "fuzz/harness.h"
#include "support/settings_text.h"
#include "vantor_igt/capture/capture_settings.h"
#include "vantor_igt/config/setting_rules.h"
#include "vantor_igt/hotkey/screenshot_settings.h"
#include "vantor_igt/items/item_settings.h"
#include "vantor_igt/settings/program_settings.h"
#include "vantor_igt/timer/link_settings.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::fuzz {

namespace {

const std::string SHOWN = "vantor.ini";

Settings parse_canonical(const std::string& text) {
    try {
        return parse_settings(text, program_settings(), SHOWN);
    } catch (const ConfigError& e) {
        fail(std::string("the canonical text is refused: ") + e.what());
    }
}

// The same text with Windows line ends and a byte order mark, as Notepad saves it.
std::string as_notepad_saves(const std::string& text) {
    std::string out = "\xEF\xBB\xBF";
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

void write_seeds(const std::filesystem::path& dir) {
    Settings every;
    every.set(LIVESPLIT_ENABLED, false);
    every.set(LIVESPLIT_ONE_ENABLED, true);
    every.set(LIVESPLIT_ONE_PORT, 17000);
    every.set(LIVESPLIT_ONE_ALLOWED_ORIGINS,
              std::vector<std::string>{"http://localhost:8080", "tauri://localhost", "http://[::1]:8080"});
    every.set(API_URL, std::string("https://items.test:8443"));
    every.set(API_KEY, std::optional<std::string>("k-0123456789abcdef"));
    every.set(SCREENSHOT_HOTKEY, std::optional<std::string>("ctrl shift s"));
    every.set(SCREENSHOT_DIR, std::string("my shots/"));
    every.set(REPLAY_IMAGE, std::string("frames/open panel.png"));
    Settings empty_values;
    empty_values.set(API_URL, std::string(""));
    empty_values.set(API_KEY, std::optional<std::string>(""));
    empty_values.set(SCREENSHOT_HOTKEY, std::optional<std::string>(""));
    Settings awkward;
    awkward.set(API_KEY, std::optional<std::string>("a;b=c:d #e"));
    awkward.set(SCREENSHOT_DIR, std::string("[not a section]"));

    write_file(dir / "defaults.ini", testing::settings_text(Settings{}));
    write_file(dir / "every-key.ini", testing::settings_text(every));
    write_file(dir / "empty-values.ini", testing::settings_text(empty_values));
    write_file(dir / "awkward-values.ini", testing::settings_text(awkward));
    write_file(dir / "notepad.ini", as_notepad_saves(testing::settings_text(every)));
    // What people write by hand: comments, ":" for "=", key names in other cases, other sections.
    write_file(dir / "by-hand.ini",
               "# Vantor\n[vantor]\nAPI_KEY: k1 ; mine\n\n; off for now\n[livesplit]\n  enabled=0\n"
               "[other]\nport = 1\n[livesplit_one]\nPort : 16836\nOrigins = HTTP://127.1:080/  *\n");
    // Refused: a continuation line.
    write_file(dir / "continued.ini", "[vantor]\napi_url = https://items.test\n  api_key = k\n");
}

}  // namespace vantor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Settings config;
    try {
        config = parse_settings(text, program_settings(), fuzz::SHOWN);
    } catch (const ConfigError& e) {
        fuzz::check_one_line(e.what(), fuzz::SHOWN + ": ");
        return 0;
    }
    const std::string canonical = testing::settings_text(config);
    const Settings again = fuzz::parse_canonical(canonical);
    // The texts are not shown: they may hold an API key. The input shows what happened.
    fuzz::check(again == config, "the canonical text reads as other settings");
    fuzz::check(testing::settings_text(again) == canonical, "the canonical text is written otherwise");

    // Saving from the Settings dialog: the same settings leave every byte as it was; other
    // settings, drawn from the input, read back as saved.
    fuzz::check(edit_settings_text(text, program_settings(), config, fuzz::SHOWN) == text,
                "saving unchanged settings changed the file");
    const std::size_t n = size;
    Settings changed = config;
    changed.set(LIVESPLIT_ENABLED, n % 2 == 0);
    changed.set(LIVESPLIT_ONE_ENABLED, n % 3 == 0);
    changed.set(LIVESPLIT_ONE_PORT, 1 + static_cast<int>((n * 7919) % 65535));
    if (n % 5 == 0) {
        std::vector<std::string> origins = changed.get(LIVESPLIT_ONE_ALLOWED_ORIGINS);
        origins.push_back("http://localhost:" + std::to_string(1024 + n % 60000));
        changed.set(LIVESPLIT_ONE_ALLOWED_ORIGINS, std::move(origins));
    }
    changed.set(API_KEY, n % 4 == 0 ? std::nullopt : std::optional<std::string>("k" + std::to_string(n)));
    changed.set(SCREENSHOT_HOTKEY,
                n % 7 == 0 ? std::nullopt : std::optional<std::string>(";f" + std::to_string(n % 12)));
    changed.set(CAPTURE_METHOD, n % 2 == 0 ? CaptureMethod::wgc : CaptureMethod::printwindow);
    // A line of the input as a value, when a file can hold it.
    const std::string_view first_line = text.substr(0, std::min(text.find('\n'), text.size()));
    if (!unwritable_value(first_line)) changed.set(SCREENSHOT_DIR, std::string(first_line));
    std::string saved;
    try {
        saved = edit_settings_text(text, program_settings(), changed, fuzz::SHOWN);
    } catch (const ConfigError& e) {
        fuzz::fail(std::string("a change a file can hold was refused: ") + e.what());
    }
    Settings read_back;
    try {
        read_back = parse_settings(saved, program_settings(), fuzz::SHOWN);
    } catch (const ConfigError& e) {
        fuzz::fail(std::string("the saved file is refused: ") + e.what());
    }
    fuzz::check(read_back == changed, "the saved file reads as other settings");
    return 0;
}

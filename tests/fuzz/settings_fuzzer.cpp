// vantor.ini: parse_config, which read_config calls on the file's bytes. A file that parses,
// written back in canonical form, parses to the same settings, and that form is its own
// canonical form; a refused file gives one line that names it.
#include "fuzz/harness.h"
#include "support/settings_text.h"
#include "vantor_igt/settings/config.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::fuzz {

namespace {

const std::string SHOWN = "vantor.ini";

Config parse_canonical(const std::string& text) {
    try {
        return parse_config(text, SHOWN);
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
    Config every;
    every.livesplit_enabled = false;
    every.livesplit_one_enabled = true;
    every.livesplit_one_port = 17000;
    every.livesplit_one_origins = {"http://localhost:8080", "tauri://localhost", "http://[::1]:8080"};
    every.api_url = "https://items.test:8443";
    every.api_key = "k-0123456789abcdef";
    every.screenshot_hotkey = "ctrl shift s";
    every.screenshot_dir = "my shots/";
    every.replay_image = "frames/open panel.png";
    Config empty_values;
    empty_values.api_url = "";
    empty_values.api_key = "";
    empty_values.screenshot_hotkey = "";
    Config awkward;
    awkward.api_key = "a;b=c:d #e";
    awkward.screenshot_dir = "[not a section]";

    write_file(dir / "defaults.ini", testing::settings_text(Config{}));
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
    Config config;
    try {
        config = parse_config(text, fuzz::SHOWN);
    } catch (const ConfigError& e) {
        fuzz::check_one_line(e.what(), fuzz::SHOWN + ": ");
        return 0;
    }
    const std::string canonical = testing::settings_text(config);
    const Config again = fuzz::parse_canonical(canonical);
    // The texts are not shown: they may hold an API key. The input shows what happened.
    fuzz::check(again == config, "the canonical text reads as other settings");
    fuzz::check(testing::settings_text(again) == canonical, "the canonical text is written otherwise");

    // Saving from the Settings dialog: the same settings leave every byte as it was; other
    // settings, drawn from the input, read back as saved.
    fuzz::check(edit_config_text(text, config, fuzz::SHOWN) == text, "saving unchanged settings changed the file");
    const std::size_t n = size;
    Config changed = config;
    changed.livesplit_enabled = n % 2 == 0;
    changed.livesplit_one_enabled = n % 3 == 0;
    changed.livesplit_one_port = 1 + static_cast<int>((n * 7919) % 65535);
    if (n % 5 == 0) changed.livesplit_one_origins.push_back("http://localhost:" + std::to_string(1024 + n % 60000));
    changed.api_key = n % 4 == 0 ? std::nullopt : std::optional<std::string>("k" + std::to_string(n));
    changed.screenshot_hotkey = n % 7 == 0 ? std::nullopt : std::optional<std::string>(";f" + std::to_string(n % 12));
    changed.capture_method = n % 2 == 0 ? CaptureMethod::wgc : CaptureMethod::printwindow;
    // A line of the input as a value, when a file can hold it.
    const std::string_view first_line = text.substr(0, std::min(text.find('\n'), text.size()));
    if (!unwritable_value(first_line)) changed.screenshot_dir = std::string(first_line);
    std::string saved;
    try {
        saved = edit_config_text(text, changed, fuzz::SHOWN);
    } catch (const ConfigError& e) {
        fuzz::fail(std::string("a change a file can hold was refused: ") + e.what());
    }
    Config read_back;
    try {
        read_back = parse_config(saved, fuzz::SHOWN);
    } catch (const ConfigError& e) {
        fuzz::fail(std::string("the saved file is refused: ") + e.what());
    }
    fuzz::check(read_back == changed, "the saved file reads as other settings");
    return 0;
}

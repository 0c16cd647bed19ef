// The settings file vantor.ini: read at start, written when the Settings dialog saves.
#pragma once

#include "vantor_igt/capture/window_capture.h"
#include "vantor_igt/items/item_service_client.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

inline constexpr const char* CONFIG_FILE_NAME = "vantor.ini";
inline constexpr const char* DEFAULT_SCREENSHOT_DIR = "screenshots/";

// Every setting, each at its default unless the file gives it. Values are the file's text
// with the white space around them removed, unchecked.
struct Config {
    // [livesplit] enabled: the timer link runs only when the value is exactly "1".
    bool livesplit_enabled = true;
    // [livesplit_one] enabled ("1" only) and port: the WebSocket server LiveSplit One connects
    // to, on 127.0.0.1.
    bool livesplit_one_enabled = false;
    int livesplit_one_port = 16836;
    // [livesplit_one] origins: web origins admitted beside LiveSplit One's own, separated by
    // white space in the file, each as browser_origin gives it (scheme://host[:port]), or "*"
    // for any. The last origins line wins, as for every key.
    std::vector<std::string> livesplit_one_origins;
    // [vantor] api_url and api_key. The key is a secret: never write it anywhere.
    std::string api_url = DEFAULT_API_URL;
    std::optional<std::string> api_key;
    // [debug] screenshot_hotkey (key names separated by single spaces) and screenshot_dir.
    std::optional<std::string> screenshot_hotkey;
    std::string screenshot_dir = DEFAULT_SCREENSHOT_DIR;
    // [capture] replay_image: the picture the replay frame source reads on every capture.
    std::string replay_image = DEFAULT_REPLAY_IMAGE;
    // [capture] method: "printwindow" or "wgc", in any case; any other value is an error.
    CaptureMethod capture_method = CaptureMethod::printwindow;

    friend bool operator==(const Config&, const Config&) = default;
};

// The environment variables the program reads, each once, at start, beside the settings file.
struct Environment {
    std::string frame_source;       // VANTOR_FRAME_SOURCE: "replay", the platform's own, or empty
    bool x11_shared_memory = true;  // VANTOR_X11_SHM: "0" turns MIT-SHM off
    std::string display;            // DISPLAY: the X display the X11 frame source reads
    bool has_display = false;       // DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set: a window can show
    bool trace_status = false;      // VANTOR_TRACE_STATUS: "1" also writes the window's texts to standard error
    std::string ca_file;            // SSL_CERT_FILE: certificates to trust instead of the system's
    bool capture_parts = true;      // VANTOR_CAPTURE_PARTS: "0" reads every frame whole
};

Environment read_environment();

// A settings file that exists but cannot be read or is not well formed. The message is one
// line naming the file (and the line, for a malformed file); it never quotes a value.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the settings. A missing file, section or key gives the defaults. Section names must
// match exactly, key names in any case; "key = value" and "key: value" read the same; lines
// that begin with "#" or ";" are comments, and so is the rest of a line from a ";" after white
// space. Lines may be of any length. Throws ConfigError.
Config read_config(const std::filesystem::path& path = CONFIG_FILE_NAME);

// The settings in `text`, the contents of a settings file that errors name as `shown`; what
// read_config does once it has the file's bytes. Throws ConfigError.
Config parse_config(std::string_view text, const std::string& shown);

// Why `value` cannot be the value of a key in a settings file (a line break or NUL byte, white
// space at either end, a ";" after white space, which would start a comment); none when it can.
// The reason never quotes the value.
std::optional<std::string> unwritable_value(std::string_view value);

// `text`, a settings file parse_config accepts, with `config` in it, keeping the runner's file:
// only the keys whose value changes are touched. A changed key's last line (the one that wins)
// gets the new value in place, keeping its spelling, its separator and an inline comment; a key
// that is not there is added after the last key of its section (the section is added at the end
// when missing); a setting without a value (the API key, the screenshot hot-key) loses its lines.
// New lines end as the file's first line does. parse_config reads the result as `config`.
// Throws ConfigError (naming `shown`) when `text` is refused or a value cannot be written.
std::string edit_config_text(std::string_view text, const Config& config, const std::string& shown);

// Saves `config` into the settings file at `path` as edit_config_text keeps the runner's file
// (a missing file is made). The file is replaced whole and durably, so that a crash while saving
// leaves the old file or the new one; on POSIX systems a file that holds an API key (or that its
// owner alone could read) is its owner's alone. Throws ConfigError: the file is refused, a value
// cannot be written, or the file cannot be replaced (it is then as it was).
void save_config(const Config& config, const std::filesystem::path& path = CONFIG_FILE_NAME);

// The reader's checks of single values, for the Settings dialog: the value of [livesplit_one]
// port or origins as the reader takes it (white space around it does not count). Throws
// ConfigError whose message is the reason alone ("has a port that is not a number from 1 to
// 65535").
int read_port(std::string_view value);
std::vector<std::string> read_origins(std::string_view value);

}  // namespace vantor

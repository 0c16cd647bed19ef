/*
 * Checks how settings texts are read, rewritten and refused, and how environment variables become
 * an `Environment`. Most tests walk a table of rows: a row's text goes to the reader, and the
 * outcome is compared either with a `Settings` value built by `with` or with the expected
 * `ConfigError` message. The editing tests go round: text is parsed, changed, written and parsed
 * again, and has to come back equal. Two tests change state that belongs to the whole process, the
 * working directory and the environment, and put it back at their end, so they rely on nothing
 * else using that state meanwhile.
 */
#include "support/frames.h"
#include "support/settings_text.h"
#include "vantor_igt/app/environment.h"
#include "vantor_igt/capture/capture_settings.h"
#include "vantor_igt/hotkey/screenshot_settings.h"
#include "vantor_igt/items/item_settings.h"
#include "vantor_igt/settings/program_settings.h"
#include "vantor_igt/timer/link_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantor {
namespace {

using testing::settings_text;
using testing::TempDir;
using namespace std::string_literals;

Settings parse_settings_of(std::string_view text, const std::string& shown) {
    return parse_settings(text, program_settings(), shown);
}

// Uses the same `program_settings()` as `parse_settings_of`. The round trips depend on that: a key
// written here has to be one the parser knows, or it would not come back as a setting.
std::string edit_settings_of(std::string_view text, const Settings& settings, const std::string& shown) {
    return edit_settings_text(text, program_settings(), settings, shown);
}

// Starts from default settings, so an expectation lists just what the text changes. A row that
// expects plain `Settings{}` therefore says the text leaves the defaults in force, as `enabled =
// 1` under `[livesplit]` does.
Settings with(const std::function<void(Settings&)>& change) {
    Settings c;
    change(c);
    return c;
}

// One row of the reader's table. With `bad_line` 0 and `file_error` null the text has to be
// accepted and equal `expected`. Otherwise it has to be rejected, `expected` is not looked at and
// rows just put `Settings{}` there. If both were set, `file_error` would decide which message is
// checked.
struct Case {
    const char* what;
    // An absent text differs from "": the first leaves no file on disk, the second writes a file
    // of zero bytes.
    std::optional<std::string> text;  // none: no file at all
    Settings expected;
    int bad_line = 0;                  // not 0: the file is rejected, naming this line
    const char* file_error = nullptr;  // not null: the file is rejected whole with this reason
};

TEST(ReadConfig, FollowsTheIniRules) {
    // Cut to 188 characters, the value makes a line of 198 with "api_key = " before it, or 199
    // with its line end. Used whole, it makes a line of 260. The lambdas that use it may capture
    // by reference because `with` calls them before it returns.
    const std::string long_value(250, 'x');
    const Case cases[] = {
        {"missing file", std::nullopt, Settings{}},
        {"empty file", "", Settings{}},
        {"missing section", "[vantor]\napi_key = k\n",
         with([](Settings& c) { c.set(API_KEY, std::optional<std::string>("k")); })},
        {"every key",
         "[livesplit]\nenabled = 0\n[vantor]\napi_url = https://items.test\napi_key = k1\n"
         "[debug]\nscreenshot_hotkey = ctrl f12\nscreenshot_dir = shots\n[capture]\nreplay_image = demo.png\nmethod = wgc\n",
         with([](Settings& c) {
             c.set(LIVESPLIT_ENABLED, false);
             c.set(API_URL, std::string("https://items.test"));
             c.set(API_KEY, std::optional<std::string>("k1"));
             c.set(SCREENSHOT_HOTKEY, std::optional<std::string>("ctrl f12"));
             c.set(SCREENSHOT_DIR, std::string("shots"));
             c.set(REPLAY_IMAGE, std::string("demo.png"));
             c.set(CAPTURE_METHOD, CaptureMethod::wgc);
         })},
        // The timer link runs for exactly "1" and nothing else.
        {"enabled 1", "[livesplit]\nenabled = 1\n", Settings{}},
        {"enabled 1 with spaces", "[livesplit]\nenabled =   1   \n", Settings{}},
        {"enabled 0", "[livesplit]\nenabled = 0\n", with([](Settings& c) { c.set(LIVESPLIT_ENABLED, false); })},
        {"enabled true", "[livesplit]\nenabled = true\n", with([](Settings& c) { c.set(LIVESPLIT_ENABLED, false); })},
        {"enabled yes", "[livesplit]\nenabled = yes\n", with([](Settings& c) { c.set(LIVESPLIT_ENABLED, false); })},
        {"enabled 01", "[livesplit]\nenabled = 01\n", with([](Settings& c) { c.set(LIVESPLIT_ENABLED, false); })},
        {"enabled empty", "[livesplit]\nenabled =\n", with([](Settings& c) { c.set(LIVESPLIT_ENABLED, false); })},
        // Empty values are values: present, and empty.
        {"empty key and hot-key", "[vantor]\napi_key =\n[debug]\nscreenshot_hotkey=\n", with([](Settings& c) {
             // An optional that holds "" is not equal to an empty optional, so this expectation
             // would fail if the reader treated `api_key =` as though the key had no value at all.
             c.set(API_KEY, std::optional<std::string>(""));
             c.set(SCREENSHOT_HOTKEY, std::optional<std::string>(""));
         })},
        {"empty url", "[vantor]\napi_url =\n", with([](Settings& c) { c.set(API_URL, std::string("")); })},
        // Key names in any case, section names exactly.
        {"key case", "[livesplit]\nENABLED = 0\n[vantor]\nApi_Key = k\n", with([](Settings& c) {
             c.set(LIVESPLIT_ENABLED, false);
             c.set(API_KEY, std::optional<std::string>("k"));
         })},
        {"section case", "[LiveSplit]\nenabled = 0\n[VANTOR]\napi_key = k\n", Settings{}},
        {"section with spaces", "[ livesplit ]\nenabled = 0\n", Settings{}},
        {"other sections and keys", "[other]\nenabled = 0\n[livesplit]\nport = 1\n", Settings{}},
        // "=" or ":", whichever comes first.
        {"colon", "[vantor]\napi_url: https://items.test:8443\napi_key : a=b\n", with([](Settings& c) {
             c.set(API_URL, std::string("https://items.test:8443"));
             c.set(API_KEY, std::optional<std::string>("a=b"));
         })},
        {"values stripped", "[debug]\nscreenshot_dir =  \t my shots/ \t\n",
         with([](Settings& c) { c.set(SCREENSHOT_DIR, std::string("my shots/")); })},
        // Whole-line comments, indented ones included.
        {"comments", "# api_key = a\n[vantor]\n; api_key = b\n  # api_key = c\n\t; api_key = d\n", Settings{}},
        {"a repeated key: the last wins", "[vantor]\napi_key = a\napi_key = b\n",
         with([](Settings& c) { c.set(API_KEY, std::optional<std::string>("b")); })},
        {"Windows line ends and byte order mark", "\xEF\xBB\xBF[livesplit]\r\nenabled = 0\r\n",
         with([](Settings& c) { c.set(LIVESPLIT_ENABLED, false); })},
        {"indented key right after its section", "[vantor]\n  api_key = k\n",
         with([](Settings& c) { c.set(API_KEY, std::optional<std::string>("k")); })},
        {"long values up to the limit", "[vantor]\napi_key = " + long_value.substr(0, 188) + "\n",
         with([&](Settings& c) { c.set(API_KEY, std::optional<std::string>(long_value.substr(0, 188))); })},
        // The LiveSplit One link: off unless "1"; its port a number from 1 to 65535.
        {"livesplit_one on, another port", "[livesplit_one]\nenabled = 1\nport = 17000\n", with([](Settings& c) {
             // Differs from the `[livesplit]` switch in its default: there a text other than "1"
             // turns a running link off, here it leaves the link off. That is why `enabled = true`
             // expects a change in one section and plain defaults in the other.
             c.set(LIVESPLIT_ONE_ENABLED, true);
             c.set(LIVESPLIT_ONE_PORT, 17000);
         })},
        {"livesplit_one true", "[livesplit_one]\nenabled = true\n", Settings{}},
        {"livesplit_one port 65535", "[livesplit_one]\nport = 65535\n",
         with([](Settings& c) { c.set(LIVESPLIT_ONE_PORT, 65535); })},
        {"livesplit_one port 0", "[livesplit_one]\nport = 0\n", Settings{}, 2},
        {"livesplit_one port 65536", "[livesplit_one]\nport = 65536\n", Settings{}, 2},
        {"livesplit_one port text", "[livesplit_one]\nenabled = 1\nport = ws://127.0.0.1:16836\n", Settings{}, 3},
        {"livesplit_one port empty", "[livesplit_one]\nport =\n", Settings{}, 2},
        // The Windows capture method: two names, in any case.
        {"capture method wgc", "[capture]\nmethod = wgc\n",
         with([](Settings& c) { c.set(CAPTURE_METHOD, CaptureMethod::wgc); })},
        {"capture method in capitals", "[capture]\nMETHOD = PrintWindow\n", Settings{}},
        {"capture method WGC then printwindow", "[capture]\nmethod = WGC\nmethod = printwindow\n", Settings{}},
        {"capture method unknown", "[capture]\nreplay_image = a.png\nmethod = dxgi\n", Settings{}, 3},
        {"capture method empty", "[capture]\nmethod =\n", Settings{}, 2},
        {"capture method with a typo", "[capture]\nmethod = wgc2\n", Settings{}, 2},
        // The picture's source, the device, the crop of the game's picture in it, the window rate.
        {"a capture device", "[capture]\nsource = Device\ndevice = OBS Virtual Camera\ncrop = 320, 0,1280 ,720\n",
         with([](Settings& c) {
             c.set(CAPTURE_SOURCE, CaptureSource::device);
             c.set(CAPTURE_DEVICE, std::string("OBS Virtual Camera"));
             // The four numbers are x, y, width and height, the order `cv::Rect` takes. The uneven
             // blanks around the commas in the text are dropped. The rejected rows below mark the
             // edges: x may be 0 but not -1, and a width of 0 is refused.
             c.set(CAPTURE_CROP, std::optional<cv::Rect>(cv::Rect(320, 0, 1280, 720)));
         })},
        {"capture source unknown", "[capture]\nsource = screen\n", Settings{}, 2},
        {"crop of three numbers", "[capture]\ncrop = 0,0,1280\n", Settings{}, 2},
        {"crop of no width", "[capture]\ncrop = 0,0,0,720\n", Settings{}, 2},
        {"crop below 0", "[capture]\ncrop = -1,0,1280,720\n", Settings{}, 2},
        {"crop empty", "[capture]\ncrop =\n", Settings{}, 2},
        {"rate 10 to 240", "[capture]\nrate = 240\n", with([](Settings& c) { c.set(CAPTURE_RATE, 240); })},
        {"rate 9", "[capture]\nrate = 9\n", Settings{}, 2},
        {"rate 241", "[capture]\nrate = 241\n", Settings{}, 2},
        {"rate of a fraction", "[capture]\nrate = 59.94\n", Settings{}, 2},
        // Origins beside LiveSplit One's own, as browsers send them whatever way they are written.
        {"livesplit_one origins",
         "[livesplit_one]\norigins = http://localhost:8080 \t HTTPS://Items.Example:443/ ; mine\n",
         with([](Settings& c) {
             c.set(LIVESPLIT_ONE_ALLOWED_ORIGINS,
                   std::vector<std::string>{"http://localhost:8080", "https://items.example"});
         })},
        {"livesplit_one any origin", "[livesplit_one]\norigins = *\n",
         with([](Settings& c) { c.set(LIVESPLIT_ONE_ALLOWED_ORIGINS, std::vector<std::string>{"*"}); })},
        {"livesplit_one no more origins", "[livesplit_one]\norigins =\n", Settings{}},
        {"livesplit_one origin with a path",
         "[livesplit_one]\nenabled = 1\norigins = https://one.livesplit.org/timer\n", Settings{}, 3},
        {"livesplit_one origin without a scheme", "[livesplit_one]\norigins = tauri://localhost one.livesplit.org\n",
         Settings{}, 2},
        {"livesplit_one origins, a comma", "[livesplit_one]\norigins = http://localhost:8080,http://localhost:8081\n",
         Settings{}, 2},
        // Malformed files: rejected, naming the first bad line.
        {"line without = or :", "[livesplit]\nenabled = 1\nnot a pair\n", Settings{}, 3},
        {"unclosed section", "[livesplit]\n[debug\nscreenshot_dir = x\n", Settings{}, 2},
        {"key before any section", "enabled = 0\n[livesplit]\n", Settings{}, 1},
        {"empty key name", "[vantor]\n= k\n", Settings{}, 2},
        {"first of two bad lines", "[vantor]\nx\napi_key = k\n  y\n", Settings{}, 2},
        {"continuation line", "[vantor]\napi_url = https://items.test\n  api_key = k\n", Settings{}, 3},
        // Any white space indents, not only spaces and tabs: such a line once replaced the value.
        {"line indented by a carriage return", "[vantor]\napi_key = a\n\rb\n", Settings{}, 3},
        // No line is too long: API keys are often tokens of several hundred characters.
        {"a long line read whole", "[vantor]\n\napi_key = " + long_value + "\n",
         with([&](Settings& c) { c.set(API_KEY, std::optional<std::string>(long_value)); })},
        {"a 2000-character api_key", "[vantor]\napi_key = " + std::string(2000, 'k') + " ;the key\n",
         with([](Settings& c) { c.set(API_KEY, std::optional<std::string>(std::string(2000, 'k'))); })},
        // The inline comment: a ";" after white space ends the value; elsewhere it is text.
        {"inline comments", "[vantor] ; items\napi_url = https://items.test ; staging\napi_key = a;b\n",
         with([](Settings& c) {
             // The ";" before "staging" follows a space, so it and the blanks before it are cut
             // from the value. In `a;b` no white space comes before the ";", so the value keeps
             // it.
             c.set(API_URL, std::string("https://items.test"));
             c.set(API_KEY, std::optional<std::string>("a;b"));
         })},
        {"a comment where the key's = should be", "[vantor]\napi_key ;= k\n", Settings{}, 2},
        {"a value that begins with ;", "[debug]\nscreenshot_hotkey =;\n",
         with([](Settings& c) { c.set(SCREENSHOT_HOTKEY, std::optional<std::string>(";")); })},
        // A binary file saved under the name, or UTF-16 text: rejected whole, not read as lines.
        {"NUL bytes", "[vantor]\napi_key = k\n\0\0\x01\xff"s, Settings{}, 0,
         "is not a text file (it holds NUL bytes); save it as UTF-8 text"},
        {"UTF-16 text", "\xff\xfe[\0v\0]\0\n\0"s, Settings{}, 0,
         "is not a text file (it holds NUL bytes); save it as UTF-8 text"},
    };
    TempDir dir;
    // Numbers a directory for each row ("case0", "case1" and so on), while the file name stays
    // `vantor.ini`. No row can pick up the file of an earlier one, and the row without a text
    // finds nothing at its path.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir.path() / ("case" + std::to_string(n++)) / "vantor.ini";
        // Without a text even the directory is left out, so the reader meets a path whose parent
        // does not exist and still has to return the defaults.
        if (c.text) {
            std::filesystem::create_directories(path.parent_path());
            // Binary mode keeps "\r\n", the byte order mark and NUL bytes exactly as the row
            // states them; text mode would turn "\n" into "\r\n" on Windows. The rows with NUL
            // bytes use the `s` suffix, since a plain literal would end at its first NUL. The
            // temporary stream closes at the end of this statement, so the data is on its way to
            // the file before `read_config` opens it.
            std::ofstream(path, std::ios::binary) << *c.text;
        }
        if (c.bad_line == 0 && c.file_error == nullptr) {
            // A failed EXPECT is recorded and the loop goes on, so one run reports every row that
            // differs, each under the name given to `SCOPED_TRACE`.
            EXPECT_EQ(read_config(path), c.expected);
            continue;
        }
        try {
            // The result is dropped because these rows are about the throw. The failure below is
            // reached just when `read_config` returns. An exception of another type is not caught
            // here and fails the test at this row, leaving the later rows unrun.
            read_config(path);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            const std::string message = e.what();
            if (c.file_error != nullptr) {
                EXPECT_EQ(message, path.string() + ": " + c.file_error);
            } else {
                EXPECT_EQ(message.rfind(path.string() + ": line " + std::to_string(c.bad_line) + " ", 0), 0u)
                    << message;
            }
            // Holds for both kinds of rejection: a message has to fit on one line, so a line end
            // taken over from the file's text would show up here.
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

// The one line names the setting's line and which of its origins, without quoting it.
TEST(ReadConfig, AMalformedOriginIsOneLineNamingIt) {
    try {
        parse_settings_of("[livesplit_one]\n\norigins = tauri://localhost   https://one.livesplit.org/x\n",
                          "vantor.ini");
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "vantor.ini: line 3 has an origin that is not written as scheme://host or scheme://host:port, "
                  "nor * (origin 2 on the line)");
    }
}

// Each text places the key where a parser might be tempted to quote it: on a line without a
// separator, on an indented line, before any section, and on a good line followed by a bad one.
// The last shows that a value already read does not leak into a later error.
TEST(ReadConfig, MessagesNeverShowTheApiKey) {
    const char* texts[] = {
        "[vantor]\napi_key SECRET-KEY-123\n",
        "[vantor]\napi_key = k\n   SECRET-KEY-123\n",
        "api_key = SECRET-KEY-123\n",
        "[vantor]\napi_key = SECRET-KEY-123\n[unclosed\n",
    };
    TempDir dir;
    for (const char* text : texts) {
        // The path is the same for each text. Opening an `ofstream` this way truncates the file,
        // so nothing of the previous text is left when the next is read.
        std::ofstream(dir.file("vantor.ini"), std::ios::binary) << text;
        try {
            read_config(dir.file("vantor.ini"));
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ConfigError& e) {
            // Searches for the start of the key rather than the whole, so a message that cuts the
            // value short but still shows its beginning fails too.
            EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
        }
    }
}

TEST(ReadConfig, AFileThatCannotBeReadIsOneClearError) {
    TempDir dir;
    // A directory takes the place of the file. On Linux such a path can be opened for reading and
    // fails only at the first read, so a reader that checked just the opening could mistake it for
    // an empty file and return defaults.
    std::filesystem::create_directory(dir.path() / "vantor.ini");
    try {
        read_config(dir.path() / "vantor.ini");
        FAIL() << "a directory read as settings";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), (dir.path() / "vantor.ini").string() + ": cannot be read (it is a directory)");
    }
}

TEST(ReadConfig, ReadsVantorIniInTheWorkingDirectoryByDefault) {
    TempDir dir;
    // The working directory is shared by the whole process. It is put back as soon as the settings
    // are read, before the check, so later tests start where they would have without this one.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::ofstream("vantor.ini") << "[vantor]\napi_key = k\n";
    const Settings config = read_config();
    std::filesystem::current_path(previous);
    // Comparing the optional directly with "k" needs no dereference: if the key had not been read,
    // the empty optional would compare unequal and the test would fail cleanly.
    EXPECT_EQ(config.get(API_KEY), "k");
}

// Each variable is read once, here; unset and empty read the same.
TEST(ReadEnvironment, TakesEachVariableTheProgramReads) {
    const char* names[] = {"VANTOR_FRAME_SOURCE", "VANTOR_X11_SHM",      "DISPLAY",       "WAYLAND_DISPLAY",
                           "QT_QPA_PLATFORM",     "VANTOR_TRACE_STATUS", "SSL_CERT_FILE", "VANTOR_CAPTURE_PARTS"};
    // An empty optional records that the variable was not set. Restoring it as "" instead would
    // leave the variable present for whatever runs later in this process.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // The value is copied into a string before `unsetenv`, because the pointer from `getenv`
        // may no longer be valid once the environment changes.
        saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(name);
    }
    // With every listed variable removed, this shows the defaults whatever machine the test runs
    // on. They are not all "off": shared memory and `capture_parts` start on and are turned off by
    // "0", while the trace starts off and is turned on by "1".
    const Environment none = read_environment();
    EXPECT_EQ(none.frame_source, "");
    EXPECT_TRUE(none.x11_shared_memory);
    EXPECT_FALSE(none.has_display);
    EXPECT_FALSE(none.trace_status);
    EXPECT_EQ(none.ca_file, "");
    EXPECT_TRUE(none.capture_parts);

    setenv("VANTOR_FRAME_SOURCE", "replay", 1);
    setenv("VANTOR_X11_SHM", "0", 1);
    // `DISPLAY` stays unset on purpose. A Wayland display alone has to make `has_display` true
    // while `display` remains empty.
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    setenv("VANTOR_TRACE_STATUS", "1", 1);
    setenv("SSL_CERT_FILE", "/tmp/ca.pem", 1);
    setenv("VANTOR_CAPTURE_PARTS", "0", 1);
    const Environment set = read_environment();
    EXPECT_EQ(set.frame_source, "replay");
    EXPECT_FALSE(set.x11_shared_memory);
    EXPECT_EQ(set.display, "") << "the X display is DISPLAY's alone";
    EXPECT_TRUE(set.has_display);
    EXPECT_TRUE(set.trace_status);
    EXPECT_EQ(set.ca_file, "/tmp/ca.pem");
    EXPECT_FALSE(set.capture_parts);
    // `read_environment` reads the variables afresh on each call, so these changes show in the
    // next result, while `set` keeps the values it was built with. "yes" must not count as "1",
    // and "1" must leave shared memory on.
    setenv("VANTOR_TRACE_STATUS", "yes", 1);
    setenv("VANTOR_X11_SHM", "1", 1);
    EXPECT_FALSE(read_environment().trace_status) << "only 1 turns the trace on";
    EXPECT_TRUE(read_environment().x11_shared_memory) << "only 0 turns shared memory off";

    // Undoes both the clearing and the settings made above: a variable that had a value, even an
    // empty one, gets it back, and one that was absent is removed again.
    for (const auto& [name, value] : saved) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

// The tests' writer of settings files, on which the settings fuzzer's round trip rests: what it
// writes reads back as the same settings, and it refuses, without quoting it, a value that
// would not.
TEST(SettingsText, ReadsBackAsTheSameSettings) {
    // Leaves just the capture method untouched, yet the expected text contains `method =
    // printwindow`. The writer thus spells out a default too instead of skipping it.
    const Settings every = with([](Settings& c) {
        c.set(LIVESPLIT_ENABLED, false);
        c.set(LIVESPLIT_ONE_ENABLED, true);
        c.set(LIVESPLIT_ONE_PORT, 65535);
        c.set(LIVESPLIT_ONE_ALLOWED_ORIGINS, std::vector<std::string>{"http://localhost:8080", "*"});
        c.set(API_URL, std::string("https://items.test:8443"));
        c.set(API_KEY, std::optional<std::string>("k1"));
        c.set(SCREENSHOT_HOTKEY, std::optional<std::string>("ctrl shift s"));
        c.set(SCREENSHOT_DIR, std::string("my shots/"));
        c.set(REPLAY_IMAGE, std::string("frames/open panel.png"));
        c.set(CAPTURE_SOURCE, CaptureSource::device);
        c.set(CAPTURE_DEVICE, std::string("OBS Virtual Camera"));
        c.set(CAPTURE_CROP, std::optional<cv::Rect>(cv::Rect(320, 0, 1280, 720)));
        c.set(CAPTURE_RATE, 60);
    });
    // Pins the exact text: sections in a fixed order with a blank line between them, switches as 0
    // or 1, origins joined by one space and the crop without blanks. A round trip alone would not
    // notice a change in this form.
    EXPECT_EQ(
        settings_text(every),
        "[livesplit]\nenabled = 0\n\n[livesplit_one]\nenabled = 1\nport = 65535\norigins = http://localhost:8080 *\n\n"
        "[vantor]\napi_url = https://items.test:8443\napi_key = k1\n\n[debug]\nscreenshot_hotkey = ctrl shift s\n"
        "screenshot_dir = my shots/\n\n[capture]\nreplay_image = frames/open panel.png\nmethod = printwindow\n"
        "source = device\ndevice = OBS Virtual Camera\ncrop = 320,0,1280,720\nrate = 60\n");
    const Settings configs[] = {
        Settings{},
        every,
        with([](Settings& c) {
            // Empty strings have to survive as present values, so the writer must not leave out a
            // key merely because its value is empty.
            c.set(API_URL, std::string(""));
            c.set(API_KEY, std::optional<std::string>(""));
            c.set(SCREENSHOT_HOTKEY, std::optional<std::string>(""));
        }),
        // Texts that look like syntax but are values where they stand.
        with([](Settings& c) {
            // The separator after the key comes first, so the "=" and ":" inside the value are
            // plain text, and its ";" follows no white space. In the next two values "#" and "["
            // do not begin the line, and the lone "\r" stands in the middle of a value, where it
            // ends nothing.
            c.set(API_KEY, std::optional<std::string>("a;b=c:d"));
            c.set(API_URL, std::string("#not a comment"));
            c.set(SCREENSHOT_DIR, std::string("[not a section] x\ry"));
        }),
        // Found by the settings fuzzer: "screenshot_hotkey =;" reads as ";", which "key = ;"
        // would not.
        parse_settings_of("[debug]\nscreenshot_hotkey =;\n", "vantor.ini"),
        with([](Settings& c) { c.set(API_KEY, std::optional<std::string>(";x;y")); }),
    };
    for (const Settings& config : configs) {
        const std::string text = settings_text(config);
        SCOPED_TRACE(text);
        // Compares settings, not texts, so the form chosen by the writer is free here as long as
        // the parser gets the same values out of it.
        EXPECT_EQ(parse_settings_of(text, "vantor.ini"), config);
    }

    const std::string key = "SECRET-KEY-123";
    // Each value would come back changed or break the file: the line break starts a new line, the
    // leading blank and the trailing tab would be stripped, " ;x" would be cut as a comment, and a
    // NUL byte makes the reader reject the file whole. The last needs the `s` suffix, since adding
    // a plain "\0" literal would append nothing.
    const std::string refused[] = {key + "\nx", " " + key, key + "\t", key + " ;x", key + "\0"s};
    for (const std::string& value : refused) {
        try {
            settings_text(with([&](Settings& c) { c.set(API_KEY, std::optional<std::string>(value)); }));
            ADD_FAILURE() << "written: " << value;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
            // The refusal has to name the section and key, because without the value in the
            // message that is the one clue to which setting is at fault.
            EXPECT_NE(std::string(e.what()).find("[vantor] api_key"), std::string::npos) << e.what();
        }
    }
    // Port 0 lies just below the range of 1 to 65535 that the reader accepts, so writing it would
    // produce a file that is then rejected.
    EXPECT_THROW(settings_text(with([](Settings& c) { c.set(LIVESPLIT_ONE_PORT, 0); })), std::invalid_argument);
    EXPECT_THROW(settings_text(with([](Settings& c) {
                     // The reader would accept this origin but turn its scheme to lower case, so
                     // the settings read back would not equal those written. The writer therefore
                     // takes only origins already in the reader's form.
                     c.set(LIVESPLIT_ONE_ALLOWED_ORIGINS, std::vector<std::string>{"HTTP://localhost:80"});
                 })),
                 std::invalid_argument);
}

// Saving keeps the runner's file: only the changed keys' lines change, new keys go to their
// section, missing sections to the end, and what is written reads back as what was saved.
TEST(EditConfigText, KeepsTheRunnersFile) {
    struct Case {
        const char* name;
        std::string text;
        // Applied to the settings parsed from `text`, not to defaults, so a row describes one edit
        // to an existing file.
        std::function<void(Settings&)> change;
        std::string expected;
    };
    // The inner lambda copies `key`, because it is stored in the table and runs long after this
    // call has returned. Passing `std::nullopt` asks for the setting to have no value, which
    // removes its lines.
    const auto api_key = [](std::optional<std::string> key) {
        return [key](Settings& c) { c.set(API_KEY, std::optional<std::string>(key)); };
    };
    const auto livesplit_off = [](Settings& c) { c.set(LIVESPLIT_ENABLED, false); };
    // Three results follow from the reader's rules. When a key is set twice the second line
    // changes, since an edit to the first would still read back as `b`. The value ";x" is written
    // as `=;x`, because a blank before the ";" would make it a comment. Where an indented
    // `[capture]` follows an empty section, a key put in between would turn that header into a
    // continuation line, so the key goes into a second `[livesplit_one]` block at the end.
    const Case cases[] = {
        {"nothing changed: every byte stays", "# mine\r\n[vantor]\napi_key: k ; x\n[other]\n  y=1\n", [](Settings&) {},
         "# mine\r\n[vantor]\napi_key: k ; x\n[other]\n  y=1\n"},
        {"a key replaced in place: spelling, separator and comment kept",
         "# mine\n[vantor]\nAPI_KEY:  old ; my key\n[other]\nx = 1\n", api_key("new"),
         "# mine\n[vantor]\nAPI_KEY:  new ; my key\n[other]\nx = 1\n"},
        {"a missing section goes to the end", "[vantor]\napi_key = k\n", livesplit_off,
         "[vantor]\napi_key = k\n\n[livesplit]\nenabled = 0\n"},
        {"a missing key goes after its section's last key",
         "[livesplit_one]\nenabled = 1\n; note\n\n[vantor]\napi_key = k\n",
         [](Settings& c) { c.set(LIVESPLIT_ONE_PORT, 17000); },
         "[livesplit_one]\nenabled = 1\nport = 17000\n; note\n\n[vantor]\napi_key = k\n"},
        {"CRLF and a byte order mark, as Notepad saves", "\xEF\xBB\xBF[vantor]\r\napi_key = k\r\n",
         [](Settings& c) {
             // Tests replacing and appending together: the new section's lines, and the blank line
             // before it, end in "\r\n" like the rest of the file, and the byte order mark stays
             // in front.
             c.set(API_KEY, std::optional<std::string>("n"));
             c.set(LIVESPLIT_ENABLED, false);
         },
         "\xEF\xBB\xBF[vantor]\r\napi_key = n\r\n\r\n[livesplit]\r\nenabled = 0\r\n"},
        {"a key set twice: the line that wins changes", "[vantor]\napi_key = a\napi_key = b\n", api_key("c"),
         "[vantor]\napi_key = a\napi_key = c\n"},
        {"a setting without a value loses every line", "[vantor]\napi_key = a\nAPI_KEY = b\napi_url = u\n",
         api_key(std::nullopt), "[vantor]\napi_url = u\n"},
        {"a value that begins with ';' and a comment after an empty value", "[debug]\nscreenshot_dir = ;c\n",
         [](Settings& c) { c.set(SCREENSHOT_DIR, std::string(";x")); }, "[debug]\nscreenshot_dir =;x ;c\n"},
        {"an empty value before a comment", "[vantor]\napi_key = ;c\n", api_key("k"), "[vantor]\napi_key = k ;c\n"},
        {"no line end at the end of the file", "[vantor]\napi_key = k", livesplit_off,
         "[vantor]\napi_key = k\n\n[livesplit]\nenabled = 0\n"},
        {"an empty file", "", [](Settings& c) { c.set(CAPTURE_METHOD, CaptureMethod::wgc); },
         "[capture]\nmethod = wgc\n"},
        {"a section without keys before an indented line: a block of its own at the end (found by the fuzzer)",
         "[livesplit_one]\n\n  [capture]\nmethod = wgc\n", [](Settings& c) { c.set(LIVESPLIT_ONE_PORT, 17000); },
         "[livesplit_one]\n\n  [capture]\nmethod = wgc\n\n[livesplit_one]\nport = 17000\n"},
        {"a section written twice: its last block", "[vantor]\napi_url = u\n[debug]\n[vantor]\n; keys\n", api_key("k"),
         "[vantor]\napi_url = u\n[debug]\n[vantor]\napi_key = k\n; keys\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing first matters, because the edit makes the file say what `config` says. Starting
        // from defaults, a key the row means to keep, such as `api_key = k`, would count as a
        // setting without a value and lose its line.
        Settings config = parse_settings_of(c.text, "vantor.ini");
        c.change(config);
        const std::string written = edit_settings_of(c.text, config, "vantor.ini");
        EXPECT_EQ(written, c.expected);
        // Guards the table itself as well: an expected text that was written down wrongly, but
        // matched by the editor, would still fail here if it did not parse to the saved settings.
        EXPECT_EQ(parse_settings_of(written, "vantor.ini"), config) << "reads back as what was saved";
    }
}

TEST(EditConfigText, RefusesWhatCannotBeWrittenWithOneLine) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(Settings&)> change;
        std::string message;
    };
    // The first row changes nothing and fails because of its text; the others start from an empty
    // text and fail because of the new value. The key values in these rows contain "sec" and
    // "ret", and the expected messages give the reason without repeating them.
    const Case cases[] = {
        {"an indented continuation the reader refuses", "[vantor]\napi_url = u\n  api_key = k\n", [](Settings&) {},
         "vantor.ini: line 3 is indented, which would continue the value of the key above it; start every key at "
         "the beginning of its line"},
        {"a line break in a value", "", [](Settings& c) { c.set(API_KEY, std::optional<std::string>("sec\nret")); },
         "vantor.ini: the setting [vantor] api_key cannot be written: it holds a line break or a NUL byte"},
        {"a comment inside a value", "", [](Settings& c) { c.set(API_KEY, std::optional<std::string>("sec ;ret")); },
         "vantor.ini: the setting [vantor] api_key cannot be written: it has a \";\" after white space, which would "
         "start a comment"},
        {"white space at an end", "", [](Settings& c) { c.set(SCREENSHOT_DIR, std::string("shots ")); },
         "vantor.ini: the setting [debug] screenshot_dir cannot be written: it begins or ends with white space"},
        {"a port out of range", "", [](Settings& c) { c.set(LIVESPLIT_ONE_PORT, 70000); },
         "vantor.ini: the setting [livesplit_one] port cannot be written: it is not a port from 1 to 65535"},
        {"an origin not as a browser sends it", "",
         [](Settings& c) { c.set(LIVESPLIT_ONE_ALLOWED_ORIGINS, std::vector<std::string>{"HTTP://x/"}); },
         "vantor.ini: the setting [livesplit_one] origins cannot be written: it has an origin that is not written as "
         "scheme://host or scheme://host:port, nor *"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built from defaults instead of by parsing `c.text`, since the first row's text would
        // make the parser throw here, outside the `try`, before the editor was reached.
        Settings config;
        c.change(config);
        try {
            edit_settings_of(c.text, config, "vantor.ini");
            ADD_FAILURE() << "written";
        } catch (const ConfigError& e) {
            // Compares the full message, so the file name, the setting and the reason are all
            // fixed. The editor reports an unwritable value as `ConfigError`, whereas
            // `settings_text` throws `std::invalid_argument` for one.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace vantor

// The Windows package as a runner gets it, run under Wine on a private X server: the two
// programs unpacked from the zip (VANTOR_WINDOWS_PACKAGE), the Win32 test game window built with
// the same toolchain, and on the Linux side the LiveSplit stand-in on the real port and the
// item service over HTTPS. Everything is observed from outside, as in the Linux desktop tests.
#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"
#include "support/https_server.h"
#include "support/live_split_stand_in.h"
#include "support/port_holder.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::Program;
using testing::wait_until;

namespace fs = std::filesystem;

constexpr int ROWS = 1080;
constexpr int COLS = 1920;
// The game window's pictures: its frame must fit on the 1920 x 1080 screen, as Wine keeps a
// window's size within the screen.
constexpr int GAME_ROWS = 720;
constexpr int GAME_COLS = 1280;
const std::string PACKAGE = VANTOR_WINDOWS_PACKAGE;
const std::string EVENT_TRUE = "{\"event\": \"is_loading_change\", \"value\": true}";
const std::string EVENT_FALSE = "{\"event\": \"is_loading_change\", \"value\": false}";
// Under Wine a program takes seconds to start, and its first window longer.
constexpr auto SLOW = 60s;

// A Unix path as the Windows programs under Wine name it (drive Z: is the Unix root).
std::string windows_path(const std::string& path) { return "Z:" + path; }

// A Windows program's text as Linux text: its console streams end lines with "\r\n".
std::string unix_lines(std::string text) {
    std::erase(text, '\r');
    return text;
}

// Waits until the program's standard output, as Linux text, holds `text`.
bool output_shows(const Program& program, const std::string& text, std::chrono::milliseconds timeout = SLOW) {
    return wait_until([&] { return unix_lines(program.out()).find(text) != std::string::npos; }, timeout);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Windows system DLLs the programs may import: what every Windows 10 has.
const std::set<std::string> SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll",   "comdlg32.dll", "crypt32.dll",  "d3d11.dll",    "d3d9.dll",
    "dwmapi.dll",   "dxgi.dll",     "gdi32.dll",    "imm32.dll",    "kernel32.dll", "msvcrt.dll",
    "mswsock.dll",  "netapi32.dll", "normaliz.dll", "ole32.dll",    "oleaut32.dll", "rpcrt4.dll",
    "secur32.dll",  "setupapi.dll", "shcore.dll",   "shell32.dll",  "shlwapi.dll",  "user32.dll",
    "userenv.dll",  "uxtheme.dll",  "version.dll",  "winmm.dll",    "ws2_32.dll",   "wtsapi32.dll",
    "iphlpapi.dll", "dnsapi.dll",   "authz.dll",    "winspool.drv", "wldap32.dll",  "ntdll.dll",
};

// The DLL names a Windows program imports, in lower case, as objdump lists them.
std::vector<std::string> imported_dlls(const std::string& program) {
    std::istringstream listing(testing::run_command(std::string(VANTOR_MINGW_OBJDUMP) + " -p '" + program + "'"));
    std::vector<std::string> dlls;
    for (std::string line; std::getline(listing, line);) {
        const auto at = line.find("DLL Name: ");
        if (at == std::string::npos) continue;
        std::string name = line.substr(at + 10);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        dlls.push_back(name);
    }
    return dlls;
}

// Wine's environment for the tests: the build's own prefix, no offers to install Mono or
// Gecko, and none of Wine's debugging chatter on standard error.
std::map<std::string, std::string> wine_environment(const std::string& display) {
    auto environment = testing::desktop_environment(display);
    environment.erase("QT_QPA_PLATFORM");  // Qt for Windows has one platform only
    environment["WINEPREFIX"] = VANTOR_WINE_PREFIX;
    environment["WINEDEBUG"] = "-all";
    environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    return environment;
}

class WindowsPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The test game window and the programs start under Wine in the build's prefix.
        for (const auto& [name, value] : wine_environment("")) {
            if (name != "DISPLAY") setenv(name.c_str(), value.c_str(), 1);
        }
    }

    // Each test has an X server of its own, and Wine's server keeps the display it started
    // with: none may outlive a test, nor be left from anything run before.
    void SetUp() override { end_wine(); }
    void TearDown() override {
        game_.reset();
        end_wine();
    }
    static void end_wine() { testing::run_command("wineserver -k 2>/dev/null; wineserver -w"); }

    void start_desktop() {
        x_ = std::make_unique<testing::Xvfb>();
        game_ = std::make_unique<testing::GameWindow>(x_->display(), VANTOR_GAME_WINDOW_WINE);
    }

    // Shows `frame` in the game window, through a BMP file named `name`.
    void show(const Frame& frame, const std::string& name) {
        const std::string path = dir_.file(name + ".bmp");
        testing::write_picture(frame, path);
        game_->send("show " + windows_path(path));
    }

    void write_ini(const std::string& text) { std::ofstream(dir_.file("vantor.ini")) << text; }

    std::unique_ptr<Program> start(std::map<std::string, std::string> environment = {}) {
        environment.merge(wine_environment(x_->display()));
        environment.insert({{"VANTOR_TRACE_STATUS", "1"}});
        return std::make_unique<Program>(std::vector<std::string>{"wine", PACKAGE + "/vantor.exe"},
                                         dir_.path().string(), environment);
    }

    // Waits for a status trace line that starts with `prefix`, at or after offset `at` of the
    // trace; on success `at` moves past that line.
    bool trace_shows(const Program& vantor, const std::string& prefix, std::size_t& at) {
        return wait_until(
            [&] {
                const std::string trace = unix_lines(vantor.err());
                for (std::size_t line = at; line < trace.size();) {
                    const std::size_t end = trace.find('\n', line);
                    if (end == std::string::npos) return false;
                    if (trace.compare(line, prefix.size(), prefix) == 0) {
                        at = end + 1;
                        return true;
                    }
                    line = end + 1;
                }
                return false;
            },
            SLOW);
    }
    bool trace_shows(const Program& vantor, const std::string& prefix) {
        std::size_t at = 0;
        return trace_shows(vantor, prefix, at);
    }

    void follow_the_game_window(
        const std::string& capture, const std::function<void(Program&)>& started,
        const std::function<void(Program&)>& playing = [](Program&) {});
    fs::path press_for_screenshot(const std::string& virtual_key);

    testing::TempDir dir_;
    std::unique_ptr<testing::Xvfb> x_;
    std::unique_ptr<testing::GameWindow> game_;
    std::string finished_;  // the program's standard output once it has ended
};

TEST_F(WindowsPackage, HoldsBothProgramsAndEveryDllTheyImport) {
    for (const std::string name : {"vantor.exe", "vantor-inspect.exe", "vantor.ini", "README.txt", "replay.png"}) {
        EXPECT_TRUE(fs::is_regular_file(PACKAGE + "/" + name)) << name << " missing from the package";
    }
    // The replay source's default picture is a loading screen, as the Linux build reads it.
    EXPECT_NE(testing::run_command(std::string("'") + VANTOR_LINUX_INSPECT + "' loading '" + PACKAGE + "/replay.png'")
                  .find("\"is_loading\": true"),
              std::string::npos);
    std::set<std::string> shipped;
    for (const auto& entry : fs::recursive_directory_iterator(PACKAGE)) {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        shipped.insert(name);
    }
    for (const std::string program : {"vantor.exe", "vantor-inspect.exe"}) {
        const auto dlls = imported_dlls(PACKAGE + "/" + program);
        EXPECT_FALSE(dlls.empty()) << program << ": objdump listed no imports";
        for (const auto& dll : dlls) {
            const bool system = SYSTEM_DLLS.count(dll) != 0 || dll.rfind("api-ms-win-", 0) == 0;
            EXPECT_TRUE(system || shipped.count(dll) != 0) << program << " imports " << dll << ", which is not shipped";
        }
    }
}

// The lines of `text`, as Linux text.
std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(unix_lines(text));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The names of what tools/build-windows built and linked into `program`, from the link command
// of build/windows: each library and object file from the dependencies' prefix (hard links to
// each dependency's own windows-deps.d/NAME-KEY directory) or from one of those directories,
// named by path or as -lNAME in a -L directory. A file from anywhere else but the program's own
// build is named by its path; -lNAME found in no -L directory is the toolchain's or Windows' own.
std::set<std::string> linked_dependencies(const std::string& program) {
    const std::string build = std::string(VANTOR_SOURCE_DIR) + "/build/windows";
    std::string link;
    for (const auto& line : lines_of(testing::run_command("ninja -C '" + build + "' -t commands " + program))) {
        if (line.find(" -o " + program + " ") != std::string::npos) link = line;
    }
    EXPECT_FALSE(link.empty()) << "no link command for " << program << " in " << build;
    std::set<std::string> names;
    std::vector<std::string> words;
    std::vector<std::string> library_dirs;
    {
        std::istringstream in(link);
        for (std::string word; in >> word;) {
            if (word.starts_with("-L")) library_dirs.push_back(word.substr(2));
            words.push_back(word);
        }
    }
    for (std::string word : words) {
        if (word.starts_with("-l")) {
            for (const auto& dir : library_dirs) {
                const std::string library = dir + "/lib" + word.substr(2) + ".a";
                if (fs::exists(library)) word = library;
            }
        }
        if (!word.starts_with("/") || !(word.ends_with(".a") || word.ends_with(".obj") || word.ends_with(".o")))
            continue;
        const fs::path file = fs::path(word).lexically_normal();
        std::string name = file.string();
        for (auto part = file.begin(); part != file.end(); ++part) {
            const std::string folder = part->string();
            if (folder == "windows-deps.d" && std::next(part) != file.end()) {
                const std::string dir = std::next(part)->string();  // NAME-KEY
                name = dir.substr(0, dir.rfind('-'));
                break;
            }
            if (folder.starts_with("windows-deps-")) {
                // The prefix: the dependency whose own directory holds the same file.
                fs::path relative;
                for (auto rest = std::next(part); rest != file.end(); ++rest) relative /= *rest;
                fs::path cache;
                for (auto up = file.begin(); up != part; ++up) cache /= *up;
                for (const auto& dir : fs::directory_iterator(cache / "windows-deps.d")) {
                    if (fs::exists(dir.path() / relative)) {
                        const std::string dir_name = dir.path().filename().string();
                        name = dir_name.substr(0, dir_name.rfind('-'));
                    }
                }
                break;
            }
        }
        names.insert(name);
    }
    return names;
}

// The zip carries Vantor's licence and, for everything built into the programs, its copyright
// notice: every dependency the link commands name, the compiler's runtime that -static links in,
// and the headers compiled in; with the licence texts those notices refer to.
TEST_F(WindowsPackage, ShipsTheNoticeOfEverythingBuiltIn) {
    const std::string licence = unix_lines(read_text(PACKAGE + "/LICENSE.txt"));
    EXPECT_NE(licence.find("GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007"),
              std::string::npos);
    const std::string index = unix_lines(read_text(PACKAGE + "/THIRD-PARTY-NOTICES.txt"));
    EXPECT_NE(index.find("either version 3 of the\nLicense, or (at your option) any later version"), std::string::npos);

    std::set<std::string> needed = {"gcc-runtime", "mingw-w64", "boost", "json"};
    // What the programs are known to be made of: a link that lost one of these would mean this
    // test no longer reads the link as it should.
    const std::map<std::string, std::set<std::string>> known = {
        {"vantor.exe", {"qtbase", "opencv", "libpng", "libjpeg", "zlib", "curl", "libcrypto"}},
        {"vantor-inspect.exe", {"opencv", "libpng", "libjpeg", "zlib", "ffmpeg", "dav1d", "libcrypto"}},
    };
    for (const auto& [program, names] : known) {
        const auto linked = linked_dependencies(program);
        for (const auto& name : names) EXPECT_TRUE(linked.count(name) != 0) << program << " links no " << name;
        needed.insert(linked.begin(), linked.end());
    }
    for (const auto& name : needed) {
        SCOPED_TRACE(name);
        EXPECT_NE(index.find("\n" + name + ": licenses/" + name + ".txt\n"), std::string::npos) << index;
        const std::string notice = unix_lines(read_text(PACKAGE + "/licenses/" + name + ".txt"));
        EXPECT_NE(notice.find("Copyright"), std::string::npos) << "licenses/" << name << ".txt: no notice";
        // Each licence text the notice refers to on a Debian system is shipped.
        const std::string common = "/usr/share/common-licenses/";
        for (std::size_t at = notice.find(common); at != std::string::npos; at = notice.find(common, at + 1)) {
            std::size_t end = at + common.size();
            while (end < notice.size() && (std::isalnum(static_cast<unsigned char>(notice[end])) != 0 ||
                                           std::string_view("+-_.").find(notice[end]) != std::string_view::npos)) {
                ++end;
            }
            std::string text = notice.substr(at + common.size(), end - at - common.size());
            while (text.ends_with('.')) text.pop_back();
            if (fs::exists(common + text)) {
                EXPECT_TRUE(fs::is_regular_file(PACKAGE + "/licenses/common-licenses/" + text)) << text;
            }
        }
    }
}

// vantor-inspect.exe and the Linux build print the same bytes for every command.
TEST_F(WindowsPackage, InspectPrintsWhatTheLinuxBuildPrints) {
    const Frame panel = testing::open_empty_panel(ROWS, COLS);
    Frame described = panel.clone();
    testing::fill(described, 1437, 156, 1563, 282, Color(70, 180, 250));
    testing::fill(described, 1300, 700, 1700, 950, Color(2, 2, 2));
    const std::vector<std::pair<std::string, Frame>> frames = {
        {"loading.png", testing::loading_screen(ROWS, COLS)},
        {"loading-small.png", testing::loading_screen(360, 640)},
        {"gameplay.png", testing::gameplay(ROWS, COLS)},
        {"panel.png", panel},
        {"described.png", described},
    };
    for (const auto& [name, frame] : frames) testing::write_picture(frame, dir_.file(name));
    std::ofstream(dir_.file("record.json"))
        << testing::run_command(std::string(VANTOR_LINUX_INSPECT) + " calibrate " + dir_.file("panel.png"));

    const std::vector<std::string> commands = {
        "loading loading.png loading-small.png gameplay.png panel.png",
        "loading missing.png gameplay.png",
        "calibrate panel.png",
        "calibrate gameplay.png",
        "panel record.json panel.png",
        "panel record.json described.png 1500 219",
        "panel record.json loading-small.png",
        "description described.png 1500 219",
        "description panel.png 1500 219",
        "unknown-command",
    };
    for (const auto& command : commands) {
        // Relative names in the same working directory: the outputs name the files as given.
        const std::string in_dir = "cd '" + dir_.path().string() + "' && ";
        int linux_status = -1;
        int windows_status = -1;
        const std::string linux_out =
            testing::run_command(in_dir + VANTOR_LINUX_INSPECT + " " + command + " 2>/dev/null", &linux_status);
        const std::string windows_out =
            testing::run_command(in_dir + "wine '" + PACKAGE + "/vantor-inspect.exe' " + command + " 2>/dev/null",
                                 &windows_status);
        EXPECT_EQ(windows_out, linux_out) << command;
        EXPECT_EQ(windows_status, linux_status) << command;
    }
}

// vantor-inspect.exe retime and the Linux build on the same videos, one for each container and
// codec the zip reads (made here by FFmpeg from its moving test pattern with loading screens
// laid over it: a load of 30 frames, one of a single frame, one still on screen at the end),
// by default and with --every-frame: the same standard output, CSV and exit status; for a file
// cut off half-way and one that is no video, the same line on standard error; and the same
// table against a live load log.
TEST_F(WindowsPackage, RetimePrintsWhatTheLinuxBuildPrints) {
    testing::write_picture(testing::loading_screen(360, 640), dir_.file("loading.png"));
    const std::string x265 = "-c:v libx265 -x265-params log-level=error -crf 12 ";
    const std::vector<std::pair<std::string, std::string>> videos = {
        {"h264.mp4", "-c:v libx264 -crf 12 -bf 3 -pix_fmt yuv420p"},
        {"h264.flv", "-c:v libx264 -crf 12 -bf 2 -pix_fmt yuv420p"},
        {"hevc.ts", x265 + "-pix_fmt yuv420p"},
        {"hevc10.mkv", x265 + "-pix_fmt yuv420p10le"},
        {"vp9.webm", "-c:v libvpx-vp9 -crf 12 -b:v 0 -deadline realtime -cpu-used 8 -pix_fmt yuv420p"},
        {"av1.mkv", "-c:v libaom-av1 -crf 20 -cpu-used 8 -row-mt 1 -pix_fmt yuv420p"},
        {"mpeg4.mp4", "-c:v mpeg4 -q:v 1 -bf 2 -pix_fmt yuv420p"},
    };
    const std::string in_dir = "cd '" + dir_.path().string() + "' && ";
    for (const auto& [name, codec] : videos) {
        int status = -1;
        const std::string said = testing::run_command(
            in_dir +
                "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=60:duration=4 "
                "-i loading.png -filter_complex \"[0:v][1:v]overlay=enable='between(n,30,59)+eq(n,100)+gte(n,200)'[v]\" "
                "-map '[v]' -g 60 " +
                codec + " " + name + " 2>&1",
            &status);
        ASSERT_EQ(status, 0) << name << ": " << said;
    }
    {
        std::ifstream whole(dir_.file("hevc10.mkv"), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(whole), {});
        std::ofstream(dir_.file("cut.mkv"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        std::ofstream(dir_.file("notes.mp4")) << "not a video\n";
    }

    struct Run {
        int status = -1;
        std::string out;
        std::string err;
        std::string csv;
    };
    auto run = [&](const std::string& program, const std::string& args, const std::string& csv) {
        Run result;
        fs::remove(dir_.file(csv));
        const std::string err = dir_.file("stderr.txt");
        result.out = testing::run_command(in_dir + program + " retime " + args + " --csv " + csv + " 2>'" + err + "'",
                                          &result.status);
        result.err = unix_lines(read_text(err));
        result.csv = read_text(dir_.file(csv));
        return result;
    };
    for (const std::string video : {"h264.mp4", "h264.flv", "hevc.ts", "hevc10.mkv", "vp9.webm", "av1.mkv", "mpeg4.mp4",
                                    "cut.mkv", "notes.mp4"}) {
        for (const std::string mode : {"", " --every-frame"}) {
            SCOPED_TRACE(video + mode);
            const Run on_linux = run(VANTOR_LINUX_INSPECT, video + mode, "linux.csv");
            const Run on_windows = run("wine '" + PACKAGE + "/vantor-inspect.exe'", video + mode, "windows.csv");
            EXPECT_EQ(on_windows.out, on_linux.out);
            EXPECT_EQ(on_windows.csv, on_linux.csv);
            EXPECT_EQ(on_windows.status, on_linux.status);
            EXPECT_EQ(on_windows.err, on_linux.err);
            if (video == "cut.mkv") {
                EXPECT_EQ(on_linux.status, 1);
                EXPECT_NE(on_linux.err.find("cut.mkv: reading stopped at "), std::string::npos) << on_linux.err;
            } else if (video == "notes.mp4") {
                EXPECT_EQ(on_linux.err, "vantor-inspect: notes.mp4: not a video that can be read\n");
            } else {
                // The loads, the last one open at the video's end, found by both; the load of a single
                // frame surely by --every-frame (the default is exact from what its summary says).
                EXPECT_EQ(on_linux.status, 0) << on_linux.err;
                EXPECT_NE(on_linux.out.find("\"first_frame\": 30, \"end_frame\": 60}"), std::string::npos)
                    << on_linux.out;
                if (!mode.empty() || on_linux.out.find("\"exact_from_frames\": 1}") != std::string::npos) {
                    EXPECT_NE(on_linux.out.find("\"loads\": 3,"), std::string::npos) << on_linux.out;
                    EXPECT_NE(on_linux.out.find("\"first_frame\": 100, \"end_frame\": 101}"), std::string::npos)
                        << on_linux.out;
                }
            }
        }
    }
    // Against a live load log (the loads of the video a moment of the runner's clock on, one of
    // them not taken, one missing): the same table.
    std::ofstream(dir_.file("loads.csv"), std::ios::binary)
        << "start,duration_s,timer\n2026-12-17T20:14:00.500+01:00,0.500,paused\n"
           "2026-12-17T20:14:01.667+01:00,0.017,not connected\n";
    const Run on_linux = run(VANTOR_LINUX_INSPECT, "h264.mp4 --every-frame --against loads.csv", "linux.csv");
    const Run on_windows =
        run("wine '" + PACKAGE + "/vantor-inspect.exe'", "h264.mp4 --every-frame --against loads.csv", "windows.csv");
    EXPECT_EQ(on_windows.out, on_linux.out);
    EXPECT_EQ(on_windows.csv, on_linux.csv);
    EXPECT_EQ(on_windows.status, on_linux.status);
    EXPECT_EQ(on_windows.err, on_linux.err);
    EXPECT_EQ(on_linux.status, 0) << on_linux.err;
    EXPECT_NE(on_linux.out.find("\"matched\": 2, \"only_in_video\": 1,"), std::string::npos) << on_linux.out;
    EXPECT_NE(on_linux.err.find("2 loads in the video the timer did not take"), std::string::npos) << on_linux.err;
}

// vantor-inspect.exe against an implementation of the rules of its own, on frames drawn at
// run time outside the project (tests/oracle/check_inspect.py).
TEST_F(WindowsPackage, InspectAgreesWithAnIndependentImplementationOfTheRules) {
    int status = -1;
    const std::string report =
        testing::run_command(std::string(VANTOR_SOURCE_DIR) +
                                 "/tests/oracle/check_inspect.py --seed 23 --frames 5 --path-style wine -- wine '" +
                                 PACKAGE + "/vantor-inspect.exe' 2>&1",
                             &status);
    EXPECT_EQ(status, 0) << report;
}

// The hot-key `virtual_key`, pressed with the pointer over the game, saves the frame as a PNG
// named with the pointer's place in the client area: its path, or none when no press saved one.
fs::path WindowsPackage::press_for_screenshot(const std::string& virtual_key) {
    game_->send("pointer 100 200");
    const auto screenshot_taken = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir_.file("screenshots"), error)) {
            if (entry.path().filename().string().ends_with("_100_200.png")) return entry.path();
        }
        return fs::path();
    };
    wait_until(
        [&] {
            // Wine passes the pointer's move on to other processes a little later, and a
            // press while the window was still being restored saves nothing: press again.
            game_->send("key " + virtual_key);
            return wait_until([&] { return !screenshot_taken().empty(); }, 2s);
        },
        SLOW);
    return screenshot_taken();
}

// The Win32 frame source in the real program: the game window found, followed through its
// states, and read through PrintWindow at its client size with the cursor, as the screenshot
// hot-key shows (a PNG of the latest frame, named with the cursor's position). Wine cannot draw
// one process's window into another's device context (WM_PRINT does not cross processes
// there), so the pixels read here are black; win32_capture_wine checks them within one process.
// `capture` is the settings' [capture] section.
void WindowsPackage::follow_the_game_window(const std::string& capture, const std::function<void(Program&)>& started,
                                            const std::function<void(Program&)>& playing) {
    start_desktop();
    write_ini("[livesplit]\nenabled = 0\n[debug]\nscreenshot_hotkey = f9\n" + capture);
    show(testing::gameplay(GAME_ROWS, GAME_COLS), "gameplay");
    game_->send("close");
    auto vantor = start();
    std::size_t at = 0;
    ASSERT_TRUE(trace_shows(*vantor, "D2R window: not found - ", at)) << vantor->err();
    started(*vantor);
    game_->send("open");
    ASSERT_TRUE(trace_shows(*vantor, "D2R window: playing - ", at)) << vantor->err();
    game_->send("minimize");
    ASSERT_TRUE(trace_shows(*vantor, "D2R window: minimized - ", at)) << vantor->err();
    game_->send("restore");
    ASSERT_TRUE(trace_shows(*vantor, "D2R window: playing - ", at)) << vantor->err();

    const fs::path screenshot = press_for_screenshot("0x78");  // F9
    EXPECT_FALSE(screenshot.empty()) << vantor->out() << vantor->err();
    EXPECT_TRUE(wait_until(
        [&] {
            return testing::run_command("identify -format '%m %w %h' '" + screenshot.string() + "' 2>/dev/null") ==
                   "PNG " + std::to_string(GAME_COLS) + " " + std::to_string(GAME_ROWS);
        },
        10s));
    playing(*vantor);

    ASSERT_TRUE(testing::close_window(x_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(SLOW), 0) << vantor->err();
    finished_ = unix_lines(vantor->out());
}

// Its cost too, as the program measures it through GetProcessTimes: on the status window's line,
// and in the log once ten seconds are measured.
TEST_F(WindowsPackage, ReadsTheGameWindowThroughPrintWindow) {
    follow_the_game_window(
        "", [](Program&) {},
        [this](Program& vantor) {
            std::size_t at = 0;
            EXPECT_TRUE(trace_shows(vantor, "Cost: capture ", at)) << vantor.err();
            EXPECT_TRUE(output_shows(vantor, "Capture cost: ", SLOW)) << vantor.out();
        });
    EXPECT_EQ(finished_.find("Windows.Graphics.Capture"), std::string::npos) << finished_;
    const std::size_t line = finished_.find("Capture cost: ");
    ASSERT_NE(line, std::string::npos) << finished_;
    const std::string text = finished_.substr(line, finished_.find('\n', line) - line);
    EXPECT_NE(text.find(" a second; Vantor "), std::string::npos) << text;
    std::printf("the line: %s\n", text.c_str());
}

// [capture] method = wgc where there is no Windows.Graphics.Capture (Wine has none): one line
// that names the call that failed and its HRESULT, said once, before the game window is looked
// for, and the same captures through PrintWindow as without the setting.
TEST_F(WindowsPackage, FallsBackFromWgcToPrintWindow) {
    const std::string said = "Windows.Graphics.Capture is unavailable (";
    follow_the_game_window("[capture]\nmethod = wgc\n", [&](Program& vantor) {
        EXPECT_TRUE(output_shows(vantor, "); capturing with printwindow\n")) << vantor.out();
    });
    const std::size_t line = finished_.find(said);
    ASSERT_NE(line, std::string::npos) << finished_;
    const std::string text = finished_.substr(line, finished_.find('\n', line) - line);
    EXPECT_NE(text.find(" returned 0x"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("); capturing with printwindow")) << text;
    EXPECT_EQ(finished_.find(said, line + 1), std::string::npos) << "said once: " << finished_;
    std::printf("the line: %s\n", text.c_str());
}

// The whole program on a Windows desktop, its pictures from the replay file: LiveSplit paused
// and resumed over Winsock at every load, the status window, Calibrate, an item report over
// HTTPS through Schannel, and a clean end.
TEST_F(WindowsPackage, RunsEndToEnd) {
    x_ = std::make_unique<testing::Xvfb>();
    testing::LiveSplitStandIn timer(16834);
    ASSERT_TRUE(timer.listening()) << testing::port_holder(16834);
    const auto certificate = testing::make_certificate(dir_, "service");
    testing::HttpsServer service(certificate);
    const std::string key = "wine-secret-key-7d21";
    // By name: curl's Schannel matches a certificate's DNS names, not its IP addresses.
    std::string url = service.url();
    url.replace(url.find("127.0.0.1"), 9, "localhost");
    write_ini("[vantor]\napi_url = " + url + "\napi_key = " + key + "\n");
    const std::string replay = dir_.file("replay.png");
    const auto show_replay = [&](const Frame& frame) { testing::write_picture(frame, replay); };

    const Frame panel = testing::open_empty_panel(GAME_ROWS, GAME_COLS);
    show_replay(testing::gameplay(GAME_ROWS, GAME_COLS));
    auto vantor = start({{"SSL_CERT_FILE", windows_path(certificate.cert_file)}, {"VANTOR_FRAME_SOURCE", "replay"}});
    ASSERT_TRUE(output_shows(*vantor, "Connected to LiveSplit server at localhost:16834\n"))
        << vantor->out() << vantor->err();
    ASSERT_TRUE(trace_shows(*vantor, "D2R window: playing - ")) << vantor->err();

    // The states the timer was told, in order (written again on every beat; repeats folded).
    std::string expected = "U";
    const auto expect_states = [&](const std::string& more) {
        expected += more;
        EXPECT_TRUE(wait_until([&] { return timer.states() == expected; }, SLOW))
            << timer.states() << " for " << expected;
    };
    expect_states("");
    for (int load = 0; load < 3; ++load) {
        SCOPED_TRACE("load " + std::to_string(load));
        show_replay(testing::loading_screen(GAME_ROWS, GAME_COLS));
        expect_states("P");
        show_replay(testing::gameplay(GAME_ROWS, GAME_COLS));
        expect_states("U");
    }

    // The status window as the user sees it: both lines and the button.
    ASSERT_TRUE(trace_shows(*vantor, "LiveSplit server: connected")) << vantor->err();
    const std::string picture = dir_.file("status-window.png");
    ASSERT_TRUE(testing::save_window_picture(x_->display(), "Vantor IGT", picture));
    EXPECT_GT(std::stoi(testing::run_command("identify -format '%k' " + picture)), 2) << "labels and a button drawn";
    if (const char* keep = std::getenv("VANTOR_STATUS_SCREENSHOT")) {
        fs::copy_file(picture, keep, fs::copy_options::overwrite_existing);
    }

    // Calibrate on the open, empty panel: the files are written, and the record is what the
    // Linux build measures on the same picture.
    // A load that ends on the panel marks the moment the panel is read: the resume is sent.
    show_replay(testing::loading_screen(GAME_ROWS, GAME_COLS));
    expect_states("P");
    show_replay(panel);
    expect_states("U");
    const std::string panel_png = dir_.file("panel.png");
    testing::write_picture(panel, panel_png);
    testing::press_calibrate(x_->display());
    ASSERT_TRUE(output_shows(*vantor, "saved inventory_calibration.jpg\n")) << vantor->out() << vantor->err();
    const std::string measured = testing::run_command(std::string(VANTOR_LINUX_INSPECT) + " calibrate " + panel_png);
    EXPECT_EQ(read_text(dir_.file("vantor.json")),
              "{\"format_version\": 1, \"calibration\": " + measured.substr(0, measured.size() - 1) + "}\n");
    // The first frame read with the record reports every active slot empty, over Schannel.
    ASSERT_TRUE(wait_until([&] { return !service.requests().empty(); }, SLOW)) << vantor->out() << vantor->err();
    EXPECT_EQ(service.requests()[0].target, "/d2r/remove-items");
    EXPECT_EQ(service.requests()[0].header_values("Authorization"), std::vector<std::string>{"Bearer " + key});

    ASSERT_TRUE(testing::close_window(x_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(SLOW), 0) << vantor->err();
    EXPECT_EQ(timer.states(), expected) << "nothing more was sent";
    EXPECT_EQ(vantor->out().find(key), std::string::npos);
    EXPECT_EQ(vantor->err().find(key), std::string::npos);
}

// Settings under Wine, as a runner uses it: opened from the status window, the LiveSplit link
// switched off with the keyboard and saved. The runner's file changes on the one line, with its
// Windows line ends, and the timer sees the connection go at once, without a restart.
TEST_F(WindowsPackage, SettingsSavesAndAppliesAChange) {
    x_ = std::make_unique<testing::Xvfb>();
    testing::LiveSplitStandIn timer(16834);
    ASSERT_TRUE(timer.listening()) << testing::port_holder(16834);
    write_ini("; mine\r\n[livesplit]\r\nenabled = 1\r\n");
    testing::write_picture(testing::gameplay(), dir_.file("replay.png"));
    auto vantor = start({{"VANTOR_FRAME_SOURCE", "replay"}});
    ASSERT_TRUE(timer.wait_for_connections(1, SLOW)) << vantor->out() << vantor->err();
    ASSERT_TRUE(trace_shows(*vantor, "LiveSplit server: connected")) << vantor->err();

    testing::press_settings(x_->display());
    ASSERT_TRUE(wait_until([&] { return testing::window_size(x_->display(), "Settings").height > 0; }, SLOW))
        << "the dialog opens";
    // The first field has the focus: the LiveSplit link's box. Return presses Save.
    ASSERT_TRUE(testing::press_keys(x_->display(), "Settings", "space Return"));
    EXPECT_TRUE(
        wait_until([&] { return read_text(dir_.file("vantor.ini")) == "; mine\r\n[livesplit]\r\nenabled = 0\r\n"; },
                   SLOW))
        << read_text(dir_.file("vantor.ini"));
    EXPECT_TRUE(timer.wait_for_end_of(0, SLOW)) << "the link stops";
    EXPECT_TRUE(output_shows(*vantor, "Settings saved to vantor.ini\n")) << vantor->out();
    EXPECT_TRUE(trace_shows(*vantor, "LiveSplit server: disabled")) << vantor->err();

    ASSERT_TRUE(testing::close_window(x_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(SLOW), 0) << vantor->err();
    EXPECT_EQ(timer.connections(), 1) << "no restart, no new connection";
}

// The screenshot hot-key changed in Settings listens at once: the field records the key pressed
// (F8), Save writes it in place of the old one (F9), and F8 saves a screenshot of the game
// window without a restart. (That a stopped listener's keys do nothing, and a new listener's
// do, hotkey_wine shows.)
TEST_F(WindowsPackage, SettingsChangesTheScreenshotHotkeyAtOnce) {
    start_desktop();
    write_ini("[livesplit]\r\nenabled = 0\r\n[debug]\r\nscreenshot_hotkey = f9\r\n");
    show(testing::gameplay(GAME_ROWS, GAME_COLS), "gameplay");
    auto vantor = start();
    ASSERT_TRUE(trace_shows(*vantor, "D2R window: playing - ")) << vantor->err();

    testing::press_settings(x_->display());
    ASSERT_TRUE(wait_until([&] { return testing::window_size(x_->display(), "Settings").height > 0; }, SLOW))
        << "the dialog opens";
    // From the first field (the LiveSplit link's box) Tab passes LiveSplit One, the port, the
    // other pages, Copy, the picture's source, the device, Refresh, the crop, the rate, the API
    // key, Show, the service's URL and the capture method to the hot-key field, which records
    // F8; Tab leaves it (Return there would be recorded too) and Return presses Save.
    ASSERT_TRUE(testing::press_keys(x_->display(), "Settings",
                                    "Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab F8 Tab Return"));
    EXPECT_TRUE(wait_until(
        [&] {
            return read_text(dir_.file("vantor.ini")) ==
                   "[livesplit]\r\nenabled = 0\r\n[debug]\r\nscreenshot_hotkey = f8\r\n";
        },
        SLOW))
        << read_text(dir_.file("vantor.ini"));
    ASSERT_TRUE(output_shows(*vantor, "Settings saved to vantor.ini\n")) << vantor->out();

    // With the pointer back over the game (press_settings moved it away), F8.
    ASSERT_FALSE(press_for_screenshot("0x77").empty()) << vantor->out() << vantor->err();
    ASSERT_TRUE(testing::close_window(x_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(SLOW), 0) << vantor->err();
}

// A capture device through DirectShow where Windows (here Wine) has none: one line naming it, the
// status window says not found, Settings' list says none was found, and the program ends as
// closed.
TEST_F(WindowsPackage, ADeviceThatIsNotThereIsOneLineAndTheListSaysNone) {
    x_ = std::make_unique<testing::Xvfb>();
    write_ini("[livesplit]\r\nenabled = 0\r\n[capture]\r\nsource = device\r\ndevice = OBS Virtual Camera\r\n");
    auto vantor = start();
    ASSERT_TRUE(trace_shows(*vantor, "Capture device: OBS Virtual Camera - not found")) << vantor->err();
    ASSERT_TRUE(output_shows(*vantor, "Cannot open capture device OBS Virtual Camera (")) << vantor->out();
    testing::press_settings(x_->display());
    ASSERT_TRUE(wait_until([&] { return testing::window_size(x_->display(), "Settings").height > 0; }, SLOW))
        << "the dialog opens";
    EXPECT_TRUE(output_shows(*vantor, "No capture device found (dshow)\n")) << vantor->out();
    ASSERT_TRUE(testing::close_window(x_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(SLOW), 0) << vantor->err();
    const std::string out = unix_lines(vantor->out());
    const std::size_t said = out.find("Cannot open capture device OBS Virtual Camera (");
    EXPECT_EQ(out.find("Cannot open capture device", said + 1), std::string::npos) << "said once: " << out;
    std::printf("the line: %s\n", out.substr(said, out.find('\n', said) - said).c_str());
}

// With VANTOR_FRAME_SOURCE=replay the program reads its picture from a file, on Windows too.
TEST_F(WindowsPackage, ReplaysThePictureInItsFile) {
    x_ = std::make_unique<testing::Xvfb>();
    write_ini("[livesplit]\nenabled = 0\n");
    const std::string replay = dir_.file("replay.png");
    testing::write_picture(testing::gameplay(), replay);
    auto vantor = start({{"VANTOR_FRAME_SOURCE", "replay"}});
    ASSERT_TRUE(trace_shows(*vantor, "D2R window: playing - ")) << vantor->err();
    testing::write_picture(testing::loading_screen(), replay);
    EXPECT_TRUE(output_shows(*vantor, EVENT_TRUE)) << vantor->out();
    testing::write_picture(testing::gameplay(), replay);
    EXPECT_TRUE(output_shows(*vantor, EVENT_FALSE)) << vantor->out();
    ASSERT_TRUE(testing::close_window(x_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(SLOW), 0) << vantor->err();
}

// vantor.exe is a window program (no console window when started from Explorer);
// vantor-inspect.exe stays a console program.
TEST_F(WindowsPackage, VantorIsAWindowProgramAndInspectAConsoleOne) {
    const auto subsystem = [](const std::string& program) {
        const std::string listing = testing::run_command(std::string(VANTOR_MINGW_OBJDUMP) + " -p '" + program + "'");
        // The line that starts with the word: MajorSubsystemVersion comes before it.
        const auto at = listing.find("\nSubsystem");
        return at == std::string::npos ? std::string() : listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
    };
    EXPECT_NE(subsystem(PACKAGE + "/vantor.exe").find("(Windows GUI)"), std::string::npos)
        << subsystem(PACKAGE + "/vantor.exe");
    EXPECT_NE(subsystem(PACKAGE + "/vantor-inspect.exe").find("(Windows CUI)"), std::string::npos);
}

// The lines but those of the capture's cost, whose figures are each machine's own.
std::string without_cost(const std::string& text) {
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Capture cost: ")) kept += line + "\n";
    }
    return kept;
}

// Started from a console, the lines show there; either way vantor.log has them, the same lines
// the Linux program prints for the same run (but the capture's cost), and never the key.
TEST_F(WindowsPackage, WritesTheSameLinesToVantorLogAsTheLinuxProgramPrints) {
    const std::string key = "log-secret-key-5e3a";
    // `traced`: the status trace on standard error can be seen (not without a console).
    const auto run = [&](const std::vector<std::string>& command, const std::map<std::string, std::string>& environment,
                         const std::string& working_dir, bool traced = true) {
        std::ofstream(working_dir + "/vantor.ini")
            << "[livesplit]\nenabled = 0\n[vantor]\napi_url = https://127.0.0.1:9\n"
            << "api_key = " << key << "\n";
        const std::string replay = working_dir + "/replay.png";
        testing::write_picture(testing::gameplay(), replay);
        Program vantor(command, working_dir, environment);
        if (traced) {
            EXPECT_TRUE(
                wait_until([&] { return unix_lines(vantor.err()).find("D2R window: playing - ") != std::string::npos; },
                           SLOW))
                << vantor.err();
        } else {
            // Its window, to close at the end; the loading screen may then be the first picture
            // it reads, which makes the same load.
            EXPECT_TRUE(testing::wait_for_window(x_->display(), "Vantor IGT", SLOW));
        }
        testing::write_picture(testing::loading_screen(), replay);
        // Standard output when there is one, vantor.log where there is not.
        EXPECT_TRUE(wait_until(
            [&] {
                return unix_lines(vantor.out() + read_text(working_dir + "/vantor.log")).find(EVENT_TRUE) !=
                       std::string::npos;
            },
            SLOW));
        testing::write_picture(testing::gameplay(), replay);
        EXPECT_TRUE(wait_until([&] { return !read_text(working_dir + "/loads.csv").empty(); }, SLOW));
        EXPECT_TRUE(testing::close_window(x_->display(), "Vantor IGT"));
        EXPECT_EQ(vantor.wait(SLOW), 0) << vantor.err();
        return without_cost(unix_lines(vantor.out()));
    };
    x_ = std::make_unique<testing::Xvfb>();
    testing::TempDir linux_dir;
    auto linux_environment = testing::desktop_environment(x_->display());
    linux_environment.insert({{"VANTOR_FRAME_SOURCE", "replay"}, {"VANTOR_TRACE_STATUS", "1"}});
    const std::string linux_out = run({VANTOR_LINUX_PROGRAM}, linux_environment, linux_dir.path().string());
    EXPECT_NE(linux_out.find(EVENT_TRUE + "\n" + EVENT_FALSE + "\n"), std::string::npos) << linux_out;

    // From a console (here: standard output taken by the test), the lines show there too.
    auto windows_environment = wine_environment(x_->display());
    windows_environment.insert({{"VANTOR_FRAME_SOURCE", "replay"}, {"VANTOR_TRACE_STATUS", "1"}});
    const std::string console = run({"wine", PACKAGE + "/vantor.exe"}, windows_environment, dir_.path().string());
    const std::string log = without_cost(unix_lines(read_text(dir_.file("vantor.log"))));
    EXPECT_EQ(console, linux_out);
    EXPECT_EQ(log, linux_out);

    // Started the way Explorer starts it, with no console and in its own folder (as start
    // does): vantor.log alone has the lines.
    testing::TempDir detached;
    fs::copy_file(PACKAGE + "/vantor.exe", detached.file("vantor.exe"));
    const std::string started = run({"wine", "start", "/wait", "/unix", detached.file("vantor.exe")},
                                    windows_environment, detached.path().string(), false);
    EXPECT_EQ(without_cost(unix_lines(read_text(detached.file("vantor.log")))), linux_out);
    for (const std::string& text : {linux_out, console, log, started}) EXPECT_EQ(text.find(key), std::string::npos);
}

}  // namespace
}  // namespace vantor

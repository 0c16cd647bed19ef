// The real program on a desktop: a private X server, the test game window at 1920 x 1080 read
// by the X11 frame source, a stand-in LiveSplit server on the real port and a stand-in item
// service on loopback. Everything is observed from outside: the status window's texts (traced
// on standard error), the log lines, the bytes the timer receives and the requests the item
// service reads.
#include "support/desktop.h"
#include "support/cost_lines.h"
#include "support/frames.h"
#include "support/game_window.h"
#include "support/https_server.h"
#include "support/live_split_one_stand_in.h"
#include "support/live_split_stand_in.h"
#include "support/port_holder.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::Program;
using testing::wait_until;

constexpr int ROWS = 1080;
constexpr int COLS = 1920;
const std::string EVENT_TRUE = "{\"event\": \"is_loading_change\", \"value\": true}\n";
const std::string EVENT_FALSE = "{\"event\": \"is_loading_change\", \"value\": false}\n";
const std::string PAUSE = "pausegametime\r\n";
const std::string UNPAUSE = "unpausegametime\r\n";

// The first line of `text` at or after `from` that `matches`; the offset just after it, or none.
std::optional<std::size_t> find_line(const std::string& text, const std::function<bool(std::string_view)>& matches,
                                     std::size_t from) {
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        if (end == std::string::npos) return std::nullopt;  // a line still being written
        if (matches(std::string_view(text).substr(from, end - from))) return end + 1;
        from = end + 1;
    }
    return std::nullopt;
}

// The frame rate after a status text: any, 0 (none measured yet) or one measured (not 0).
enum class Rate { any, zero, measured };

bool is_rate(std::string_view digits, Rate rate) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    return rate == Rate::any || (rate == Rate::zero) == (digits == "0");
}

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::GameWindow::default_program().empty()) {
            GTEST_SKIP() << "this build reads no X11 windows";
        }
        x_ = std::make_unique<testing::Xvfb>();
        game_ = std::make_unique<testing::GameWindow>(x_->display());
        // Below the status window, which the server puts at the top left: the Calibrate button
        // stays clickable and the status window's picture shows only itself. The game window
        // reaches beyond the screen, which the capture reads all the same.
        game_->send("move 0 150");
    }

    // Shows `frame` in the game window, through a PNG file named `name`.
    void show(const Frame& frame, const std::string& name) {
        testing::write_picture(frame, dir_.file(name));
        game_->send("show " + dir_.file(name));
    }

    // Gameplay and a loading screen at the desktop's size, as PNG files; their paths.
    std::pair<std::string, std::string> write_screens() {
        const std::string gameplay = dir_.file("gameplay.png");
        const std::string loading = dir_.file("loading.png");
        testing::write_picture(testing::gameplay(ROWS, COLS), gameplay);
        testing::write_picture(testing::loading_screen(ROWS, COLS), loading);
        return {gameplay, loading};
    }

    void write_ini(const std::string& text) { std::ofstream(dir_.file("vantor.ini")) << text; }

    std::unique_ptr<Program> start(std::map<std::string, std::string> environment = {}) {
        environment.merge(testing::desktop_environment(x_->display()));
        environment.insert({{"VANTOR_FRAME_SOURCE", ""},  // the platform's own: X11
                            {"VANTOR_TRACE_STATUS", "1"}});
        return std::make_unique<Program>(testing::vantor_program(), dir_.path().string(), environment);
    }

    // Waits for the line `line` of the status trace at or after `from`; returns the offset
    // after it, where the next wait begins. Fails the test (and returns `from`) when none comes.
    std::size_t expect_trace(const Program& vantor, const std::function<bool(std::string_view)>& line,
                             const std::string& description, std::size_t from) {
        std::optional<std::size_t> after;
        const bool seen = wait_until([&] { return (after = find_line(vantor.err(), line, from)).has_value(); }, 20s);
        EXPECT_TRUE(seen) << "no line \"" << description << "\" after:\n" << vantor.err().substr(from);
        return seen ? *after : from;
    }
    std::size_t expect_trace(const Program& vantor, const std::string& line, std::size_t from) {
        return expect_trace(
            vantor, [&](std::string_view seen) { return seen == line; }, line, from);
    }
    // The game window's line: the status text, " - " and the frame rate.
    std::size_t expect_status(const Program& vantor, const std::string& status, std::size_t from,
                              Rate rate = Rate::any) {
        const std::string prefix = "D2R window: " + status + " - ";
        return expect_trace(
            vantor,
            [&](std::string_view seen) {
                return seen.starts_with(prefix) && is_rate(seen.substr(prefix.size()), rate);
            },
            prefix + (rate == Rate::zero       ? "0"
                      : rate == Rate::measured ? "<not 0>"
                                               : "<rate>"),
            from);
    }

    testing::TempDir dir_;
    std::unique_ptr<testing::Xvfb> x_;
    std::unique_ptr<testing::GameWindow> game_;
};

TEST_F(Desktop, StatusFollowsTheGameWindowThroughItsStates) {
    write_ini("[livesplit]\nenabled = 0\n");
    game_->send("close");
    auto vantor = start();
    std::size_t at = expect_status(*vantor, "not found", 0, Rate::zero);
    EXPECT_NE(vantor->err().find("LiveSplit server: disabled\n"), std::string::npos) << vantor->err();
    // What to do next, under the lines; the window's hint goes once the game is found.
    expect_trace(*vantor, "Hint: D2R window: Looking for a window titled \"Diablo II: Resurrected\"", 0);
    expect_trace(*vantor, "Hint: LiveSplit server: No timer link is on: switch one on in Settings", 0);

    show(testing::gameplay(ROWS, COLS), "gameplay.png");
    game_->send("open");
    at = expect_status(*vantor, "playing", at);
    expect_trace(*vantor, "Hint: D2R window: (none)", 0);
    game_->send("minimize");
    at = expect_status(*vantor, "minimized", at);
    game_->send("restore");
    at = expect_status(*vantor, "playing", at);

    show(testing::loading_screen(ROWS, COLS), "loading.png");
    at = expect_status(*vantor, "loading", at);
    EXPECT_TRUE(vantor->wait_for_output(EVENT_TRUE)) << vantor->out();
    show(testing::gameplay(ROWS, COLS), "gameplay.png");
    EXPECT_TRUE(vantor->wait_for_output(EVENT_FALSE)) << vantor->out();
    at = expect_status(*vantor, "playing", at);

    // Once 30 frames are counted the rate shows; a closed game keeps the last rate measured.
    at = expect_status(*vantor, "playing", at, Rate::measured);
    game_->send("close");
    at = expect_status(*vantor, "not found", at, Rate::measured);

    ASSERT_TRUE(testing::close_window(x_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(20s), 0) << vantor->err();
    EXPECT_EQ(vantor->out(), EVENT_TRUE + EVENT_FALSE);
}

// What the capture costs, measured by the program itself: on the status window's line while it
// runs, and in the log once ten seconds are measured. The window source keeps to its rate.
TEST_F(Desktop, TheCostLineAndTheLogSayWhatTheCaptureCosts) {
    write_ini("[livesplit]\nenabled = 0\n[capture]\nrate = 40\n");
    show(testing::gameplay(ROWS, COLS), "gameplay.png");
    const auto started = std::chrono::steady_clock::now();
    auto vantor = start();
    std::optional<testing::CostFigures> figures;
    std::string shown;
    expect_trace(
        *vantor,
        [&](std::string_view seen) {
            if (!seen.starts_with("Cost: ")) return false;
            shown = std::string(seen.substr(6));
            figures = testing::shown_cost(shown);
            return figures && figures->per_second > 0;
        },
        "Cost: capture <ms> ms a frame, <n> a second; Vantor <p> % of a core", 0);
    ASSERT_TRUE(figures) << shown;
    EXPECT_LE(figures->per_second, 41) << "never faster than [capture] rate: " << shown;

    std::optional<std::chrono::steady_clock::time_point> logged_at;
    ASSERT_TRUE(wait_until(
        [&] {
            std::istringstream out(vantor->out());
            for (std::string l; std::getline(out, l);) {
                if (!testing::logged_cost(l)) continue;
                logged_at = std::chrono::steady_clock::now();
                std::printf("the line: %s\n", l.c_str());
                return true;
            }
            return false;
        },
        30s))
        << vantor->out();
    EXPECT_GE(*logged_at - started, 10s) << "logged once a full ten seconds are measured";

    ASSERT_TRUE(testing::close_window(x_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(20s), 0) << vantor->err();
}

TEST_F(Desktop, PausesAtEachLoadingScreenAndUnpausesAfterIt) {
    testing::LiveSplitStandIn server(16834);
    ASSERT_TRUE(server.listening()) << testing::port_holder(16834);
    const auto [gameplay, loading] = write_screens();
    game_->send("show " + gameplay);
    auto vantor = start();
    ASSERT_TRUE(vantor->wait_for_output("Connected to LiveSplit server at localhost:16834\n", 20s))
        << vantor->out() << vantor->err();
    std::size_t at = expect_status(*vantor, "playing", 0);

    // The states the timer was told, in order, each written again on the link's beats.
    const auto states = [&] { return server.states(); };
    // The connection first carries the state of its moment: not loading.
    std::string expected = "U";
    EXPECT_TRUE(wait_until([&] { return states() == expected; }, 20s)) << states();
    const auto expect_received = [&](const std::string& command) {
        expected += command == PAUSE ? 'P' : 'U';
        EXPECT_TRUE(wait_until([&] { return states() == expected; }, 20s)) << states() << " for " << expected;
    };
    game_->send("show " + loading);
    expect_received(PAUSE);
    game_->send("show " + gameplay);
    expect_received(UNPAUSE);

    // Under another window the capture still reads the game's own pixels.
    game_->send("cover");
    game_->send("show " + loading);
    expect_received(PAUSE);
    game_->send("show " + gameplay);
    expect_received(UNPAUSE);
    game_->send("uncover");

    // The game ends during a loading screen: the timer stays paused until gameplay shows again.
    game_->send("show " + loading);
    expect_received(PAUSE);
    game_->send("close");
    at = expect_status(*vantor, "not found", at);
    game_->send("show " + gameplay);
    game_->send("open");
    expect_received(UNPAUSE);

    // The status window as the user sees it, once it shows the connection and a frame rate.
    expect_trace(*vantor, "LiveSplit server: connected", 0);
    expect_status(*vantor, "playing", at, Rate::measured);
    const std::string picture = dir_.file("status-window.png");
    ASSERT_TRUE(testing::save_window_picture(x_->display(), "Vantor IGT", picture));
    const testing::WindowSize size = testing::window_size(x_->display(), "Vantor IGT");
    EXPECT_EQ(testing::run_command("identify -format '%m %w %h' " + picture),
              "PNG " + std::to_string(size.width) + " " + std::to_string(size.height));
    EXPECT_GT(std::stoi(testing::run_command("identify -format '%k' " + picture)), 2) << "labels and a button drawn";
    if (const char* keep = std::getenv("VANTOR_STATUS_SCREENSHOT")) {
        // A picture for the documentation: VANTOR_STATUS_SCREENSHOT=path.png.
        std::filesystem::copy_file(picture, keep, std::filesystem::copy_options::overwrite_existing);
    }

    ASSERT_TRUE(testing::close_window(x_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(20s), 0) << vantor->err();
    EXPECT_EQ(vantor->out(), "Connected to LiveSplit server at localhost:16834\n" + EVENT_TRUE + EVENT_FALSE +
                                 EVENT_TRUE + EVENT_FALSE + EVENT_TRUE + EVENT_FALSE);
    EXPECT_EQ(states(), expected) << "nothing more was sent";
}

// LiveSplit One as the only timer: it connects to the program's WebSocket server, is told the
// state of its moment on every connection and each load after that; a timer that sends
// something else is dropped with one line and can come back, a page of another origin is
// refused and one of the origins the settings add is not. Every load is written to
// loads.csv as long as it was on screen, and the window's third line counts them.
TEST_F(Desktop, LiveSplitOneIsPausedAtEachLoadAndEveryLoadIsLogged) {
    const int port = testing::free_port();
    write_ini("[livesplit]\nenabled = 0\n[livesplit_one]\nenabled = 1\nport = " + std::to_string(port) +
              "\norigins = http://localhost:8080\n");
    const auto [gameplay, loading] = write_screens();
    game_->send("show " + gameplay);
    auto vantor = start();
    const std::string waiting = "Waiting for LiveSplit One at ws://127.0.0.1:" + std::to_string(port) + "\n";
    ASSERT_TRUE(vantor->wait_for_output(waiting, 20s)) << vantor->out() << vantor->err();
    expect_status(*vantor, "playing", 0);
    const std::size_t hint_at =
        expect_trace(*vantor,
                     "Hint: LiveSplit One: Paste ws://127.0.0.1:" + std::to_string(port) + " into LiveSplit One", 0);

    using Messages = std::vector<std::string>;
    testing::LiveSplitOneStandIn::Options web;
    web.origin = "https://one.livesplit.org";
    auto timer = std::make_unique<testing::LiveSplitOneStandIn>(port, dir_.file("timer1"), web);
    Messages expected = {"open", testing::LSO_INIT, testing::LSO_RESUME};
    const auto expect_messages = [&](testing::LiveSplitOneStandIn& t) {
        EXPECT_TRUE(wait_until([&] { return t.messages() == expected; }, 20s))
            << ::testing::PrintToString(t.messages());
    };
    expect_messages(*timer);

    // Each load: the time the loading picture was on screen, from the moment the game window
    // shows it until gameplay shows again.
    std::vector<double> shown_s;
    const auto load = [&](testing::LiveSplitOneStandIn& t, std::chrono::milliseconds length) {
        // Each moment is the game window's own, just before the picture changed.
        const auto began = game_->show(loading);
        expected.push_back(testing::LSO_PAUSE);
        expect_messages(t);
        std::this_thread::sleep_until(began + length);
        shown_s.push_back(std::chrono::duration<double>(game_->show(gameplay) - began).count());
        expected.push_back(testing::LSO_RESUME);
        expect_messages(t);
    };
    load(*timer, 700ms);
    load(*timer, 1200ms);
    expect_trace(*vantor, "LiveSplit One: connected", 0);
    expect_trace(*vantor, "Hint: LiveSplit One: (none)", hint_at);

    // The timer's page is closed during a load, once the timer has taken the load's pause (on a
    // busy machine the program may otherwise see the load only after the timer has gone, or the
    // answer be lost with a killed connection); the one that connects then is paused at once.
    const auto began = game_->show(loading);
    expected.push_back(testing::LSO_PAUSE);
    expect_messages(*timer);
    timer->runner("leave");
    EXPECT_TRUE(wait_until(
        [&] {
            const auto messages = timer->messages();
            return !messages.empty() && messages.back().rfind("closed", 0) == 0;
        },
        20s))
        << ::testing::PrintToString(timer->messages());
    timer.reset();
    timer = std::make_unique<testing::LiveSplitOneStandIn>(port, dir_.file("timer2"));
    expected = {"open", testing::LSO_INIT, testing::LSO_PAUSE};
    expect_messages(*timer);
    std::this_thread::sleep_until(began + 1500ms);
    shown_s.push_back(std::chrono::duration<double>(game_->show(gameplay) - began).count());
    expected.push_back(testing::LSO_RESUME);
    expect_messages(*timer);

    // A timer that answers with a binary message is dropped with one line; the program goes on.
    timer.reset();
    testing::LiveSplitOneStandIn rude(port, dir_.file("rude"), "binary", 0, true);
    EXPECT_TRUE(
        wait_until([&] { return !rude.messages().empty() && rude.messages().back().rfind("closed", 0) == 0; }, 20s))
        << ::testing::PrintToString(rude.messages());
    EXPECT_TRUE(vantor->wait_for_output("LiveSplit One sent a binary message; closing the connection\n", 20s));
    // Another page is refused; the self-hosted timer the settings name is let in.
    testing::LiveSplitOneStandIn::Options stranger;
    stranger.once = true;
    stranger.origin = "https://evil.example";
    testing::LiveSplitOneStandIn refused(port, dir_.file("stranger"), stranger);
    EXPECT_TRUE(wait_until([&] { return refused.messages() == Messages{"refused 403"}; }, 20s))
        << ::testing::PrintToString(refused.messages());
    testing::LiveSplitOneStandIn::Options self_hosted;
    self_hosted.origin = "http://localhost:8080";
    testing::LiveSplitOneStandIn last(port, dir_.file("timer3"), self_hosted);
    expected = {"open", testing::LSO_INIT, testing::LSO_RESUME};
    expect_messages(last);
    load(last, 900ms);

    expect_trace(
        *vantor, [](std::string_view line) { return line.starts_with("Loads: 4 loads, "); }, "Loads: 4 loads, ...", 0);
    ASSERT_TRUE(testing::close_window(x_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(20s), 0) << vantor->err();
    EXPECT_EQ(testing::count_of(vantor->out(), "LiveSplit One connected"), 4) << vantor->out();
    EXPECT_EQ(testing::count_of(vantor->out(), "LiveSplit One sent"), 1) << vantor->out();
    EXPECT_EQ(testing::count_of(vantor->out(),
                                "Refused a LiveSplit One connection from the origin https://evil.example: "),
              1)
        << vantor->out();

    std::ifstream csv(dir_.file("loads.csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1 + shown_s.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "start,duration_s,timer");
    for (std::size_t i = 0; i < shown_s.size(); ++i) {
        const std::string& line = lines[i + 1];
        const auto first = line.find(',');
        const auto second = line.find(',', first + 1);
        EXPECT_NEAR(std::stod(line.substr(first + 1, second - first - 1)), shown_s[i], 0.040) << line;
        EXPECT_EQ(line.substr(second + 1), "paused") << line;
    }
}

// The value of `"name": "..."` in a JSON text of the item service's bodies.
std::string json_string(const std::string& body, const std::string& name) {
    const std::string opening = "\"" + name + "\": \"";
    const auto begin = body.find(opening);
    if (begin == std::string::npos) return "";
    const auto start = begin + opening.size();
    return body.substr(start, body.find('"', start) - start);
}

struct Picture {
    std::string format;          // "JPEG 126 126": type, width, height
    int mean[3] = {-1, -1, -1};  // R, G, B from 0 to 255
};

// A base64 JPEG picture as ImageMagick reads it.
Picture decode(const testing::TempDir& dir, const std::string& name, const std::string& base64) {
    std::ofstream(dir.file(name + ".b64")) << base64;
    testing::run_command("base64 -d " + dir.file(name + ".b64") + " > " + dir.file(name));
    std::istringstream seen(testing::run_command(
        "identify -format '%m %w %h %[fx:int(255*mean.r+0.5)] %[fx:int(255*mean.g+0.5)] %[fx:int(255*mean.b+0.5)]' " +
        dir.file(name)));
    Picture picture;
    std::string type, width, height;
    seen >> type >> width >> height >> picture.mean[0] >> picture.mean[1] >> picture.mean[2];
    picture.format = type + " " + width + " " + height;
    return picture;
}

// Within the few levels that JPEG compression moves a flat colour.
void expect_colour(const Picture& picture, int r, int g, int b) {
    EXPECT_NEAR(picture.mean[0], r, 6);
    EXPECT_NEAR(picture.mean[1], g, 6);
    EXPECT_NEAR(picture.mean[2], b, 6);
}

TEST_F(Desktop, CalibratesOnTheOpenEmptyPanelThenReportsTheItemPointedAtAndTheNextRunToo) {
    const auto certificate = testing::make_certificate(dir_, "service");
    testing::HttpsServer service(certificate);
    const std::string key = "desktop-secret-key-41c9";
    write_ini("[livesplit]\nenabled = 0\n[vantor]\napi_url = " + service.url() + "\napi_key = " + key + "\n");

    // The head slot as the calibration measures it on this panel (vantor-inspect calibrate).
    const Rect head{1437, 156, 1563, 282};
    const Frame panel = testing::open_empty_panel(ROWS, COLS);
    Frame equipped = panel.clone();
    testing::fill(equipped, head.left, head.top, head.right, head.bottom, Color(30, 140, 220));
    // Pointed at, the item lights up and its description's dark box shows below it.
    Frame described = panel.clone();
    testing::fill(described, head.left, head.top, head.right, head.bottom, Color(70, 180, 250));
    testing::fill(described, 1300, 700, 1700, 950, Color(2, 2, 2));
    testing::write_picture(panel, dir_.file("panel.png"));
    testing::write_picture(equipped, dir_.file("equipped.png"));
    testing::write_picture(described, dir_.file("described.png"));
    testing::write_picture(testing::loading_screen(ROWS, COLS), dir_.file("loading.png"));

    game_->send("show " + dir_.file("panel.png"));
    auto vantor = start({{"SSL_CERT_FILE", certificate.cert_file}});
    expect_status(*vantor, "playing", 0);
    testing::press_calibrate(x_->display());
    ASSERT_TRUE(vantor->wait_for_output("saved inventory_calibration.jpg\n", 20s)) << vantor->out() << vantor->err();
    // From the next frame on the panel is read: every active slot is empty, and reported.
    ASSERT_TRUE(wait_until([&] { return service.requests().size() == 1; }, 20s)) << vantor->out();

    game_->send("pointer " + std::to_string((head.left + head.right) / 2) + " " +
                std::to_string((head.top + head.bottom) / 2));
    // A loading screen marks a moment that can be seen from outside: the frame whose capture
    // ends it (the change to false) reaches item tracking before the next capture, so the
    // equipped slot is the previous frame when the description shows.
    game_->send("show " + dir_.file("loading.png"));
    ASSERT_TRUE(vantor->wait_for_output(EVENT_TRUE, 20s)) << vantor->out();
    game_->send("show " + dir_.file("equipped.png"));
    ASSERT_TRUE(vantor->wait_for_output(EVENT_FALSE, 20s)) << vantor->out();
    game_->send("show " + dir_.file("described.png"));
    ASSERT_TRUE(wait_until([&] { return service.requests().size() == 2; }, 20s)) << vantor->out();
    game_->send("show " + dir_.file("panel.png"));  // the item taken off
    ASSERT_TRUE(wait_until([&] { return service.requests().size() == 3; }, 20s)) << vantor->out();

    ASSERT_TRUE(testing::close_window(x_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(20s), 0) << vantor->err();
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u) << "one report each";
    EXPECT_EQ(requests[0].target, "/d2r/remove-items");
    EXPECT_EQ(testing::count_of(requests[0].body, "[\"character\", \""), 10) << requests[0].body;
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/d2r/item");
    EXPECT_EQ(requests[1].header_values("Authorization"), std::vector<std::string>{"Bearer " + key});
    EXPECT_EQ(requests[1].body.rfind("{ \"container\": \"character\", \"slot\": \"head\", \"item_jpg\": \"", 0), 0u)
        << requests[1].body.substr(0, 100);
    // The item as the frame before showed it, at the slot's whole rectangle (not lit yet);
    // the description box from this frame, as the locator found it.
    const Picture item = decode(dir_, "item.jpg", json_string(requests[1].body, "item_jpg"));
    EXPECT_EQ(item.format, "JPEG 126 126");
    expect_colour(item, 220, 140, 30);
    const Picture description = decode(dir_, "description.jpg", json_string(requests[1].body, "description_jpg"));
    EXPECT_EQ(description.format, "JPEG 394 244");
    expect_colour(description, 2, 2, 2);
    EXPECT_EQ(requests[2].target, "/d2r/remove-items");
    EXPECT_EQ(requests[2].body, "[[\"character\", \"head\"]]");
    EXPECT_EQ(testing::count_of(vantor->out(), "post_item character head "), 1) << vantor->out();
    EXPECT_EQ(vantor->out().find(key), std::string::npos);
    EXPECT_EQ(vantor->err().find(key), std::string::npos);

    // The stored record is exactly what the analysis measures on that picture.
    const std::string measured =
        testing::run_command(std::string(VANTOR_BINARY_DIR) + "/vantor-inspect calibrate " + dir_.file("panel.png"));
    std::ifstream stored_file(dir_.file("vantor.json"));
    const std::string stored(std::istreambuf_iterator<char>(stored_file), {});
    EXPECT_EQ(stored, "{\"format_version\": 1, \"calibration\": " + measured.substr(0, measured.size() - 1) + "}\n");
    EXPECT_EQ(testing::run_command("identify -format '%m %w %h' " + dir_.file("inventory_calibration.jpg")),
              "JPEG 1920 1080");

    // A new run reads the record back and tracks items with it from its first frame: the
    // panel, every active slot empty, reported as the first run reported it after calibrating.
    auto again = start({{"SSL_CERT_FILE", certificate.cert_file}});
    ASSERT_TRUE(wait_until([&] { return service.requests().size() == 4; }, 20s)) << again->out() << again->err();
    again->signal(SIGTERM);
    EXPECT_EQ(again->wait(20s), 0) << again->err();
    EXPECT_EQ(again->out().find("calibration"), std::string::npos) << "the file read back without a word";
    ASSERT_EQ(service.requests().size(), 4u);
    EXPECT_EQ(service.requests()[3].body, requests[0].body);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
        if (!entry.is_regular_file() || entry.path().filename() == "vantor.ini") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).find(key), std::string::npos)
            << "the API key was written to " << entry.path();
    }
}

}  // namespace
}  // namespace vantor

// Load removal by the real program while the timer's server or the item service misbehaves: a
// private X server, the test game window at 1920 x 1080, a stand-in LiveSplit server on the real
// port and a stand-in item service on loopback. The timer's game time is computed from the
// commands as the stand-in received them, as one LiveSplit timer would keep it across
// connections and server restarts, and compared with the time the loading screens were shown.
#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"
#include "support/https_server.h"
#include "support/live_split_stand_in.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::LiveSplitStandIn;
using testing::Program;

constexpr int ROWS = 1080;
constexpr int COLS = 1920;
const std::string EVENT_TRUE = "{\"event\": \"is_loading_change\", \"value\": true}\n";
const std::string EVENT_FALSE = "{\"event\": \"is_loading_change\", \"value\": false}\n";
const std::string CONNECTED = "Connected to LiveSplit server at localhost:16834\n";
const std::string PAUSE = "pausegametime\r\n";
const std::string UNPAUSE = "unpausegametime\r\naddloadingtimes 0\r\n";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Whether `bytes` holds whole commands and nothing else.
bool only_commands(std::string_view bytes) {
    static const std::string_view LINES[] = {"pausegametime\r\n", "unpausegametime\r\n", "addloadingtimes 0\r\n"};
    while (!bytes.empty()) {
        const auto line =
            std::find_if(std::begin(LINES), std::end(LINES), [&](auto l) { return bytes.starts_with(l); });
        if (line == std::end(LINES)) return false;
        bytes.remove_prefix(line->size());
    }
    return true;
}

// One LiveSplit timer told by every server in turn: the stretches of time during which its game
// time stood still (pausing a paused timer or resuming a running one changes nothing). A pause
// still in force runs to `until` and is reported in `left_paused`.
struct Timer {
    struct Stretch {
        Clock::time_point from;
        Clock::time_point to;
    };
    std::vector<Stretch> paused;
    bool left_paused = false;
    std::string commands;  // P and U in the order of arrival

    // The paused time within [from, to).
    Clock::duration paused_within(Clock::time_point from, Clock::time_point to) const {
        Clock::duration total{};
        for (const Stretch& s : paused) {
            const auto begin = std::max(s.from, from);
            const auto end = std::min(s.to, to);
            if (end > begin) total += end - begin;
        }
        return total;
    }
};

Timer timer_of(const std::vector<std::unique_ptr<LiveSplitStandIn>>& servers, Clock::time_point until) {
    std::vector<LiveSplitStandIn::Command> all;
    for (const auto& server : servers) {
        const auto commands = server->commands();
        all.insert(all.end(), commands.begin(), commands.end());
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    Timer timer;
    Clock::time_point paused_at{};
    for (const auto& command : all) {
        if (command.text == "addloadingtimes 0") continue;  // no change to a pause
        const bool pause = command.text == "pausegametime";
        timer.commands += pause ? 'P' : 'U';
        if (pause && !timer.left_paused) {
            timer.left_paused = true;
            paused_at = command.at;
        } else if (!pause && timer.left_paused) {
            timer.left_paused = false;
            timer.paused.push_back({paused_at, command.at});
        }
    }
    if (timer.left_paused) timer.paused.push_back({paused_at, until});
    return timer;
}

class OnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::GameWindow::default_program().empty()) {
            GTEST_SKIP() << "this build reads no X11 windows";
        }
        // A send to a server that vanished must give an error, not end this program.
        std::signal(SIGPIPE, SIG_IGN);
        x_ = std::make_unique<testing::Xvfb>();
        game_ = std::make_unique<testing::GameWindow>(x_->display());
        // Below the status window, so that the Calibrate button stays clickable.
        game_->send("move 0 150");
        testing::write_picture(testing::gameplay(ROWS, COLS), dir_.file("gameplay.png"));
        testing::write_picture(testing::loading_screen(ROWS, COLS), dir_.file("loading.png"));
    }

    // Shows the picture `name` and returns the moment it was painted, as the game window took it
    // just before: the program cannot have seen the picture before that moment.
    Clock::time_point show(const std::string& name) { return game_->show(dir_.file(name)); }

    void write_ini(const std::string& text) { std::ofstream(dir_.file("vantor.ini")) << text; }

    std::unique_ptr<Program> start(std::map<std::string, std::string> environment = {}) {
        environment.merge(testing::desktop_environment(x_->display()));
        environment.insert({{"VANTOR_FRAME_SOURCE", ""}, {"VANTOR_TRACE_STATUS", "1"}});
        return std::make_unique<Program>(testing::vantor_program(), dir_.path().string(), environment);
    }

    // Waits for the status trace line that begins with `prefix`, at or after `from` (the
    // start of a line); returns the offset after it.
    std::size_t expect_trace(const Program& vantor, const std::string& prefix, std::size_t from = 0) {
        std::optional<std::size_t> after;
        const auto find = [&] {
            const std::string err = vantor.err();
            for (std::size_t at = from, end = 0; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
                if (err.compare(at, prefix.size(), prefix) == 0) return std::optional<std::size_t>(end + 1);
            }
            return std::optional<std::size_t>();
        };
        const bool seen = testing::wait_until([&] { return (after = find()).has_value(); }, 20s);
        EXPECT_TRUE(seen) << "no line \"" << prefix << "...\" after:\n" << vantor.err().substr(from);
        return seen ? *after : from;
    }

    // Closes the status window as the user does; the program must end well.
    void close(Program& vantor, std::chrono::milliseconds within = 20s) {
        ASSERT_TRUE(testing::close_window(x_->display(), "Vantor IGT"));
        EXPECT_EQ(vantor.wait(within), 0) << vantor.err();
    }

    testing::TempDir dir_;
    std::unique_ptr<testing::Xvfb> x_;
    std::unique_ptr<testing::GameWindow> game_;
};

// The rows of the fault table: four loads, each shown for LOAD with GAP of play after it, while
// the server misbehaves in one way per row.
enum class Fault { none, close_after_2, reset_after_2, restart_after_load_1, close_after_1, listen_during_load_1 };

struct Row {
    const char* name;
    Fault fault;
    // How far the time removed for one load may be from the time it was shown while the program
    // was connected.
    std::chrono::milliseconds slack_per_load;
};

// A lost connection is made again at once for a change, or at the next beat: loads and gaps of
// about a second are plenty. The row that listens late waits out a refused attempt's second.
constexpr auto LOAD = 1000ms;
constexpr auto GAP = 900ms;
// The load during which the server starts listening, and how long after its start it does.
constexpr auto LONG_LOAD = 3000ms;
constexpr auto LISTENS_AFTER = 1000ms;

class TimerFaults : public OnTheDesktop, public ::testing::WithParamInterface<Row> {};

TEST_P(TimerFaults, TimerRemovesTheLoadsShownWhileConnectedAndIsNeverLeftPaused) {
    const Row& row = GetParam();
    std::vector<std::unique_ptr<LiveSplitStandIn>> servers;
    const auto serve = [&] {
        servers.push_back(std::make_unique<LiveSplitStandIn>(16834));
        ASSERT_TRUE(servers.back()->listening()) << "port 16834 is taken";
        if (row.fault == Fault::close_after_2) servers.back()->close_after(2, false);
        if (row.fault == Fault::reset_after_2) servers.back()->close_after(2, true);
        if (row.fault == Fault::close_after_1) servers.back()->close_after(1, false);
    };
    if (row.fault != Fault::listen_during_load_1) serve();
    if (::testing::Test::HasFatalFailure()) return;
    show("gameplay.png");
    auto vantor = start();
    expect_trace(*vantor, "D2R window: playing - ");
    std::size_t trace_at = 0;
    if (row.fault == Fault::listen_during_load_1) {
        ASSERT_TRUE(vantor->wait_for_output("Could not connect to LiveSplit server at localhost:16834", 20s))
            << vantor->out();
    } else {
        ASSERT_TRUE(vantor->wait_for_output(CONNECTED, 20s)) << vantor->out() << vantor->err();
        ASSERT_TRUE(testing::wait_until([&] { return !servers.back()->commands().empty(); }))
            << "the first connection carries the state";
        // A connection that the server ends after its first command, or its first two (the state
        // outside a load is two lines), lasts a few milliseconds: too short for the window to be
        // sure to show it.
        if (row.fault == Fault::none || row.fault == Fault::restart_after_load_1) {
            trace_at = expect_trace(*vantor, "LiveSplit server: connected", trace_at);
        }
    }

    struct Load {
        Clock::time_point shown;
        Clock::time_point reachable_from;  // shown, or when the program connected, if later
        Clock::time_point ended;
    };
    std::vector<Load> loads;
    for (int load = 1; load <= 4; ++load) {
        Load l;
        l.shown = l.reachable_from = show("loading.png");
        if (load == 1 && row.fault == Fault::listen_during_load_1) {
            std::this_thread::sleep_until(l.shown + LISTENS_AFTER);
            serve();
            ASSERT_TRUE(testing::wait_until([&] { return !servers.back()->accepted_at().empty(); }, 5s))
                << "the program did not connect within its second";
            l.reachable_from = servers.back()->accepted_at().front();
            std::this_thread::sleep_until(l.shown + LONG_LOAD);
        } else {
            std::this_thread::sleep_until(l.shown + LOAD);
        }
        l.ended = show("gameplay.png");
        loads.push_back(l);
        if (load == 1 && row.fault == Fault::restart_after_load_1) {
            std::this_thread::sleep_for(100ms);  // the pause and unpause have arrived
            servers.back()->kill(false);
            serve();
        }
        std::this_thread::sleep_until(l.ended + GAP);
    }
    const auto until = Clock::now();
    const Timer timer = timer_of(servers, until);

    EXPECT_FALSE(timer.left_paused) << "the timer is left paused; commands " << timer.commands;
    for (std::size_t i = 0; i < loads.size(); ++i) {
        SCOPED_TRACE("load " + std::to_string(i + 1));
        const auto window_end = i + 1 < loads.size() ? loads[i + 1].shown : until;
        const auto removed = timer.paused_within(loads[i].shown, window_end);
        const auto shown = loads[i].ended - loads[i].reachable_from;
        const auto error = removed > shown ? removed - shown : shown - removed;
        // The figures for the record.
        std::printf("%s load %zu: shown %.3f s, removed %.3f s\n", row.name, i + 1, seconds(shown), seconds(removed));
        EXPECT_GT(removed, Clock::duration::zero()) << "a load lost; commands " << timer.commands;
        EXPECT_LE(error, row.slack_per_load)
            << "removed " << seconds(removed) << " s of " << seconds(shown) << " s shown; commands " << timer.commands;
    }
    // Play between the loads is never removed.
    EXPECT_EQ(timer.paused_within(until - 100h, loads.front().shown), Clock::duration::zero()) << timer.commands;
    for (std::size_t i = 0; i < loads.size(); ++i) {
        const auto play_end = i + 1 < loads.size() ? loads[i + 1].shown : until;
        const auto late = timer.paused_within(loads[i].ended + row.slack_per_load, play_end);
        EXPECT_EQ(late, Clock::duration::zero()) << "play after load " << i + 1 << " removed; " << timer.commands;
    }
    if (row.fault == Fault::close_after_1 || row.fault == Fault::close_after_2 || row.fault == Fault::reset_after_2) {
        // A server that keeps closing leaves the link without a connection between beats: the
        // window shows it, not only the next write.
        expect_trace(*vantor, "LiveSplit server: not connected", trace_at);
    }
    if (row.fault == Fault::restart_after_load_1) {
        // The restarted server is found again at once, too soon for the window to be sure to
        // show the gap: the second connection says it.
        EXPECT_TRUE(testing::wait_until([&] { return testing::count_of(vantor->out(), CONNECTED) >= 2; }, 5s))
            << vantor->out();
    }

    close(*vantor);
    std::string events;
    for (int load = 0; load < 4; ++load) events += EVENT_TRUE + EVENT_FALSE;
    std::string out = vantor->out();
    for (std::size_t at = out.find(CONNECTED); at != std::string::npos; at = out.find(CONNECTED)) {
        out.erase(at, CONNECTED.size());
    }
    if (row.fault == Fault::listen_during_load_1) {
        const std::string refused =
            "Could not connect to LiveSplit server at localhost:16834, trying again in 1 second...\n";
        for (std::size_t at = out.find(refused); at != std::string::npos; at = out.find(refused))
            out.erase(at, refused.size());
    }
    EXPECT_EQ(out, events) << "each change logged once, and only the connection lines beside them";
    for (const auto& server : servers) {
        for (const std::string& bytes : server->connection_bytes()) {
            EXPECT_TRUE(only_commands(bytes)) << "nothing but the state's commands on the wire: " << bytes;
        }
    }
}

// Every row within 50 ms a load. The server that closes every connection after its first command
// runs ten times: a change that meets a dying connection must be carried by the next one at once,
// never by the next beat, and the one run in many where it would not is the one that matters.
std::vector<Row> rows() {
    std::vector<Row> rows = {Row{"control", Fault::none, 50ms},
                             Row{"closes_after_2_commands", Fault::close_after_2, 50ms},
                             Row{"resets_after_2_commands", Fault::reset_after_2, 50ms},
                             Row{"restarted_after_load_1", Fault::restart_after_load_1, 50ms},
                             Row{"listens_from_during_load_1", Fault::listen_during_load_1, 50ms}};
    static const char* const CLOSES_AFTER_1[] = {"closes_after_1_command_run_1", "closes_after_1_command_run_2",
                                                 "closes_after_1_command_run_3", "closes_after_1_command_run_4",
                                                 "closes_after_1_command_run_5", "closes_after_1_command_run_6",
                                                 "closes_after_1_command_run_7", "closes_after_1_command_run_8",
                                                 "closes_after_1_command_run_9", "closes_after_1_command_run_10"};
    for (const char* name : CLOSES_AFTER_1) rows.push_back(Row{name, Fault::close_after_1, 50ms});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, TimerFaults, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The item service takes the requests and never answers: loading screens shown meanwhile are
// paused and unpaused on time, and closing ends each request with one line, soon.
TEST_F(OnTheDesktop, LoadsArePausedOnTimeWhileTheItemServiceHangs) {
    LiveSplitStandIn server(16834);
    ASSERT_TRUE(server.listening()) << "port 16834 is taken";
    const auto certificate = testing::make_certificate(dir_, "service");
    testing::HttpsServer service(certificate);
    service.set_behaviour(testing::HttpsServer::Behaviour::hang_after_request);
    const std::string key = "hung-service-key-7d02";
    write_ini("[vantor]\napi_url = " + service.url() + "\napi_key = " + key + "\n");
    // The head slot as the calibration measures it on this panel (see desktop_test).
    const Frame panel = testing::open_empty_panel(ROWS, COLS);
    Frame equipped = panel.clone();
    testing::fill(equipped, 1437, 156, 1563, 282, Color(30, 140, 220));
    testing::write_picture(panel, dir_.file("panel.png"));
    testing::write_picture(equipped, dir_.file("equipped.png"));

    show("panel.png");
    auto vantor = start({{"SSL_CERT_FILE", certificate.cert_file}});
    expect_trace(*vantor, "D2R window: playing - ");
    ASSERT_TRUE(vantor->wait_for_output(CONNECTED, 20s)) << vantor->out();
    testing::press_calibrate(x_->display());
    ASSERT_TRUE(vantor->wait_for_output("saved inventory_calibration.jpg\n", 20s)) << vantor->out() << vantor->err();
    // The empty slots are reported, and the service keeps the request without answering.
    ASSERT_TRUE(testing::wait_until([&] { return service.requests().size() == 1; }, 20s)) << vantor->out();
    std::this_thread::sleep_for(700ms);

    const auto command_after = [&](const std::string& text, Clock::time_point shown) -> Clock::duration {
        Clock::duration delay = 1h;
        testing::wait_until(
            [&] {
                for (const auto& command : server.commands()) {
                    if (command.text == text && command.at >= shown) {
                        delay = command.at - shown;
                        return true;
                    }
                }
                return false;
            },
            20s);
        return delay;
    };
    struct Case {
        const char* name;
        std::chrono::milliseconds load;
    };
    for (const Case& c :
         {Case{"a load while one request hangs", 1000ms}, Case{"a long load while a second waits", 3000ms}}) {
        SCOPED_TRACE(c.name);
        const auto shown = show("loading.png");
        std::this_thread::sleep_until(shown + c.load);
        const auto ended = show(c.load > 1000ms ? "panel.png" : "equipped.png");
        EXPECT_LE(command_after("pausegametime", shown), 50ms);
        EXPECT_LE(command_after("unpausegametime", ended), 50ms);
        if (c.load <= 1000ms) {
            // The head slot empties again: a second request, which waits behind the hung one.
            std::this_thread::sleep_for(300ms);
            show("panel.png");
            std::this_thread::sleep_for(300ms);
        }
    }
    EXPECT_EQ(service.requests().size(), 1u) << "the second request waits for the first";
    EXPECT_EQ(server.removal(Clock::now()).paused, false);

    // Closing waits about a second for the hung request, not its 15 s limit.
    close(*vantor, 5s);
    const std::string out = vantor->out();
    EXPECT_EQ(testing::count_of(out, "post_remove_items failed: abandoned: the program is closing\n"), 1) << out;
    EXPECT_EQ(testing::count_of(out, "post_remove_items dropped: the program is closing\n"), 1) << out;
    EXPECT_EQ(testing::count_of(out, "post_remove_items"), 2) << out;
    EXPECT_EQ(out.find(key), std::string::npos);
    EXPECT_EQ(vantor->err().find(key), std::string::npos);
}

}  // namespace
}  // namespace vantor

// The Game Time a real timer stores, through the moments where a run begins and ends: each timer
// link drives a stand-in that keeps game time by the real timer's rules (LiveSplit: the stand-in
// server's LiveSplitTimer; LiveSplit One: the Python stand-in's livesplit-core timer), while the
// test plays the game (loading screens, as the tracking loop reports them) and the runner (start,
// split, reset, a menu of LiveSplit One). Every stored split is scored against the loading
// screens shown inside its attempt.
#include "support/desktop.h"
#include "support/frames.h"
#include "support/live_split_one_stand_in.h"
#include "support/live_split_stand_in.h"
#include "support/log_capture.h"
#include "vantor_igt/timer/live_split_client.h"
#include "vantor_igt/timer/live_split_one_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Makes times reported by the Python process comparable with Clock::now() here. The cast cuts off
// whatever is finer than the clock's tick.
Clock::time_point monotonic(double s) {
    // steady_clock is CLOCK_MONOTONIC, as Python's time.monotonic.
    return Clock::time_point(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)));
}

// What a timer stored: each attempt's start and its splits.
struct StoredSplit {
    // Counted from the attempt's start, so start + real is the moment of the split.
    Duration real{};
    // Empty when the timer stored no game time with the split, which differs from a stored zero.
    std::optional<Duration> game;
};
struct Attempt {
    Clock::time_point start;
    std::vector<StoredSplit> splits;
};

// The script of one scenario, in seconds from its start. The runner's words: start, split,
// reset, lock (a menu of LiveSplit One opens), unlock; the game's: load, play; the server's:
// restart.
struct Step {
    // Steps must stand in ascending order: a time already past does not wait, so a misplaced step
    // would run at once.
    double at;
    std::string what;
};

// One timer and its link, as the scenario sees them.
class Rig {
public:
    virtual ~Rig() = default;
    // Must stay the same link for the rig's whole life, also across restart_server, because
    // changes are numbered on through the scenario.
    virtual TimerLink& link() = 0;
    virtual void runner(const std::string& word) = 0;
    virtual void restart_server() = 0;
    // Every attempt as the timer stored it, with when it started.
    virtual std::vector<Attempt> attempts() = 0;
    // Whether the timer's game time is paused now, where the rig can tell.
    virtual std::optional<bool> paused() = 0;
};

// The timer is shared by the servers that follow one another, while a single client stays in
// place. A restart thus replaces only the server, and attempts and pause state carry over to the
// next one.
class LiveSplitRig : public Rig {
public:
    // The server gets port 0 and the client is then given the port it really has. Waiting for the
    // first command means that the scenario starts with a link that has already delivered its
    // state.
    explicit LiveSplitRig(bool close_after_every_command) : close_(close_after_every_command) {
        serve(0);
        client_ = std::make_unique<LiveSplitClient>(LiveSplitClient::Address{"127.0.0.1", server_->port()});
        client_->start();
        EXPECT_TRUE(testing::wait_until([&] { return !server_->commands().empty(); }, 5s)) << "never connected";
    }
    ~LiveSplitRig() override { client_->stop(); }

    TimerLink& link() override { return *client_; }

    // Words for a menu, lock and unlock, fall through without effect here.
    void runner(const std::string& word) override {
        if (word == "start") {
            // Noted here because the timer's stored attempts hold only splits. attempts() pairs
            // the two lists by index, so each start word must open exactly one attempt.
            starts_.push_back(Clock::now());
            server_->start_attempt();
        } else if (word == "split") {
            server_->split();
        } else if (word == "reset") {
            server_->reset_attempt();
        }
    }

    // LiveSplit's server stopped and started again: its connections end, the timer stays.
    void restart_server() override {
        // Read before the server is moved away. The client keeps the address it was built with, so
        // the new server has to listen on the same port, and the old one must be killed first to
        // free it.
        const int port = server_->port();
        server_->kill(false);
        old_.push_back(std::move(server_));
        serve(port);
    }

    std::vector<Attempt> attempts() override {
        const auto stored = server_->timer().attempts();
        std::vector<Attempt> attempts;
        // The i-th start belongs to the i-th stored attempt. In
        // reset_during_a_load_then_start_in_it there are two: the first holds the split at 0.3 s,
        // the second those at 1.9 s and 3.1 s.
        for (std::size_t i = 0; i < stored.size() && i < starts_.size(); ++i) {
            Attempt attempt{starts_[i], {}};
            for (const auto& split : stored[i]) attempt.splits.push_back({split.real, split.game});
            attempts.push_back(attempt);
        }
        return attempts;
    }

    std::optional<bool> paused() override { return server_->timer().game_time_paused(); }

private:
    // A failed ASSERT_TRUE leaves only this function, and the caller goes on. After construction
    // the test notices it through HasFailure.
    void serve(int port) {
        server_ = std::make_unique<testing::LiveSplitStandIn>(port, timer_);
        ASSERT_TRUE(server_->listening());
        // Set on each new server, since the setting belongs to the server object and not to the
        // timer.
        if (close_) server_->close_after(1, false);
    }

    const bool close_;
    std::shared_ptr<testing::LiveSplitTimer> timer_ = std::make_shared<testing::LiveSplitTimer>();
    std::unique_ptr<testing::LiveSplitStandIn> server_;
    std::vector<std::unique_ptr<testing::LiveSplitStandIn>> old_;
    // Declared after the servers, so it is destroyed before them.
    std::unique_ptr<LiveSplitClient> client_;
    std::vector<Clock::time_point> starts_;
};

class LiveSplitOneRig : public Rig {
public:
    explicit LiveSplitOneRig(const std::string& record) {
        LiveSplitOneOptions options;
        options.port = 0;
        server_ = std::make_unique<LiveSplitOneServer>(options);
        EXPECT_TRUE(server_->start());
        testing::LiveSplitOneStandIn::Options stand_in;
        // No attempt may run until the scenario's own start word, or the splits would be counted
        // from the wrong moment.
        stand_in.started = false;
        timer_ = std::make_unique<testing::LiveSplitOneStandIn>(server_->port(), record, stand_in);
        EXPECT_TRUE(testing::wait_until([&] { return server_->connected(); }, 10s)) << "never connected";
        // The first state is answered (NoRunInProgress: no attempt yet) before the scenario.
        EXPECT_TRUE(testing::wait_until([&] { return count("{\"command\": \"resumeGameTime\"}") == 1; }, 10s));
    }
    ~LiveSplitOneRig() override {
        timer_->kill();
        server_->stop();
    }

    TimerLink& link() override { return *server_; }
    void runner(const std::string& word) override { timer_->runner(word); }
    // Nothing to do: the scenario with a restart step lists only Link::live_split.
    void restart_server() override {}

    // Rebuilds the attempts from the message texts in order: "runner start" opens one, and each
    // "split" line goes to the latest. "split 1.3 0.7" gives 1.3 s real and 0.7 s game time;
    // "split 0.1 -" gives no game time. A split before the first start is passed over.
    std::vector<Attempt> attempts() override {
        std::vector<Attempt> attempts;
        for (const auto& [time, text] : timer_->timed_messages()) {
            if (text == "runner start") attempts.push_back({monotonic(time), {}});
            if (text.rfind("split ", 0) == 0 && !attempts.empty()) {
                std::istringstream fields(text.substr(6));
                double real = 0;
                std::string game;
                fields >> real >> game;
                StoredSplit split{std::chrono::duration_cast<Duration>(std::chrono::duration<double>(real)), {}};
                if (game != "-") {
                    split.game = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::stod(game)));
                }
                attempts.back().splits.push_back(split);
            }
        }
        return attempts;
    }

    // Not known for this timer, so the test leaves out its check for a timer left paused.
    std::optional<bool> paused() override { return std::nullopt; }

private:
    std::size_t count(const std::string& message) const {
        const auto messages = timer_->messages();
        return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
    }

    std::unique_ptr<LiveSplitOneServer> server_;
    std::unique_ptr<testing::LiveSplitOneStandIn> timer_;
};

enum class Link { live_split, live_split_one };

struct Scenario {
    const char* name;
    std::vector<Link> links;  // the timers where the moment exists
    std::vector<Step> steps;
    // Only LiveSplitRig takes this into account; the default lets the other rows leave it out.
    bool close_after_every_command = false;
};

struct Load {
    Clock::time_point begin;
    Clock::time_point end;
};

// The part of the load inside [from, to), zero when they do not meet. A load from 1.6 s to 2.2 s
// seen from an attempt of 0 s to 2.0 s gives 0.4 s.
Duration overlap(const Load& load, Clock::time_point from, Clock::time_point to) {
    const auto begin = std::max(load.begin, from);
    const auto end = std::min(load.end, to);
    return end > begin ? end - begin : Duration::zero();
}

// The end is exclusive: the moment play begins no longer counts as loading.
bool during_a_load(const std::vector<Load>& loads, Clock::time_point at) {
    return std::any_of(loads.begin(), loads.end(), [&](const Load& l) { return l.begin <= at && at < l.end; });
}

// One row of the table for one timer.
struct Case {
    Scenario scenario;
    Link kind;
};

// GoogleTest finds this by argument-dependent lookup and uses it for the parameter in its
// messages. The test's own printed table gets its row names the same way.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.scenario.name << (c.kind == Link::live_split ? " with LiveSplit" : " with LiveSplit One");
}

class TimerScenarios : public ::testing::TestWithParam<Case> {};

// Plays the steps in real time against the rig, then scores what the timer stored. The expected
// game time comes from the moments noted here, not from the commands sent, so a command that is
// lost or late shows up as an error.
TEST_P(TimerScenarios, EveryStoredSplitIsRealTimeLessTheLoadsShownInItsAttempt) {
    const Scenario& scenario = GetParam().scenario;
    const Link kind = GetParam().kind;
    testing::TempDir dir;
    testing::LogCapture log;
    std::unique_ptr<Rig> rig;
    if (kind == Link::live_split) {
        rig = std::make_unique<LiveSplitRig>(scenario.close_after_every_command);
    } else {
        rig = std::make_unique<LiveSplitOneRig>(dir.file("record"));
    }
    // The rigs' constructors cannot end the test themselves, so a rig that never connected is
    // caught here.
    if (::testing::Test::HasFailure()) return;

    std::vector<Load> loads;
    std::vector<Clock::time_point> menu_closes;
    // Raised before each use, so the first change is 1; the delivery record takes 0 to name no
    // change.
    std::uint64_t seq = 0;
    // A little ahead, so that a first step at 0.0 is not already late. Each step sleeps until a
    // time counted from t0, so delays do not add up.
    const auto t0 = Clock::now() + 100ms;
    for (const Step& step : scenario.steps) {
        std::this_thread::sleep_until(t0 +
                                      std::chrono::duration_cast<Duration>(std::chrono::duration<double>(step.at)));
        // Taken before the link or the timer is called, so time spent in the call counts against
        // the link.
        const auto now = Clock::now();
        if (step.what == "load") {
            // An open end makes the load count as still shown until its play step fills it in.
            loads.push_back({now, Clock::time_point::max()});
            rig->link().set_loading(true, ++seq);
        } else if (step.what == "play") {
            // Needs a load step before it, since back() on an empty vector is undefined.
            loads.back().end = now;
            rig->link().set_loading(false, ++seq);
        } else if (step.what == "restart") {
            rig->restart_server();
        } else {
            if (step.what == "unlock") menu_closes.push_back(now);
            rig->runner(step.what);
        }
    }
    // The last split's answer and the state's last repair come in.
    std::this_thread::sleep_for(400ms);

    const auto attempts = rig->attempts();
    std::size_t splits = 0;
    for (const Attempt& attempt : attempts) {
        for (const StoredSplit& split : attempt.splits) {
            ++splits;
            // Worked out from the timer's own real time rather than the step's, so a runner's word
            // that arrives late does not distort the score.
            const auto at = attempt.start + split.real;
            SCOPED_TRACE("split at " + std::to_string(seconds(at - t0)) + " s, " + std::to_string(seconds(split.real)) +
                         " s into its attempt");
            // A split within the first 250 ms may lack a game time. It is then not scored, but it
            // still counts as stored.
            if (split.real >= 250ms) {
                ASSERT_TRUE(split.game.has_value()) << "no game time stored";
            }
            if (!split.game) continue;
            Duration shown{};
            int loads_in = 0;
            for (const Load& load : loads) {
                const auto part = overlap(load, attempt.start, at);
                shown += part;
                if (part > Duration::zero()) ++loads_in;
            }
            // Each load met allows 50 ms, and an attempt started inside a load 250 ms more. In
            // start_during_a_load the attempt starts at 0.3 s and splits at 1.2 s: 0.9 s real less
            // 0.5 s of load is 0.4 s expected, with 300 ms allowed.
            Duration allowed = 50ms * loads_in;
            if (during_a_load(loads, attempt.start)) allowed += 250ms;
            // Only a menu closed inside both the attempt and a load earns the extra time. In
            // menu_open_across_a_loads_end it closes at 1.2 s, after the load ended at 1.0 s, so
            // the first split keeps its 50 ms.
            for (const auto close : menu_closes) {
                if (close > attempt.start && close < at && during_a_load(loads, close)) allowed += 250ms;
            }
            const Duration expected = split.real - shown;
            const Duration error = *split.game > expected ? *split.game - expected : expected - *split.game;
            // The table for the record: what the timer stored against what the screen showed.
            std::printf("%s: split at %.3f s of real time, game time expected %.3f s, stored %.3f s\n",
                        ::testing::PrintToString(GetParam()).c_str(), seconds(split.real), seconds(expected),
                        seconds(*split.game));
            EXPECT_LE(error, allowed) << "stored " << seconds(*split.game) << " s of game time, expected "
                                      << seconds(expected) << " s (" << seconds(shown) << " s of loads shown)";
        }
    }
    // Without this count a timer that stored nothing would pass, because the loops above would
    // have nothing to check.
    std::size_t wanted = 0;
    for (const Step& step : scenario.steps) wanted += step.what == "split" ? 1 : 0;
    EXPECT_EQ(splits, wanted) << "every split stored";
    if (const auto paused = rig->paused()) {
        EXPECT_FALSE(*paused) << "the timer is left paused";
    }
    EXPECT_EQ(log.text().find("error"), std::string::npos) << log.text();
}

// Must stay above SCENARIOS, which copies it during static initialisation; within one source file
// that runs in order of definition.
const std::vector<Link> BOTH = {Link::live_split, Link::live_split_one};

// Every load step needs its play step before the script ends, or the timer would rightly be found
// paused. In the clean row the last split, at 3.7 s, follows three loads of 0.6 s: 1.9 s of game
// time is expected, within 150 ms.
const std::vector<Scenario> SCENARIOS = {
    {"clean",
     BOTH,
     {{0.0, "start"},
      {0.4, "load"},
      {1.0, "play"},
      {1.3, "split"},
      {1.6, "load"},
      {2.2, "play"},
      {2.5, "split"},
      {2.8, "load"},
      {3.4, "play"},
      {3.7, "split"}}},
    // A new game begins with a load, and the runner starts the timer in it.
    {"start_during_a_load",
     BOTH,
     {{0.0, "load"}, {0.3, "start"}, {0.8, "play"}, {1.2, "split"}, {1.5, "load"}, {2.1, "play"}, {2.4, "split"}}},
    {"split_before_the_first_load",
     BOTH,
     {{0.0, "start"}, {1.0, "split"}, {1.3, "load"}, {1.9, "play"}, {2.2, "split"}}},
    {"reset_during_a_load_then_start_in_it",
     BOTH,
     {{0.0, "start"},
      {0.3, "split"},
      {0.5, "load"},
      {0.9, "reset"},
      {1.0, "start"},
      {1.5, "play"},
      {1.9, "split"},
      {2.2, "load"},
      {2.8, "play"},
      {3.1, "split"}}},
    {"menu_open_across_a_loads_end",
     {Link::live_split_one},
     {{0.0, "start"},
      {0.4, "load"},
      {0.7, "lock"},
      {1.0, "play"},
      {1.2, "unlock"},
      {1.6, "split"},
      {1.9, "load"},
      {2.5, "play"},
      {2.8, "split"}}},
    {"server_restarted_mid_attempt",
     {Link::live_split},
     {{0.0, "start"},
      {0.4, "load"},
      {1.0, "play"},
      {1.2, "split"},
      {1.4, "restart"},
      {1.8, "load"},
      {2.4, "play"},
      {2.7, "split"}}},
    {"closes_after_every_command",
     {Link::live_split},
     {{0.0, "start"}, {0.4, "load"}, {1.0, "play"}, {1.3, "split"}, {1.6, "load"}, {2.2, "play"}, {2.5, "split"}},
     true},
};

// One case for each pair of scenario and timer, so a row listing BOTH runs twice.
std::vector<Case> cases() {
    std::vector<Case> cases;
    for (const Scenario& scenario : SCENARIOS) {
        for (const Link kind : scenario.links) cases.push_back({scenario, kind});
    }
    return cases;
}

// Test names must be unique and may hold only letters, digits and underscores, which binds the
// scenario names too. The suffix keeps the two timers apart, as in clean_LiveSplit and
// clean_LiveSplitOne.
INSTANTIATE_TEST_SUITE_P(Table, TimerScenarios, ::testing::ValuesIn(cases()), [](const auto& info) {
    return std::string(info.param.scenario.name) +
           (info.param.kind == Link::live_split ? "_LiveSplit" : "_LiveSplitOne");
});

}  // namespace
}  // namespace vantor

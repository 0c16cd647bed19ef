// The real program with a capture device as its picture, read through FFmpeg's libavdevice: its
// X11 input (x11grab), a libavdevice input as DirectShow and Video4Linux2 are, grabs the screen of
// a private X server where the test game window shows the game, a desktop around it that the
// crop leaves out; the program's own window shows on a second server. A stand-in LiveSplit
// server on the real port hears the commands. Everything is observed from outside: the status
// trace, the log lines and the commands' times.
#include "support/cost_lines.h"
#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"
#include "support/live_split_stand_in.h"
#include "support/port_holder.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::Program;
using testing::wait_until;
using Clock = std::chrono::steady_clock;

constexpr int GAME_ROWS = 720;
constexpr int GAME_COLS = 1280;
// The game window's inside on the grabbed screen: where it is moved, inside its border.
constexpr int GAME_X = 200 + testing::GameWindow::BORDER;
constexpr int GAME_Y = 150 + testing::GameWindow::BORDER;
const std::string CROP = std::to_string(GAME_X) + "," + std::to_string(GAME_Y) + "," + std::to_string(GAME_COLS) + "," +
                         std::to_string(GAME_ROWS);
constexpr int LOADS = 20;

// The millisecond at `share` (0.5: the median) of `values`, nearest rank.
double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

class Device : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::GameWindow::default_program().empty()) GTEST_SKIP() << "this build reads no X11 windows";
        ui_ = std::make_unique<testing::Xvfb>();
        start_game_screen(-1);
        gameplay_ = dir_.file("gameplay.png");
        testing::write_picture(testing::gameplay(GAME_ROWS, GAME_COLS), gameplay_);
        const LoadingLayout layouts[] = {LoadingLayout::wide_box, LoadingLayout::square_box, LoadingLayout::logo};
        for (const LoadingLayout layout : layouts) {
            loading_.push_back(dir_.file("loading-" + std::to_string(loading_.size()) + ".png"));
            testing::write_picture(testing::loading_screen(GAME_ROWS, GAME_COLS, layout), loading_.back());
        }
    }

    // The screen the device grabs (on display `number`, or one free), the game window on it.
    void start_game_screen(int number) {
        screen_ = std::make_unique<testing::Xvfb>(number);
        game_ = std::make_unique<testing::GameWindow>(screen_->display());
        game_->send("move 200 150");
        // x11grab draws the pointer into its picture: out of the game's, on the desktop around
        // it. (Its cursor query is also what notices a server gone; the picture alone would
        // keep coming from the last shared memory.)
        game_->send("pointer -150 -100");
    }

    std::string device() const { return screen_->display() + "+0,0"; }

    std::unique_ptr<Program> start(const std::string& ini) {
        std::ofstream(dir_.file("vantor.ini")) << ini;
        std::map<std::string, std::string> environment = testing::desktop_environment(ui_->display());
        environment.insert({{"VANTOR_TRACE_STATUS", "1"},
                            {"VANTOR_CAPTURE_DEVICE_FORMAT", "x11grab"},
                            {"VANTOR_CAPTURE_DEVICE_OPTIONS", "video_size=1920x1080:framerate=60"}});
        return std::make_unique<Program>(testing::vantor_program(), dir_.path().string(), environment);
    }

    std::string device_ini(const std::string& name, const std::string& crop) const {
        return "[livesplit_one]\nenabled = 0\n[capture]\nsource = device\ndevice = " + name + "\ncrop = " + crop + "\n";
    }

    // Waits for a status trace line that starts with `prefix` after `from`; the offset after it.
    static std::optional<std::size_t> trace_after(const Program& vantor, const std::string& prefix, std::size_t from,
                                                  std::chrono::milliseconds wait = 20s) {
        std::optional<std::size_t> after;
        wait_until(
            [&] {
                const std::string err = vantor.err();
                for (std::size_t at = err.find(prefix, from); at != std::string::npos; at = err.find(prefix, at + 1)) {
                    const std::size_t end = err.find('\n', at);
                    if ((at == 0 || err[at - 1] == '\n') && end != std::string::npos) {
                        after = end + 1;
                        return true;
                    }
                }
                return false;
            },
            wait);
        return after;
    }

    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    testing::TempDir dir_;
    std::unique_ptr<testing::Xvfb> ui_;
    std::unique_ptr<testing::Xvfb> screen_;
    std::unique_ptr<testing::GameWindow> game_;
    std::string gameplay_;
    std::vector<std::string> loading_;
};

// Twenty loads of the three layouts, each pause and resume delivered, the time from the picture
// shown to its command measured; the device taken away (its X server dies) mid-run and given
// back; at the end the timer is not left paused and the program ends as closed.
TEST_F(Device, PausesAtEveryLoadAndComesBackWithTheDevice) {
    testing::LiveSplitStandIn server(16834);
    ASSERT_TRUE(server.listening()) << testing::port_holder(16834);
    game_->send("show " + gameplay_);
    auto vantor = start(device_ini(device(), CROP));
    ASSERT_TRUE(vantor->wait_for_output("Connected to LiveSplit server at localhost:16834\n", 20s)) << vantor->err();
    ASSERT_TRUE(vantor->wait_for_output("Reading capture device " + device() + ": 1920 x 1080, 60 frames a second\n"))
        << vantor->out();
    std::optional<std::size_t> at = trace_after(*vantor, "Capture device: " + device() + " - ", 0);
    ASSERT_TRUE(at) << vantor->err();

    std::string expected = "U";
    ASSERT_TRUE(wait_until([&] { return server.states() == expected; }, 20s)) << server.states();
    std::mt19937 random(7);
    std::vector<double> to_pause;
    std::vector<double> to_resume;
    // The time from `shown` to the first command after `seen` commands.
    const auto delivered = [&](Clock::time_point shown, std::size_t seen, char state, std::vector<double>& into) {
        expected += state;
        EXPECT_TRUE(wait_until([&] { return server.states() == expected; }, 20s)) << server.states();
        const auto commands = server.commands();
        for (std::size_t i = seen; i < commands.size(); ++i) {
            const bool wanted = state == 'P' ? commands[i].text == "pausegametime"
                                             : commands[i].text == "unpausegametime";
            if (wanted) {
                into.push_back(std::chrono::duration<double, std::milli>(commands[i].at - shown).count());
                return;
            }
        }
        ADD_FAILURE() << "no command for " << state;
    };
    for (int load = 0; load < LOADS; ++load) {
        // At every phase of the device's frames and of the capture.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 30)(random)));
        std::size_t seen = server.commands().size();
        delivered(game_->show(loading_[load % loading_.size()]), seen, 'P', to_pause);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 30)(random)));
        seen = server.commands().size();
        delivered(game_->show(gameplay_), seen, 'U', to_resume);
    }
    ASSERT_EQ(to_pause.size(), static_cast<std::size_t>(LOADS));
    ASSERT_EQ(to_resume.size(), static_cast<std::size_t>(LOADS));
    const auto report = [](const char* what, const std::vector<double>& ms) {
        std::cout << what << ": p50 " << percentile(ms, 0.5) << " ms, p99 " << percentile(ms, 0.99) << " ms over "
                  << ms.size() << " loads" << std::endl;
        ::testing::Test::RecordProperty(std::string(what) + "_p50_ms", std::to_string(percentile(ms, 0.5)));
        ::testing::Test::RecordProperty(std::string(what) + "_p99_ms", std::to_string(percentile(ms, 0.99)));
    };
    report("device loading to pausegametime", to_pause);
    report("device gameplay to unpausegametime", to_resume);
    // A device gives its own rate: no more captures a second than its 60 frames.
    ASSERT_TRUE(vantor->wait_for_output("Capture cost: ", 30s)) << vantor->out();
    const std::string out = vantor->out();
    const std::size_t line = out.find("Capture cost: ");
    const std::string cost = out.substr(line, out.find('\n', line) - line);
    std::cout << "the line: " << cost << std::endl;
    const auto figures = testing::logged_cost(cost);
    ASSERT_TRUE(figures) << cost;
    EXPECT_LE(figures->per_second, 61) << cost;

    // The device goes (its X server dies) during a load: one line, the status says so, and
    // the timer stays paused until play shows again on the device come back.
    game_->send("show " + loading_[0]);
    expected += 'P';
    ASSERT_TRUE(wait_until([&] { return server.states() == expected; }, 20s)) << server.states();
    const int number = screen_->number();
    screen_->kill();
    game_.reset();
    ASSERT_TRUE(vantor->wait_for_output("Lost capture device " + device(), 20s)) << vantor->out();
    at = trace_after(*vantor, "Capture device: " + device() + " - not found", *at);
    ASSERT_TRUE(at) << vantor->err();
    start_game_screen(number);
    game_->send("show " + gameplay_);
    expected += 'U';
    EXPECT_TRUE(wait_until([&] { return server.states() == expected; }, 20s)) << server.states();
    EXPECT_EQ(count(vantor->out(), "Reading capture device " + device()), 2) << vantor->out();
    EXPECT_TRUE(trace_after(*vantor, "Capture device: " + device() + " - ", *at)) << vantor->err();

    ASSERT_TRUE(testing::close_window(ui_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(20s), 0) << vantor->err();
    EXPECT_EQ(server.states(), expected) << "nothing more was sent, and the timer runs";
    EXPECT_EQ(server.states().back(), 'U');
}

// A device that is not there is one line, said once however often it is tried, and the status
// says not found; a crop that does not fit the device's picture is one line too, and the whole
// picture is read meanwhile.
TEST_F(Device, AnAbsentDeviceAndACropThatDoesNotFitAreOneLineEach) {
    const std::string absent = ":" + std::to_string(ui_->number() + 57) + "+0,0";
    auto vantor = start("[livesplit]\nenabled = 0\n" + device_ini(absent, CROP));
    ASSERT_TRUE(trace_after(*vantor, "Capture device: " + absent + " - not found", 0)) << vantor->err();
    ASSERT_TRUE(vantor->wait_for_output("Cannot open capture device " + absent + " (")) << vantor->out();
    // Three more tries, a second apart, say nothing more.
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(count(vantor->out(), "capture device " + absent), 1) << vantor->out();
    ASSERT_TRUE(testing::close_window(ui_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(20s), 0) << vantor->err();

    game_->send("show " + loading_[0]);
    vantor = start("[livesplit]\nenabled = 0\n" + device_ini(device(), "1000,1000,1280,720"));
    const std::string line = "The crop 1000,1000,1280,720 does not fit capture device " + device() +
                             "'s 1920 x 1080 picture; reading all of it until [capture] crop lies within it\n";
    ASSERT_TRUE(vantor->wait_for_output(line)) << vantor->out();
    EXPECT_TRUE(trace_after(*vantor, "Capture device: " + device() + " - ", 0)) << vantor->err();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(count(vantor->out(), "The crop "), 1) << vantor->out();
    ASSERT_TRUE(testing::close_window(ui_->display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(20s), 0) << vantor->err();
}

}  // namespace
}  // namespace vantor

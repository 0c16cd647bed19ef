// The real program, started as a user starts it: under a private X server, with the replay
// frame source, against a stand-in LiveSplit server on the real port.
#include "support/frames.h"
#include "support/game_window.h"
#include "support/live_split_stand_in.h"
#include "support/program.h"
#include "vantor_igt/utils.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::fill;
using testing::LiveSplitStandIn;
using testing::Program;
using testing::solid;
using testing::TempDir;

Frame loading_screen() {
    Frame frame = solid(360, 640);
    fill(frame, 187, 90, 453, 270, Color(150, 160, 170));  // the wide box layout
    return frame;
}
Frame gameplay() {
    Frame frame = solid(360, 640, Color(40, 60, 50));
    fill(frame, 100, 100, 300, 200, Color(200, 180, 90));
    return frame;
}

class Shell : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir_.file("test_images/empty_inventory")); }

    // Replaces the replay picture whole, so a capture never reads half a file.
    void show(const Frame& frame) {
        ::testing::internal::CaptureStdout();
        save_bgr(frame, dir_.file("next.png"));
        ::testing::internal::GetCapturedStdout();
        std::filesystem::rename(dir_.file("next.png"), dir_.file("test_images/empty_inventory/empty.png"));
    }

    void write_ini(const std::string& text) { std::ofstream(dir_.file("vantor.ini")) << text; }

    std::unique_ptr<Program> start(const std::string& display) {
        return std::make_unique<Program>(testing::vantor_program(), dir_.path().string(),
                                         std::map<std::string, std::string>{{"DISPLAY", display},
                                                                            {"VANTOR_FRAME_SOURCE", "replay"},
                                                                            {"QT_QPA_PLATFORM", "xcb"}});
    }

    TempDir dir_;
};

TEST_F(Shell, PausesAndResumesLiveSplitAndShutsDownWhenTheWindowCloses) {
    testing::Xvfb x;
    LiveSplitStandIn server(16834);
    ASSERT_TRUE(server.listening()) << "port 16834 is taken";
    show(gameplay());
    auto vantor = start(x.display());

    ASSERT_TRUE(vantor->wait_for_output("Connected to LiveSplit server at localhost:16834\n")) << vantor->out() << vantor->err();
    ASSERT_TRUE(testing::wait_for_window(x.display(), "Vantor IGT"));

    show(loading_screen());
    EXPECT_EQ(server.wait_for_bytes(15), "pausegametime\r\n");
    show(gameplay());
    EXPECT_EQ(server.wait_for_bytes(32), "pausegametime\r\nunpausegametime\r\n");

    if (const char* keep = std::getenv("VANTOR_STATUS_SCREENSHOT")) {
        // A picture of the status window for the README: VANTOR_STATUS_SCREENSHOT=path.png.
        std::this_thread::sleep_for(1s);  // a frame rate measured
        testing::run_command("import -display " + x.display() + " -window 'Vantor IGT' " + keep);
    }

    ASSERT_TRUE(testing::close_window(x.display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(10s), 0) << vantor->err();
    EXPECT_EQ(vantor->out(),
              "Connected to LiveSplit server at localhost:16834\n"
              "{\"event\": \"is_loading_change\", \"value\": true}\n"
              "{\"event\": \"is_loading_change\", \"value\": false}\n");
    EXPECT_EQ(server.received(), "pausegametime\r\nunpausegametime\r\n") << "nothing more was sent";
}

TEST_F(Shell, TerminationSignalClosesTheWindowAndShutsDownInOrder) {
    testing::Xvfb x;
    write_ini("[livesplit]\nenabled = 0\n");
    show(gameplay());
    auto vantor = start(x.display());
    ASSERT_TRUE(testing::wait_for_window(x.display(), "Vantor IGT"));
    vantor->signal(SIGTERM);
    EXPECT_EQ(vantor->wait(10s), 0) << vantor->err();
    EXPECT_EQ(vantor->out(), "") << "the timer link is off: no connection lines";
}

TEST_F(Shell, StartUpProblemsGiveOneLineAndNoWindow) {
    struct Case {
        const char* ini;
        std::map<std::string, std::string> environment;
        std::string expected_line;
    };
    const Case cases[] = {
        {"[livesplit]\nenabled = 1\nthis line is wrong\n", {{"DISPLAY", ":99"}},
         "vantor.ini: line 3 is not a [section], a key = value line or a comment\n"},
        {"", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
         "vantor: no display to show the status window on (DISPLAY is not set)\n"},
    };
    for (const auto& c : cases) {
        write_ini(c.ini);
        Program vantor(testing::vantor_program(), dir_.path().string(), c.environment);
        EXPECT_EQ(vantor.wait(10s), 1) << c.expected_line;
        EXPECT_EQ(vantor.err(), c.expected_line);
        EXPECT_EQ(vantor.out(), "") << "no worker started";
    }
}

}  // namespace
}  // namespace vantor

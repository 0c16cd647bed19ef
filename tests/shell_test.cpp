// The real program, started as a user starts it: under a private X server, with the replay
// frame source, against a stand-in LiveSplit server on the real port.
#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"
#include "support/https_server.h"
#include "support/live_split_stand_in.h"
#include "support/program.h"
#include "vantor_core/utils.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::count_of;
using testing::gameplay;
using testing::LiveSplitStandIn;
using testing::loading_screen;
using testing::open_empty_panel;
using testing::press_calibrate;
using testing::Program;
using testing::TempDir;
using testing::wait_until;

class Shell : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir_.file("test_images/empty_inventory")); }

    // Replaces the replay picture whole, so a capture never reads half a file.
    void show(const Frame& frame) { testing::write_picture(frame, dir_.file("test_images/empty_inventory/empty.png")); }

    void write_ini(const std::string& text) { std::ofstream(dir_.file("vantor.ini")) << text; }

    std::unique_ptr<Program> start(const std::string& display) {
        auto environment = testing::desktop_environment(display);
        environment["VANTOR_FRAME_SOURCE"] = "replay";
        return std::make_unique<Program>(testing::vantor_program(), dir_.path().string(), environment);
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

    // The connection first carries the state of its moment: not loading.
    EXPECT_EQ(server.wait_for_bytes(17), "unpausegametime\r\n");
    show(loading_screen());
    EXPECT_EQ(server.wait_for_bytes(32), "unpausegametime\r\npausegametime\r\n");
    show(gameplay());
    EXPECT_EQ(server.wait_for_bytes(49), "unpausegametime\r\npausegametime\r\nunpausegametime\r\n");

    if (const char* keep = std::getenv("VANTOR_STATUS_SCREENSHOT")) {
        // A picture of the status window for the README: VANTOR_STATUS_SCREENSHOT=path.png.
        std::this_thread::sleep_for(1s);  // a frame rate measured
        testing::save_window_picture(x.display(), "Vantor IGT", keep);
    }

    ASSERT_TRUE(testing::close_window(x.display(), "Vantor IGT"));
    EXPECT_EQ(vantor->wait(10s), 0) << vantor->err();
    EXPECT_EQ(vantor->out(),
              "Connected to LiveSplit server at localhost:16834\n"
              "{\"event\": \"is_loading_change\", \"value\": true}\n"
              "{\"event\": \"is_loading_change\", \"value\": false}\n");
    EXPECT_EQ(server.received(), "unpausegametime\r\npausegametime\r\nunpausegametime\r\n") << "nothing more was sent";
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

TEST_F(Shell, CalibrateStoresTheRecordThatTheNextRunTracksItemsWith) {
    testing::Xvfb x;
    const auto certificate = testing::make_certificate(dir_, "service");
    testing::HttpsServer service(certificate);
    const std::string key = "e2e-secret-key-7f3a";
    write_ini("[livesplit]\nenabled = 0\n[vantor]\napi_url = " + service.url() + "\napi_key = " + key + "\n");
    show(open_empty_panel());
    auto environment = testing::desktop_environment(x.display());
    environment.insert({{"VANTOR_FRAME_SOURCE", "replay"}, {"SSL_CERT_FILE", certificate.cert_file}});

    {
        Program vantor(testing::vantor_program(), dir_.path().string(), environment);
        ASSERT_TRUE(testing::wait_for_window(x.display(), "Vantor IGT"));
        std::this_thread::sleep_for(300ms);  // frames arrive, and are ignored uncalibrated
        EXPECT_EQ(service.requests().size(), 0u);
        press_calibrate(x.display());
        ASSERT_TRUE(vantor.wait_for_output("saved inventory_calibration.jpg\n")) << vantor.out() << vantor.err();
        // From the next frame on the panel is read: every active slot is empty, and reported.
        wait_until([&] { return !service.requests().empty(); });
        ASSERT_TRUE(testing::close_window(x.display(), "Vantor IGT"));
        EXPECT_EQ(vantor.wait(20s), 0) << vantor.err();
        EXPECT_EQ(vantor.out().find(key), std::string::npos);
        EXPECT_EQ(vantor.err().find(key), std::string::npos);
    }
    ASSERT_EQ(service.requests().size(), 1u);
    const auto first = service.requests()[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/d2r/remove-items");
    EXPECT_EQ(first.header_values("Authorization"), std::vector<std::string>{"Bearer " + key});
    EXPECT_EQ(count_of(first.body, "[\"character\", \""), 10) << first.body;

    // The stored record is exactly what the analysis measures on that picture.
    testing::write_picture(open_empty_panel(), dir_.file("panel.png"));
    const std::string measured =
        testing::run_command(std::string(VANTOR_BINARY_DIR) + "/vantor-inspect calibrate " + dir_.file("panel.png"));
    std::ifstream stored_file(dir_.file("vantor.json"));
    const std::string stored(std::istreambuf_iterator<char>(stored_file), {});
    EXPECT_EQ(stored, "{\"format_version\": 1, \"calibration\": " + measured.substr(0, measured.size() - 1) + "}\n");
    EXPECT_EQ(testing::run_command("identify -format '%m %w %h' " + dir_.file("inventory_calibration.jpg")), "JPEG 640 360");

    // A new run reads the record back and tracks items with it from its first frame.
    {
        Program vantor(testing::vantor_program(), dir_.path().string(), environment);
        wait_until([&] { return service.requests().size() >= 2; });
        vantor.signal(SIGTERM);
        EXPECT_EQ(vantor.wait(20s), 0) << vantor.err();
        EXPECT_EQ(vantor.out().find("calibration"), std::string::npos) << "the file read back without a word";
    }
    ASSERT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(service.requests()[1].body, first.body);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
        if (!entry.is_regular_file() || entry.path().filename() == "vantor.ini") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).find(key), std::string::npos)
            << "the API key was written to " << entry.path();
    }
}

}  // namespace
}  // namespace vantor

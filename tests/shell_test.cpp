// The real program, started as a user starts it: under a private X server, with the replay
// frame source, against a stand-in LiveSplit server on the real port.
#include "support/frames.h"
#include "support/game_window.h"
#include "support/https_server.h"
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

// The open inventory with every equipment slot empty: a dark panel in the right half under a
// textured screen, so that the title strip and the slot probes have pixels of their own.
Frame open_empty_panel() {
    Frame frame(360, 640, CV_8UC3);
    cv::RNG(20261216).fill(frame, cv::RNG::UNIFORM, 40, 256);
    fill(frame, 400, 200, 600, 330, Color(4, 6, 8));
    return frame;
}

// Presses the status window's Calibrate button (row 2, column 0) with a real pointer click.
void press_calibrate(const std::string& display) {
    const std::string env = "DISPLAY=" + display + " ";
    const std::string id = testing::run_command(env + "xdotool search --name '^Vantor IGT$' | head -1");
    ASSERT_FALSE(id.empty());
    int width = 0;
    int height = 0;
    const std::string geometry = testing::run_command(env + "xdotool getwindowgeometry --shell " + id);
    ASSERT_EQ(std::sscanf(geometry.substr(geometry.find("WIDTH=")).c_str(), "WIDTH=%d\nHEIGHT=%d", &width, &height), 2)
        << geometry;
    testing::run_command(env + "xdotool mousemove --window " + id.substr(0, id.size() - 1) + " 30 " +
                         std::to_string(height - 14) + " click 1");
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(Shell, CalibrateStoresTheRecordThatTheNextRunTracksItemsWith) {
    testing::Xvfb x;
    const auto certificate = testing::make_certificate(dir_, "service");
    testing::HttpsServer service(certificate);
    const std::string key = "e2e-secret-key-7f3a";
    write_ini("[livesplit]\nenabled = 0\n[vantor]\napi_url = " + service.url() + "\napi_key = " + key + "\n");
    show(open_empty_panel());
    const std::map<std::string, std::string> environment{
        {"DISPLAY", x.display()}, {"VANTOR_FRAME_SOURCE", "replay"}, {"SSL_CERT_FILE", certificate.cert_file}};

    {
        Program vantor(testing::vantor_program(), dir_.path().string(), environment);
        ASSERT_TRUE(testing::wait_for_window(x.display(), "Vantor IGT"));
        std::this_thread::sleep_for(300ms);  // frames arrive, and are ignored uncalibrated
        EXPECT_EQ(service.requests().size(), 0u);
        press_calibrate(x.display());
        ASSERT_TRUE(vantor.wait_for_output("saved inventory_calibration.jpg\n")) << vantor.out() << vantor.err();
        // From the next frame on the panel is read: every active slot is empty, and reported.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (service.requests().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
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
    ::testing::internal::CaptureStdout();
    save_bgr(open_empty_panel(), dir_.file("panel.png"));
    ::testing::internal::GetCapturedStdout();
    const std::string measured =
        testing::run_command(std::string(VANTOR_BINARY_DIR) + "/vantor-inspect calibrate " + dir_.file("panel.png"));
    std::ifstream stored_file(dir_.file("vantor.json"));
    const std::string stored(std::istreambuf_iterator<char>(stored_file), {});
    EXPECT_EQ(stored, "{\"format_version\": 1, \"calibration\": " + measured.substr(0, measured.size() - 1) + "}\n");
    EXPECT_EQ(testing::run_command("identify -format '%m %w %h' " + dir_.file("inventory_calibration.jpg")), "JPEG 640 360");

    // A new run reads the record back and tracks items with it from its first frame.
    {
        Program vantor(testing::vantor_program(), dir_.path().string(), environment);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (service.requests().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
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

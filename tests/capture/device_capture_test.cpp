// The device frame source against a real libavdevice input: x11grab grabbing a private X
// server's screen, where the test game window shows pictures drawn here. Its grab is exact (the
// screen's own 24-bit pixels), so what a capture reads can be held against the picture shown.
#include "vantor_igt/capture/device/device_capture.h"

#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"

#include "vantor_core/loading_detection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::GameWindow;
using testing::Xvfb;

constexpr int ROWS = 360;
constexpr int COLS = 640;
// Where the game window's inside is on the screen.
constexpr int LEFT = 100 + GameWindow::BORDER;
constexpr int TOP = 80 + GameWindow::BORDER;

class DeviceCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (GameWindow::default_program().empty()) GTEST_SKIP() << "this build reads no X11 windows";
        screen_ = std::make_unique<Xvfb>(-1, "1024x768x24");
        game_ = std::make_unique<GameWindow>(screen_->display());
    }

    std::unique_ptr<WindowCapture> device(const std::string& options = "framerate=30:draw_mouse=0",
                                          std::optional<cv::Rect> crop = cv::Rect(LEFT, TOP, COLS, ROWS)) {
        return make_device_capture(DeviceSettings{"x11grab", screen_->display() + "+0,0", options, crop});
    }

    // The snapshot of the first picture that shows `expected` at the crop, within 10 s.
    static Snapshot wait_for(WindowCapture& capture, const CaptureRequest& request, const Frame& expected) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                Snapshot snapshot = capture.get_snapshot(request);
                const cv::Rect line(0, probe_lines(ROWS, COLS).middle_row, COLS, 1);
                if (snapshot.bgr.size() == expected.size() && cv::norm(snapshot.bgr(line), expected(line)) == 0) {
                    return snapshot;
                }
            } catch (const WindowNotFound&) {
            } catch (const NoNewFrame&) {
            }
        }
        ADD_FAILURE() << "the picture never showed";
        return {};
    }

    void show(const Frame& frame) {
        testing::write_picture(frame, dir_.file("shown.png"));
        game_->send("show " + dir_.file("shown.png"));
    }

    testing::TempDir dir_;
    std::unique_ptr<Xvfb> screen_;
    std::unique_ptr<GameWindow> game_;
};

// Whole, the game's picture is cut out of the device's and its whole picture comes beside it;
// of the probe lines, each read holds the picture's own pixels, converted alone.
TEST_F(DeviceCaptureTest, ReadsTheCroppedPictureWholeOrItsProbeLines) {
    const Frame loading = testing::loading_screen(ROWS, COLS, LoadingLayout::square_box);
    show(loading);
    const auto capture = device();
    EXPECT_TRUE(capture->paces_itself());

    const Snapshot whole = wait_for(*capture, CaptureRequest::whole_area(), loading);
    ASSERT_FALSE(whole.bgr.empty());
    EXPECT_TRUE(whole.read.whole);
    EXPECT_EQ(cv::norm(whole.bgr, loading, cv::NORM_INF), 0) << "the grab is the screen's own pixels";
    ASSERT_NE(whole.source, nullptr);
    EXPECT_EQ(whole.source->picture.size(), cv::Size(1024, 768));
    EXPECT_EQ(whole.source->crop, cv::Rect(LEFT, TOP, COLS, ROWS));
    EXPECT_FALSE(whole.cursor) << "a device's picture has no game cursor";

    std::vector<cv::Rect> rows;
    std::vector<cv::Rect> columns;
    for (const cv::Rect& line : probe_line_areas(loading.size())) (line.width == 1 ? columns : rows).push_back(line);
    const CaptureRequest lines = CaptureRequest::parts(loading.size(), rows, false, columns);
    const Snapshot parts = wait_for(*capture, lines, loading);
    EXPECT_EQ(parts.read, lines);
    EXPECT_EQ(parts.source, nullptr);
    for (const cv::Rect& row : rows) EXPECT_EQ(cv::norm(parts.bgr(row), loading(row), cv::NORM_INF), 0);
    // What the detector reads of the columns, their ends up to the first lit pixel, too.
    const ProbeLineReading read = read_probe_lines(parts.bgr);
    const ProbeLineReading shown = read_probe_lines(loading);
    for (const auto& [got, wanted] :
         {std::pair{read.middle_column, shown.middle_column}, std::pair{read.logo_column, shown.logo_column}}) {
        EXPECT_EQ(got.leading, wanted.leading);
        EXPECT_EQ(got.trailing, wanted.trailing);
        EXPECT_EQ(got.all_black, wanted.all_black);
    }
    EXPECT_EQ(read.layout, shown.layout);
    EXPECT_TRUE(is_loading(parts.bgr));

    // Another area than the probe lines: the whole picture, read whole.
    const CaptureRequest other = CaptureRequest::parts(loading.size(), {cv::Rect(10, 10, 50, 40)});
    const Snapshot any = capture->get_snapshot(other);
    EXPECT_TRUE(any.read.whole);
    EXPECT_EQ(cv::norm(any.bgr, loading, cv::NORM_INF), 0);
}

// A device that gives two pictures a second: a capture right after one finds none new and says
// so within its wait, rather than giving the same picture twice.
TEST_F(DeviceCaptureTest, SaysWhenTheDeviceHasNoNewPicture) {
    show(testing::gameplay(ROWS, COLS));
    const auto capture = device("framerate=2:draw_mouse=0");
    wait_for(*capture, CaptureRequest::whole_area(), testing::gameplay(ROWS, COLS));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_THROW(capture->get_snapshot(CaptureRequest::whole_area()), NoNewFrame);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "the wait is short";
}

// A device whose server is gone: not found, and the source goes at once when it is dropped,
// though its reader waits to try again.
TEST_F(DeviceCaptureTest, AnAbsentDeviceIsNotFoundAndTheSourceGoesAtOnce) {
    screen_->kill();
    auto capture = device();
    EXPECT_THROW(capture->get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
    const auto dropped = std::chrono::steady_clock::now();
    capture.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, 5s);
}

}  // namespace
}  // namespace vantor

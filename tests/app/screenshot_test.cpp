/*
 * Checks how a screenshot's name is built, how it is joined to a directory, and what saving does
 * with and without a usable frame. The saving tests run a real tracking loop on the test's own
 * thread with a fake capture, so the loop has already ended when its latest frame is saved. The
 * captured log then leads to the result: its line holds the path, which is cut out and handed to
 * an image tool.
 */
#include "vantor_igt/app/screenshot.h"
#include "support/frames.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

using testing::run_command;
using testing::solid;
using testing::TempDir;

TEST(ScreenshotFileName, ShortestSecondsThenTheCursor) {
    struct Case {
        double seconds;
        Point cursor;
        const char* expected;
    };
    const Case cases[] = {
        {1765900000.25, {0, 0}, "1765900000.25_0_0.png"},
        {1765900000.0, {1919, 1079}, "1765900000.0_1919_1079.png"},
        {1765900000.1234567, {5, 7}, "1765900000.1234567_5_7.png"},
        {0.1, {12, 3}, "0.1_12_3.png"},
    };
    for (const auto& c : cases) {
        const std::string name = screenshot_file_name(c.seconds, c.cursor);
        EXPECT_EQ(name, c.expected);
        // The seconds end at the first underscore, so "0.1_12_3.png" gives back "0.1". Digits lost
        // in the name would make the parsed double differ from the one given.
        EXPECT_EQ(std::stod(name.substr(0, name.find('_'))), c.seconds) << "reads back as the same double";
    }
}

TEST(JoinPath, OneSeparatorBetweenDirectoryAndName) {
    const std::pair<const char*, const char*> cases[] = {
        {"screenshots/", "screenshots/a.png"},
        {"shots", "shots/a.png"},
        {"/tmp/shots", "/tmp/shots/a.png"},
        {"", "a.png"},
        {"/", "/a.png"},
        {".", "./a.png"},
        {"shots//", "shots//a.png"},  // the directory's text is kept as written
        {"my shots", "my shots/a.png"},
    };
    for (const auto& [directory, expected] : cases) {
        EXPECT_EQ(join_path(directory, "a.png"), expected) << '"' << directory << '"';
    }
}

class OneFrame final : public WindowCapture {
public:
    explicit OneFrame(Cursor cursor) : cursor_(cursor) {}
    Snapshot get_snapshot(const CaptureRequest&) override {
        return Snapshot{solid(4, 6, RED), cursor_, 1, CaptureRequest::whole_area()};
    }

private:
    Cursor cursor_;
};

// A tracking loop that has captured one frame with `cursor`.
std::unique_ptr<TrackingLoop> tracking_with_frame(Cursor cursor) {
    TrackingLoop::Options options;
    // The sleep callback is made before the loop exists, so it refers to this pointer, which must
    // be filled in before run(). The reference ends with this function: the returned loop is for
    // reading, not for running again.
    TrackingLoop* tracking = nullptr;
    options.make_capture = [cursor] { return std::make_unique<OneFrame>(cursor); };
    // The second pass's sleep stops the loop after one capture.
    options.sleep_until = [&tracking, passes = 0](double) mutable {
        if (++passes == 2) tracking->stop();
    };
    auto made = std::make_unique<TrackingLoop>(options);
    tracking = made.get();
    made->run();
    return made;
}

TEST(SaveScreenshot, SavesTheLatestFrameNamedByTimeAndCursor) {
    TempDir dir;
    const auto tracking = tracking_with_frame(Point{0, 0});
    std::filesystem::create_directory(dir.file("shots"));
    testing::LogCapture log_capture;
    save_screenshot(*tracking, dir.file("shots"));  // no separator at the end
    const std::string out = log_capture.text();
    ASSERT_EQ(out.rfind("saved " + dir.file("shots") + "/", 0), 0u) << out;
    // Drops the 6 characters of "saved " and the newline at the end, 7 in all.
    const std::string path = out.substr(6, out.size() - 7);
    EXPECT_EQ(path.substr(path.size() - 8), "_0_0.png");
    // Only the first pixel's three bytes are read, in RGB order; swapped channels would give
    // 0000ff.
    EXPECT_EQ(run_command("convert " + path + " -depth 8 rgb:- | od -An -tx1 -N3 | tr -d ' \\n'"), "ff0000");
}

TEST(SaveScreenshot, DoesNothingWithoutAFrameOrACursor) {
    TempDir dir;
    TrackingLoop fresh;
    // This loop does hold a frame, but one without a cursor, so the missing cursor alone must
    // prevent the save.
    const auto outside = tracking_with_frame(std::nullopt);
    testing::LogCapture log_capture2;
    save_screenshot(fresh, dir.path().string());
    save_screenshot(*outside, dir.path().string());
    EXPECT_EQ(log_capture2.text(), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

}  // namespace
}  // namespace vantor

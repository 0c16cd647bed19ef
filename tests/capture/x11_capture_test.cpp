// The X11 frame source against a real window (tests/game_window) on a private Xvfb.
#include "support/frames.h"

#include <gtest/gtest.h>

#ifdef VANTOR_X11_CAPTURE

#include "support/game_window.h"
#include "vantor_igt/app/environment.h"
#include "vantor_igt/capture/x11/x11_capture.h"
#include "vantor_igt/capture/x11/x11_connection.h"

#include <opencv2/imgcodecs.hpp>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using testing::GameWindow;
using testing::TempDir;
using testing::Xvfb;

::testing::AssertionResult equal_frames(const Frame& actual, const Frame& expected) {
    if (actual.rows != expected.rows || actual.cols != expected.cols || actual.type() != expected.type()) {
        return ::testing::AssertionFailure()
               << "got " << actual.rows << " x " << actual.cols << " (type " << actual.type() << "), expected "
               << expected.rows << " x " << expected.cols << " (type " << expected.type() << ")";
    }
    for (int y = 0; y < actual.rows; ++y) {
        for (int x = 0; x < actual.cols; ++x) {
            if (actual.at<Color>(y, x) != expected.at<Color>(y, x)) {
                return ::testing::AssertionFailure()
                       << "first difference at (" << x << ", " << y << "): got " << actual.at<Color>(y, x)
                       << ", expected " << expected.at<Color>(y, x);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Noise, so that a shifted, mirrored or channel-swapped capture cannot pass.
Frame noise(int rows, int cols, unsigned seed) {
    Frame frame(rows, cols, CV_8UC3);
    std::mt19937 random(seed);
    for (int y = 0; y < rows; ++y) {
        auto* row = frame.ptr<std::uint8_t>(y);
        for (int i = 0; i < cols * 3; ++i) {
            row[i] = static_cast<std::uint8_t>(random());
        }
    }
    return frame;
}

std::vector<std::string>& shared_log() {
    static std::vector<std::string> lines;
    return lines;
}

class X11CaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new Xvfb(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        shared_log().clear();
        game_ = std::make_unique<GameWindow>(server_->display());
        picture_ = noise(301, 257, 7);  // odd sizes: rows of no round length
        // Black margins at both ends of column 40, as loading screens have on their probe lines.
        picture_(cv::Rect(40, 0, 1, 20)).setTo(cv::Scalar(0, 0, 0));
        picture_(cv::Rect(40, 270, 1, 31)).setTo(cv::Scalar(0, 0, 0));
        picture_path_ = dir_.file("picture.png");
        ASSERT_TRUE(cv::imwrite(picture_path_, picture_));
    }

    static X11CaptureOptions options(bool shared_memory = true) {
        X11CaptureOptions options;
        options.display = server_->display();
        options.shared_memory = shared_memory;
        options.log = [](const std::string& line) { shared_log().push_back(line); };
        return options;
    }

    void show_picture() { game_->send("show " + picture_path_); }

    static Xvfb* server_;
    TempDir dir_;
    std::unique_ptr<GameWindow> game_;
    Frame picture_;
    std::string picture_path_;
};

Xvfb* X11CaptureTest::server_ = nullptr;

TEST_F(X11CaptureTest, ShownPictureIsCapturedByteForByteWithAndWithoutSharedMemory) {
    show_picture();
    X11Capture shared(options(true));
    X11Capture plain(options(false));
    const Snapshot through_shm = shared.get_snapshot(CaptureRequest::whole_area());
    const Snapshot through_reply = plain.get_snapshot(CaptureRequest::whole_area());
    EXPECT_TRUE(shared.uses_shared_memory());
    EXPECT_FALSE(plain.uses_shared_memory());
    EXPECT_TRUE(equal_frames(through_shm.bgr, picture_));
    EXPECT_TRUE(equal_frames(through_reply.bgr, picture_));
    // The same capture again: buffers are reused, the picture stays exact.
    EXPECT_TRUE(equal_frames(shared.get_snapshot(CaptureRequest::whole_area()).bgr, picture_));
    EXPECT_TRUE(equal_frames(plain.get_snapshot(CaptureRequest::whole_area()).bgr, picture_));
    // A frame that someone keeps is never written again by later captures of another picture.
    const Frame second = noise(301, 257, 9);
    ASSERT_TRUE(cv::imwrite(dir_.file("second.png"), second));
    game_->send("show " + dir_.file("second.png"));
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(equal_frames(shared.get_snapshot(CaptureRequest::whole_area()).bgr, second));
    }
    EXPECT_TRUE(equal_frames(through_shm.bgr, picture_));
    EXPECT_TRUE(equal_frames(through_reply.bgr, picture_));
    EXPECT_TRUE(shared_log().empty());
}

// Parts of the client area, with and without shared memory: each area holds exactly the
// window's pixels, so do the ends of the columns asked for by their ends, and a window of
// another size than the request's is read whole.
TEST_F(X11CaptureTest, PartsAreReadExactlyAndAnotherSizeWhole) {
    // Each capture's whole first frame is of another picture of the same size, so that a pool
    // buffer handed out again holds it wherever the parts were not copied.
    const std::string before = dir_.file("before.png");
    ASSERT_TRUE(cv::imwrite(before, noise(301, 257, 11)));
    const cv::Size size(picture_.cols, picture_.rows);
    const CaptureRequest lines =
        CaptureRequest::parts(size,
                              {cv::Rect(128, 0, 1, 301), cv::Rect(0, 150, 257, 1), cv::Rect(236, 0, 1, 301),
                               cv::Rect(0, 264, 257, 1), cv::Rect(200, 10, 57, 31), cv::Rect(256, 300, 1, 1)},
                              false, {cv::Rect(40, 0, 1, 301), cv::Rect(100, 0, 1, 301)});
    ASSERT_EQ(testing::column_end_rows(picture_, lines.column_ends[0]).size(), 53u)
        << "20 + 1 rows from the top, 31 + 1 from the bottom";
    for (const bool shared_memory : {true, false}) {
        SCOPED_TRACE(shared_memory ? "shared memory" : "plain transfer");
        game_->send("show " + before);
        X11Capture capture(options(shared_memory));
        // The first capture of a window reads it whole, whatever was asked: its size was not known.
        EXPECT_TRUE(capture.get_snapshot(lines).read.whole);
        show_picture();
        for (int i = 0; i < 3; ++i) {
            const Snapshot parts = capture.get_snapshot(lines);
            ASSERT_FALSE(parts.read.whole);
            EXPECT_EQ(parts.read, lines);
            ASSERT_EQ(parts.bgr.size(), size);
            for (const cv::Rect& area : lines.areas) {
                EXPECT_TRUE(equal_frames(parts.bgr(area).clone(), picture_(area).clone()))
                    << area.x << "," << area.y << " " << area.width << "x" << area.height;
            }
            for (const cv::Rect& column : lines.column_ends) {
                for (const int y : testing::column_end_rows(picture_, column)) {
                    EXPECT_EQ(parts.bgr.at<cv::Vec3b>(y, column.x), picture_.at<cv::Vec3b>(y, column.x))
                        << "column " << column.x << ", row " << y;
                }
            }
        }
        const CaptureRequest stale = CaptureRequest::parts(cv::Size(640, 480), {cv::Rect(320, 0, 1, 480)});
        const Snapshot whole = capture.get_snapshot(stale);
        EXPECT_TRUE(whole.read.whole);
        EXPECT_TRUE(equal_frames(whole.bgr, picture_));
        EXPECT_EQ(capture.uses_shared_memory(), shared_memory);
    }
    EXPECT_TRUE(shared_log().empty());
}

TEST_F(X11CaptureTest, WindowAbsentOrOtherwiseTitledIsNotFound) {
    X11Capture capture(options());
    EXPECT_NO_THROW(capture.get_snapshot(CaptureRequest::whole_area()));
    // The title is _NET_WM_NAME when present, else WM_NAME, and it must match exactly.
    const struct {
        const char* command;
        bool found;
    } cases[] = {
        {"title Diablo II: Resurrected (2)", false},
        {"title Diablo II: Resurrecte", false},
        {"title diablo ii: resurrected", false},
        {"title Diablo II: Resurrected", true},
        {"wm-name Diablo II: Resurrected", true},  // no _NET_WM_NAME: WM_NAME counts
        {"net-wm-name Diablo II", false},          // _NET_WM_NAME wins over WM_NAME
        {"net-wm-name Diablo II: Resurrected", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        game_->send(c.command);
        if (c.found) {
            EXPECT_NO_THROW(capture.get_snapshot(CaptureRequest::whole_area()));
        } else {
            EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
        }
    }
    game_->send("close");
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
    }
    game_->send("open");
    X11Capture fresh(options());
    EXPECT_NO_THROW(fresh.get_snapshot(CaptureRequest::whole_area()));
    game_->send("close");
    X11Capture never_saw_it(options());
    EXPECT_THROW(never_saw_it.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
    EXPECT_TRUE(shared_log().empty());
}

TEST_F(X11CaptureTest, CoveredWindowGivesItsOwnContents) {
    show_picture();
    {
        // Covered before the first capture: the contents are still the window's.
        game_->send("cover");
        X11Capture capture(options());
        EXPECT_TRUE(equal_frames(capture.get_snapshot(CaptureRequest::whole_area()).bgr, picture_));
        game_->send("uncover");
    }
    X11Capture capture(options());
    EXPECT_TRUE(equal_frames(capture.get_snapshot(CaptureRequest::whole_area()).bgr, picture_));
    game_->send("cover");
    EXPECT_TRUE(equal_frames(capture.get_snapshot(CaptureRequest::whole_area()).bgr, picture_));
    // Changed while covered: the new picture, not what was last on the screen.
    const Frame second = noise(301, 257, 8);
    ASSERT_TRUE(cv::imwrite(dir_.file("second.png"), second));
    game_->send("show " + dir_.file("second.png"));
    EXPECT_TRUE(equal_frames(capture.get_snapshot(CaptureRequest::whole_area()).bgr, second));
    // Partly off the screen (1920 x 1080): the whole window all the same.
    game_->send("move 1800 1000");
    EXPECT_TRUE(equal_frames(capture.get_snapshot(CaptureRequest::whole_area()).bgr, second));
}

TEST_F(X11CaptureTest, MinimisedWindowFailsAndRestoredOneIsReadAgain) {
    show_picture();
    X11Capture capture(options());
    EXPECT_TRUE(equal_frames(capture.get_snapshot(CaptureRequest::whole_area()).bgr, picture_));
    game_->send("minimize");
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowCaptureFailed);
    }
    game_->send("restore");
    EXPECT_TRUE(equal_frames(capture.get_snapshot(CaptureRequest::whole_area()).bgr, picture_));
    // A window that was never seen mapped.
    game_->send("minimize");
    X11Capture fresh(options(false));
    EXPECT_THROW(fresh.get_snapshot(CaptureRequest::whole_area()), WindowCaptureFailed);
}

TEST_F(X11CaptureTest, ResizedWindowGivesItsNewSize) {
    show_picture();
    X11Capture capture(options());
    capture.get_snapshot(CaptureRequest::whole_area());
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{800, 600}, {100, 50}, {1, 1}, {1920, 1080}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        game_->send("resize " + std::to_string(width) + " " + std::to_string(height));
        const Frame frame = capture.get_snapshot(CaptureRequest::whole_area()).bgr;
        ASSERT_EQ(frame.rows, height);
        ASSERT_EQ(frame.cols, width);
        // The picture at the top left, black beyond it.
        Frame expected = testing::solid(height, width);
        const int rows = std::min(height, picture_.rows);
        const int cols = std::min(width, picture_.cols);
        picture_(cv::Rect(0, 0, cols, rows)).copyTo(expected(cv::Rect(0, 0, cols, rows)));
        EXPECT_TRUE(equal_frames(frame, expected));
    }
}

TEST_F(X11CaptureTest, ClosedWindowIsNotFoundAndOpenedOneIsFoundAgain) {
    show_picture();
    X11Capture capture(options());
    EXPECT_TRUE(equal_frames(capture.get_snapshot(CaptureRequest::whole_area()).bgr, picture_));
    // The window it followed is destroyed: its requests fail with X errors, which must neither
    // end the process nor hide the new window.
    for (int round = 0; round < 3; ++round) {
        game_->send("close");
        EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
        game_->send("open");
        EXPECT_TRUE(equal_frames(capture.get_snapshot(CaptureRequest::whole_area()).bgr, picture_));
    }
    // Closed and opened between two captures, without a capture in between.
    game_->send("close");
    game_->send("open");
    EXPECT_TRUE(equal_frames(capture.get_snapshot(CaptureRequest::whole_area()).bgr, picture_));
    // Another program's window with the title replaces ours.
    game_.reset();
    EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
    GameWindow other(server_->display());
    const Snapshot snapshot = capture.get_snapshot(CaptureRequest::whole_area());
    EXPECT_EQ(snapshot.bgr.rows, 480);
    EXPECT_EQ(snapshot.bgr.cols, 640);
    EXPECT_TRUE(shared_log().empty());
}

// Without a window the capture waits on the server's events instead of waking to look: it
// returns as the window comes, and not before while nothing happens.
TEST_F(X11CaptureTest, WaitingForAWindowEndsWhenOneComes) {
    using namespace std::chrono_literals;
    show_picture();
    X11Capture capture(options());
    ASSERT_NO_THROW(capture.get_snapshot(CaptureRequest::whole_area()));
    EXPECT_FALSE(capture.wait_for_window(10ms, 5s)) << "a followed window is captured, not waited for";
    game_->send("close");
    // The second capture takes the closing's events that came in with the first one's replies.
    for (int i = 0; i < 2; ++i) EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);

    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(capture.wait_for_window(10ms, 300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms) << "nothing happened, yet it woke";
    EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);

    std::thread opener([&] {
        std::this_thread::sleep_for(200ms);
        game_->send("open");
    });
    started = std::chrono::steady_clock::now();
    EXPECT_TRUE(capture.wait_for_window(10ms, 60s));
    const auto waited = std::chrono::steady_clock::now() - started;
    opener.join();
    // The window was made, mapped and named: whichever event came first ended the wait, and
    // the window is read once the rest has come.
    EXPECT_LT(waited, 30s);
    std::optional<Snapshot> snapshot;
    for (int attempt = 0; attempt < 50 && !snapshot; ++attempt) {
        try {
            snapshot = capture.get_snapshot(CaptureRequest::whole_area());
        } catch (const WindowNotFound&) {
            capture.wait_for_window(10ms, 1s);
        }
    }
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(equal_frames(snapshot->bgr, picture_));
    EXPECT_TRUE(shared_log().empty());
}

// Another program's window renamed over and over (a terminal's title as a command runs) sends
// events all the time: each wait still lasts its shortest, so that captures come no faster than
// paused ones.
TEST_F(X11CaptureTest, WaitingForAWindowLastsItsShortestWhileOtherWindowsChange) {
    using namespace std::chrono_literals;
    game_->send("title Terminal");
    X11Capture capture(options());
    EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
    std::atomic<bool> renaming{true};
    std::thread renamer([&] {
        for (int n = 0; renaming; ++n) game_->send("title Terminal " + std::to_string(n));
    });
    constexpr int WAITS = 20;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < WAITS; ++i) {
        EXPECT_TRUE(capture.wait_for_window(20ms, 5s));
        EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    renaming = false;
    renamer.join();
    EXPECT_GE(waited, WAITS * 20ms);
    EXPECT_TRUE(shared_log().empty());
}

TEST_F(X11CaptureTest, WindowInAWindowManagersFrameIsFoundThroughItsClientList) {
    show_picture();
    game_->send("frame");  // reparented: the top-level window is now an untitled frame
    X11Capture capture(options());
    Snapshot snapshot = capture.get_snapshot(CaptureRequest::whole_area());
    EXPECT_TRUE(equal_frames(snapshot.bgr, picture_));
    game_->send("pointer 0 0");
    snapshot = capture.get_snapshot(CaptureRequest::whole_area());
    EXPECT_EQ(snapshot.cursor, (Cursor{Point{0, 0}}));
    game_->send("pointer 0 -1");  // on the frame, just above the window
    EXPECT_FALSE(capture.get_snapshot(CaptureRequest::whole_area()).cursor.has_value());
    game_->send("cover");
    EXPECT_TRUE(equal_frames(capture.get_snapshot(CaptureRequest::whole_area()).bgr, picture_));
    game_->send("minimize");
    EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowCaptureFailed);
    game_->send("close");  // the frame and the list go too
    EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
    game_->send("open");
    EXPECT_TRUE(equal_frames(capture.get_snapshot(CaptureRequest::whole_area()).bgr, picture_));
}

TEST_F(X11CaptureTest, CursorInsideTheWindowOnlyAndItsVisibility) {
    show_picture();  // 257 x 301
    X11Capture capture(options());
    const struct {
        int x;
        int y;
        bool inside;
    } cases[] = {
        {0, 0, true},    {256, 300, true}, {100, 200, true}, {257, 0, false},   {0, 301, false},
        {-1, 10, false}, {10, -1, false},  {-3, -3, false},  {400, 400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        game_->send("pointer " + std::to_string(c.x) + " " + std::to_string(c.y));
        const Snapshot snapshot = capture.get_snapshot(CaptureRequest::whole_area());
        if (c.inside) {
            ASSERT_TRUE(snapshot.cursor.has_value());
            EXPECT_EQ(*snapshot.cursor, (Point{c.x, c.y}));
        } else {
            EXPECT_FALSE(snapshot.cursor.has_value());
        }
        EXPECT_NE(snapshot.cursor_visible, 0);
    }
    // A program that hides its pointer: the position stays, the flags say hidden.
    game_->send("hide-cursor");
    game_->send("pointer 20 30");
    Snapshot hidden = capture.get_snapshot(CaptureRequest::whole_area());
    EXPECT_EQ(hidden.cursor, (Cursor{Point{20, 30}}));
    EXPECT_EQ(hidden.cursor_visible, 0);
    // Outside the window the screen's own cursor shows.
    game_->send("pointer 600 10");
    hidden = capture.get_snapshot(CaptureRequest::whole_area());
    EXPECT_FALSE(hidden.cursor.has_value());
    EXPECT_NE(hidden.cursor_visible, 0);
    game_->send("show-cursor");
    game_->send("pointer 20 30");
    EXPECT_NE(capture.get_snapshot(CaptureRequest::whole_area()).cursor_visible, 0);
}

// SysV shared-memory segments made by this process, as the kernel lists them.
int own_segments() {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // header
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0, shmid = 0, perms = 0, size = 0, cpid = 0;
        fields >> key >> shmid >> perms >> size >> cpid;
        count += cpid == getpid() ? 1 : 0;
    }
    return count;
}

TEST_F(X11CaptureTest, SharedMemoryIsReleasedWithTheCapture) {
    show_picture();
    {
        X11Capture capture(options());
        for (int i = 0; i < 20; ++i) {
            capture.get_snapshot(CaptureRequest::whole_area());
        }
        game_->send("resize 1920 1080");  // a larger segment replaces the first
        for (int i = 0; i < 20; ++i) {
            capture.get_snapshot(CaptureRequest::whole_area());
        }
        ASSERT_TRUE(capture.uses_shared_memory());
    }
    // The server detaches when it sees the disconnection; nothing of ours may stay behind.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (own_segments() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(own_segments(), 0);
}

// Captures until one succeeds or `limit` passes.
bool captures_within(X11Capture& capture, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            capture.get_snapshot(CaptureRequest::whole_area());
            return true;
        } catch (const WindowNotFound&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return false;
}

TEST(X11CaptureServerTest, LostServerGivesOneLineThenNotFoundUntilItIsBack) {
    std::vector<std::string> lines;
    auto server = std::make_unique<Xvfb>();
    const int number = server->number();
    auto game = std::make_unique<GameWindow>(server->display());
    X11CaptureOptions options;
    options.display = server->display();
    options.reconnect_interval = std::chrono::milliseconds(200);
    options.log = [&lines](const std::string& line) { lines.push_back(line); };
    X11Capture capture(options);
    capture.get_snapshot(CaptureRequest::whole_area());

    server->kill();
    game.reset();
    // Writes to the dead server's socket must not raise SIGPIPE, reads must not block.
    for (int i = 0; i < 50; ++i) {
        EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few reconnect attempts fail
    for (int i = 0; i < 50; ++i) {
        EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("lost X display \"" + options.display + "\""), std::string::npos) << lines[0];

    // A server started again on the same display, with the game: found again.
    server = std::make_unique<Xvfb>(number);
    game = std::make_unique<GameWindow>(server->display());
    EXPECT_TRUE(captures_within(capture, std::chrono::seconds(5)));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "x11 capture: connected to X display \"" + options.display + "\"");
}

TEST(X11CaptureServerTest, SilentServerCountsAsLostAndIsFoundWhenItAnswersAgain) {
    std::vector<std::string> lines;
    Xvfb server;
    GameWindow game(server.display());
    X11CaptureOptions options;
    options.display = server.display();
    options.reply_timeout = std::chrono::milliseconds(300);
    options.reconnect_interval = std::chrono::milliseconds(100);
    options.log = [&lines](const std::string& line) { lines.push_back(line); };
    X11Capture capture(options);
    capture.get_snapshot(CaptureRequest::whole_area());

    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);  // after the timeout, not never
    ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("did not answer within 300 ms"), std::string::npos) << lines[0];
    EXPECT_TRUE(captures_within(capture, std::chrono::seconds(5)));
    EXPECT_EQ(lines.size(), 2u);
}

TEST(X11CaptureServerTest, UnreachableDisplayGivesOneLineAndNotFound) {
    std::vector<std::string> lines;
    X11CaptureOptions options;
    {
        Xvfb server;  // a display number that surely has no server once this one is gone
        options.display = server.display();
    }
    options.reconnect_interval = std::chrono::milliseconds(0);
    options.log = [&lines](const std::string& line) { lines.push_back(line); };
    X11Capture capture(options);
    for (int i = 0; i < 20; ++i) {
        EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "x11 capture: cannot connect to X display \"" + options.display +
                            "\"; the game window counts as not found until it is reachable");
}

// A hold lasts across calls in its thread (as a capture's does from one capture to the next):
// a write to a vanished peer fails with EPIPE, and the release leaves no signal pending and the
// mask as it was. A release from another thread leaves this one's mask alone.
TEST(X11SigpipeHoldTest, WriteToAVanishedPeerFailsWithoutSignalAndLeavesNothingPending) {
    const auto pipe_state = [] {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        return std::pair(sigismember(&pending, SIGPIPE), sigismember(&mask, SIGPIPE));
    };
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    close(ends[1]);
    {
        x11::SigpipeHold hold;
        for (int call = 0; call < 3; ++call) {
            hold.hold();
            errno = 0;
            EXPECT_EQ(write(ends[0], "x", 1), -1);
            EXPECT_EQ(errno, EPIPE);
        }
        EXPECT_EQ(pipe_state(), std::pair(1, 1)) << "blocked between calls, the signal kept pending";
    }
    EXPECT_EQ(pipe_state(), std::pair(0, 0));
    {
        x11::SigpipeHold elsewhere;
        std::thread([&] { elsewhere.hold(); }).join();
        elsewhere.release();
        EXPECT_EQ(pipe_state(), std::pair(0, 0)) << "a release off the holding thread changes nothing here";
    }
    {
        const x11::SigpipeBlock block;
        EXPECT_EQ(write(ends[0], "x", 1), -1);
    }
    close(ends[0]);
    EXPECT_EQ(pipe_state(), std::pair(0, 0));
}

// The program reads DISPLAY and VANTOR_X11_SHM once, into its environment, and the platform's
// own source takes them from there.
TEST(X11CaptureServerTest, PlatformSourceIsX11OnTheEnvironmentsDisplay) {
    Xvfb server;
    GameWindow game(server.display());
    ASSERT_EQ(setenv("DISPLAY", server.display().c_str(), 1), 0);
    ASSERT_EQ(setenv("VANTOR_X11_SHM", "0", 1), 0);
    ASSERT_EQ(unsetenv("VANTOR_FRAME_SOURCE"), 0);
    const Environment environment = read_environment();
    unsetenv("VANTOR_X11_SHM");
    EXPECT_EQ(environment.display, server.display());
    EXPECT_FALSE(environment.x11_shared_memory);
    CaptureSettings settings;
    settings.source = environment.frame_source;
    settings.x11_display = environment.display;
    settings.x11_shared_memory = environment.x11_shared_memory;
    const std::unique_ptr<WindowCapture> capture = make_window_capture(settings);
    ASSERT_NE(dynamic_cast<X11Capture*>(capture.get()), nullptr);
    EXPECT_EQ(capture->get_snapshot(CaptureRequest::whole_area()).bgr.cols, 640);
    EXPECT_FALSE(dynamic_cast<X11Capture&>(*capture).uses_shared_memory());
}

}  // namespace
}  // namespace vantor

#else

TEST(X11CaptureTest, NotInThisBuild) { GTEST_SKIP() << "this build has no X11 frame source"; }

#endif

// The Windows frame source run against our own Win32 layer (tests/support/win32_layer). On Windows the
// real API stands in its place, so there is nothing to script.
#if !defined(_WIN32)

#include "vantor_igt/capture/win32/win32_capture.h"

#include "fake_desktop.h"
#include "support/frames.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using fake_win32::Call;
using fake_win32::desktop;
using testing::bgra_pattern;
using testing::expect_frame_from_bgra;

constexpr int WIDTH = 13;  // not a multiple of 4: the builder's tail runs too
constexpr int HEIGHT = 7;
constexpr POINT ORIGIN{200, 100};  // client (0, 0) on the screen

// Puts a game window with a known picture and cursor on the scripted desktop before each test.
// That desktop is shared by all tests, so it is reset on both sides of each one, and the resource
// checks at the end apply to every test built on this fixture.
class Win32CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop().reset();
        window = desktop().open_window(u"Diablo II: Resurrected", RECT{0, 0, WIDTH, HEIGHT}, ORIGIN);
        desktop().paint(window, WIDTH, HEIGHT, bits);
        put_cursor(3, 4, fake_win32::CURSOR_SHOWING);
    }
    void TearDown() override {
        EXPECT_EQ(desktop().live_dcs(), 0);
        EXPECT_EQ(desktop().live_bitmaps(), 0);
        // The streamed front() is evaluated only when the expectation fails, which is when the
        // list has an entry.
        EXPECT_TRUE(desktop().misuses().empty()) << desktop().misuses().front();
        desktop().reset();
    }
    // In client coordinates of `window`.
    static void put_cursor(int x, int y, DWORD flags) {
        // The desktop takes screen coordinates, so client (3, 4) is set as (203, 104), and the
        // capture has to turn it back.
        desktop().set_cursor(POINT{ORIGIN.x + x, ORIGIN.y + y}, flags);
    }

    std::vector<std::uint8_t> bits = bgra_pattern(WIDTH, HEIGHT);
    HWND window = nullptr;
    // Built with the fixture, before SetUp opens the window, so making a capture must not depend
    // on a window being there.
    Win32Capture capture;
};

TEST_F(Win32CaptureTest, FrameHoldsTheClientAreaInBgrOrderWithCursorAndFlags) {
    const Snapshot snapshot = capture.get_snapshot(CaptureRequest::whole_area());
    expect_frame_from_bgra(snapshot.bgr, bits, WIDTH, HEIGHT);
    EXPECT_EQ(snapshot.cursor, Cursor(Point{3, 4}));
    EXPECT_EQ(snapshot.cursor_visible, static_cast<long>(fake_win32::CURSOR_SHOWING));
    EXPECT_EQ(desktop().last_print_flags(), 3u);  // PW_CLIENTONLY | PW_RENDERFULLCONTENT
}

// The window draws its whole client area; the frame gets only the parts asked for, each exact,
// the ends of the columns asked for by their ends, and a window of another size than the
// request's is read whole.
TEST_F(Win32CaptureTest, PartsAreCopiedExactlyAndAnotherSizeWhole) {
    // Column 9 black but for its middle row.
    for (int y = 0; y < HEIGHT; ++y) {
        // Sets the three colour bytes and leaves the fourth. With 7 rows, HEIGHT / 2 is 3, so rows
        // 0 to 2 and 4 to 6 turn dark and row 3 keeps its pattern.
        if (y != HEIGHT / 2) std::fill_n(&bits[(static_cast<std::size_t>(y) * WIDTH + 9) * 4], 3, std::uint8_t{4});
    }
    desktop().paint(window, WIDTH, HEIGHT, bits);
    // The areas cross and touch the last row and column, so overlaps and edges are covered as well
    // as a plain block. Column 9 has the long dark margins made above; column 4 keeps its pattern.
    const CaptureRequest lines =
        CaptureRequest::parts(cv::Size(WIDTH, HEIGHT),
                              {cv::Rect(6, 0, 1, HEIGHT), cv::Rect(0, 3, WIDTH, 1), cv::Rect(WIDTH - 1, 0, 1, HEIGHT),
                               cv::Rect(0, HEIGHT - 1, WIDTH, 1), cv::Rect(2, 1, 3, 2)},
                              true, {cv::Rect(9, 0, 1, HEIGHT), cv::Rect(4, 0, 1, HEIGHT)});
    const Snapshot parts = capture.get_snapshot(lines);
    EXPECT_EQ(parts.read, lines);
    ASSERT_EQ(parts.bgr.size(), cv::Size(WIDTH, HEIGHT));
    for (const cv::Rect& area : lines.areas) {
        for (int y = area.y; y < area.y + area.height; ++y) {
            for (int x = area.x; x < area.x + area.width; ++x) {
                const std::uint8_t* pixel = &bits[(static_cast<std::size_t>(y) * WIDTH + x) * 4];
                EXPECT_EQ(parts.bgr.at<cv::Vec3b>(y, x), cv::Vec3b(pixel[0], pixel[1], pixel[2])) << x << "," << y;
            }
        }
    }
    // Converted by OpenCV rather than by the frame builder, so the expected pixels and the rows to
    // compare do not come from the code under test.
    Frame picture;
    cv::cvtColor(cv::Mat(HEIGHT, WIDTH, CV_8UC4, bits.data()), picture, cv::COLOR_BGRA2BGR);
    for (const cv::Rect& column : lines.column_ends) {
        for (const int y : testing::column_end_rows(picture, column)) {
            EXPECT_EQ(parts.bgr.at<cv::Vec3b>(y, column.x), picture.at<cv::Vec3b>(y, column.x)) << column.x << "," << y;
        }
    }
    // Guards the loop above against checking too little. From the top, column 9 is read through
    // row 3, and from the bottom back to row 3, so all 7 rows must be listed.
    EXPECT_EQ(testing::column_end_rows(picture, lines.column_ends[0]).size(), static_cast<std::size_t>(HEIGHT));
    // The request is for a width of 14 while the window is 13 wide, so its areas do not fit this
    // picture and the capture falls back to the whole one.
    const Snapshot whole =
        capture.get_snapshot(CaptureRequest::parts(cv::Size(WIDTH + 1, HEIGHT), {cv::Rect(0, 0, 1, 1)}));
    EXPECT_TRUE(whole.read.whole);
    expect_frame_from_bgra(whole.bgr, bits, WIDTH, HEIGHT);
}

TEST_F(Win32CaptureTest, CallsComeInOrderAndEveryResourceIsReleasedOnce) {
    capture.get_snapshot(CaptureRequest::whole_area());
    // The full list is compared, so an extra or repeated call fails too. The cursor position is
    // taken before the window draws; the cursor's flags are read last, when every drawing resource
    // has been given back.
    const std::vector<Call> expected{
        Call::FindWindowW,
        Call::GetClientRect,
        Call::GetWindowDC,
        Call::CreateCompatibleDC,
        Call::CreateCompatibleBitmap,
        Call::SelectObject,
        Call::GetCursorPos,
        Call::ScreenToClient,
        Call::PrintWindow,
        Call::GetBitmapBits,
        Call::SelectObject,
        Call::DeleteObject,
        Call::DeleteDC,
        Call::ReleaseDC,
        Call::GetCursorInfo,
    };
    EXPECT_EQ(desktop().calls(), expected);
}

TEST_F(Win32CaptureTest, TheWindowIsLookedUpAnewOnEveryCapture) {
    capture.get_snapshot(CaptureRequest::whole_area());
    // The same capture object is used throughout, so a window handle or size remembered from the
    // first call would show up here as a missing error or a wrong frame.
    desktop().close_window(window);
    EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
    // The game started again: a new window with another handle and another size.
    const HWND again = desktop().open_window(u"Diablo II: Resurrected", RECT{0, 0, 5, 3}, ORIGIN);
    const auto small = bgra_pattern(5, 3, 40);
    desktop().paint(again, 5, 3, small);
    expect_frame_from_bgra(capture.get_snapshot(CaptureRequest::whole_area()).bgr, small, 5, 3);
}

struct FailureCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    RECT client;             // of the game's window
    bool open = true;        // the game's window exists
    BOOL print_result = 1;   // what PrintWindow returns
    bool not_found = false;  // WindowNotFound, else WindowCaptureFailed
    bool makes_dcs = true;   // the capture gets as far as GetWindowDC
};

class Win32CaptureFailureTest : public Win32CaptureTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Win32CaptureFailureTest, RaisesItsErrorAndLeavesNothingBehind) {
    const FailureCase& c = GetParam();
    // Removes the window opened by SetUp, so that only the windows of this case exist.
    desktop().reset();
    if (c.open) {
        window = desktop().open_window(u"Diablo II: Resurrected", c.client, ORIGIN);
    }
    // Its title begins with the game's title. A search by prefix would find it and break the case
    // that has no game window.
    desktop().open_window(u"Diablo II: Resurrected - Launcher", RECT{0, 0, 10, 10});  // not the game
    desktop().set_print_window_result(c.print_result);
    if (c.not_found) {
        EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
    } else {
        EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowCaptureFailed);
    }
    const auto& calls = desktop().calls();
    // An empty client area must be refused before any device context is asked for; a refused
    // drawing comes after.
    const bool made_dc = std::find(calls.begin(), calls.end(), Call::GetWindowDC) != calls.end();
    EXPECT_EQ(made_dc, c.makes_dcs);
    if (c.makes_dcs) {
        // The releases, in order, are the last calls.
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(std::vector<Call>(calls.end() - 4, calls.end()),
                  (std::vector<Call>{Call::SelectObject, Call::DeleteObject, Call::DeleteDC, Call::ReleaseDC}));
    }
}

// The inverted rectangle has a width of 4 - 10 = -6, so testing for zero alone would let it
// through. PrintWindow's results 0, 2 and -1 are all refused: only 1 counts as drawn.
INSTANTIATE_TEST_SUITE_P(
    Table, Win32CaptureFailureTest,
    ::testing::Values(FailureCase{"no_window", {0, 0, WIDTH, HEIGHT}, false, 1, true, false},
                      FailureCase{"minimised", {0, 0, 0, 0}, true, 1, false, false},
                      FailureCase{"no_columns", {0, 0, 0, HEIGHT}, true, 1, false, false},
                      FailureCase{"no_rows", {0, 0, WIDTH, 0}, true, 1, false, false},
                      FailureCase{"inverted", {10, 10, 4, 20}, true, 1, false, false},
                      FailureCase{"print_window_0", {0, 0, WIDTH, HEIGHT}, true, 0, false, true},
                      FailureCase{"print_window_2", {0, 0, WIDTH, HEIGHT}, true, 2, false, true},
                      FailureCase{"print_window_minus_1", {0, 0, WIDTH, HEIGHT}, true, -1, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Win32CaptureTest, AThousandRefusedDrawingsLeaveNoDcOrBitmap) {
    // The result stays in force until it is set again, so all thousand captures fail after their
    // device contexts and bitmap were made. GDI handles are limited per process, so even one left
    // behind by each failure would add up.
    desktop().set_print_window_result(0);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowCaptureFailed);
    }
    EXPECT_EQ(desktop().live_dcs(), 0);
    EXPECT_EQ(desktop().live_bitmaps(), 0);
    // And the window still captures once it draws again.
    desktop().set_print_window_result(1);
    expect_frame_from_bgra(capture.get_snapshot(CaptureRequest::whole_area()).bgr, bits, WIDTH, HEIGHT);
}

struct InjectedFailure {
    Call call;
    // Compared with the whole rest of the call list, so a release that is missing, repeated or out
    // of order fails the test.
    std::vector<Call> releases;  // the calls after the failing one, in order
};

class Win32CaptureInjectedFailureTest : public Win32CaptureTest,
                                        public ::testing::WithParamInterface<InjectedFailure> {};

// Each platform call that may fail once the window was found: the error names it, and exactly
// the resources made before it are released, in order.
TEST_P(Win32CaptureInjectedFailureTest, ReleasesEverythingMadeSoFar) {
    const InjectedFailure& f = GetParam();
    // Only the next call of this kind fails. SelectObject runs twice in a capture, so it is the
    // first one, which puts the bitmap in, that fails; there is then no old object to put back.
    desktop().fail_next(f.call);
    try {
        capture.get_snapshot(CaptureRequest::whole_area());
        // Reached only when the capture returns normally. An exception of another type passes the
        // handler below and is reported by the test framework.
        ADD_FAILURE() << "no error";
    } catch (const win32::Win32CallFailed& e) {
        EXPECT_NE(std::string(e.what()).find(fake_win32::call_name(f.call)), std::string::npos) << e.what();
    }
    const auto& calls = desktop().calls();
    const auto failed = std::find(calls.begin(), calls.end(), f.call);
    // Must stop the test here: the next step goes one past this position, which is not allowed at
    // the end of the list.
    ASSERT_NE(failed, calls.end());
    EXPECT_EQ(std::vector<Call>(failed + 1, calls.end()), f.releases);
    // The next capture is whole again.
    desktop().clear_calls();
    // The same object captures again, which shows that a failure leaves no state in it that spoils
    // later calls.
    expect_frame_from_bgra(capture.get_snapshot(CaptureRequest::whole_area()).bgr, bits, WIDTH, HEIGHT);
}

// The reverse of the order of making. The old object is selected back first, because GDI does not
// delete a bitmap that is still selected into a device context.
const std::vector<Call> ALL_RELEASES{Call::SelectObject, Call::DeleteObject, Call::DeleteDC, Call::ReleaseDC};

// Each later failure has more to give back: nothing after GetWindowDC, one release after
// CreateCompatibleDC, up to all four. GetCursorInfo comes after the releases, so none may follow
// it. PrintWindow is not here because its refusal raises WindowCaptureFailed, which the table
// above covers.
INSTANTIATE_TEST_SUITE_P(
    Table, Win32CaptureInjectedFailureTest,
    ::testing::Values(InjectedFailure{Call::GetWindowDC, {}},
                      InjectedFailure{Call::CreateCompatibleDC, {Call::ReleaseDC}},
                      InjectedFailure{Call::CreateCompatibleBitmap, {Call::DeleteDC, Call::ReleaseDC}},
                      InjectedFailure{Call::SelectObject, {Call::DeleteObject, Call::DeleteDC, Call::ReleaseDC}},
                      InjectedFailure{Call::GetCursorPos, ALL_RELEASES},
                      InjectedFailure{Call::ScreenToClient, ALL_RELEASES},
                      InjectedFailure{Call::GetBitmapBits, ALL_RELEASES}, InjectedFailure{Call::GetCursorInfo, {}}),
    [](const auto& info) { return std::string(fake_win32::call_name(info.param.call)); });

TEST_F(Win32CaptureTest, BitmapsOfAnotherColourDepthAreAnErrorNotAFrame) {
    // The 13 x 7 bitmap then holds 182 bytes instead of 364, too few for pixels of four bytes.
    desktop().set_bitmap_bytes_per_pixel(2);
    EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), win32::Win32CallFailed);
}

struct CursorCase {
    int x;
    int y;
    bool inside;
};

class Win32CaptureCursorTest : public Win32CaptureTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(Win32CaptureCursorTest, CursorIsKeptOnlyInsideTheClientArea) {
    const CursorCase& c = GetParam();
    put_cursor(c.x, c.y, fake_win32::CURSOR_SHOWING);
    const Snapshot snapshot = capture.get_snapshot(CaptureRequest::whole_area());
    EXPECT_EQ(snapshot.cursor, c.inside ? Cursor(Point{c.x, c.y}) : std::nullopt);
    // The flags are kept even when the position is dropped, so the two fields must be read
    // separately.
    EXPECT_NE(snapshot.cursor_visible, 0);
}

// The client area is half open: x runs from 0 to 12 and y from 0 to 6. Each edge is tried with its
// last position inside and the first one outside, so comparing with <= instead of < would fail at
// 13 or 7.
INSTANTIATE_TEST_SUITE_P(Edges, Win32CaptureCursorTest,
                         ::testing::Values(CursorCase{0, 0, true}, CursorCase{WIDTH - 1, 2, true},
                                           CursorCase{WIDTH, 2, false}, CursorCase{-1, 2, false},
                                           CursorCase{2, HEIGHT - 1, true}, CursorCase{2, HEIGHT, false},
                                           CursorCase{2, -1, false}, CursorCase{WIDTH - 1, HEIGHT - 1, true},
                                           CursorCase{-500, 9000, false}));

TEST_F(Win32CaptureTest, FlagsComeFromCursorInfoWhereverTheCursorIs) {
    put_cursor(5, 6, 0);  // hidden over the client area
    Snapshot snapshot = capture.get_snapshot(CaptureRequest::whole_area());
    EXPECT_EQ(snapshot.cursor, Cursor(Point{5, 6}));
    EXPECT_EQ(snapshot.cursor_visible, 0);

    // Twenty pixels past the right edge, so the position is dropped while the flags still arrive
    // unchanged.
    put_cursor(WIDTH + 20, 1, fake_win32::CURSOR_SUPPRESSED);  // shown elsewhere, any non-zero flags
    snapshot = capture.get_snapshot(CaptureRequest::whole_area());
    EXPECT_EQ(snapshot.cursor, std::nullopt);
    EXPECT_EQ(snapshot.cursor_visible, static_cast<long>(fake_win32::CURSOR_SUPPRESSED));
}

TEST_F(Win32CaptureTest, TitlesMatchExactlyAndInUnicode) {
    // Without this the window from SetUp would match and hide what the near misses below test: a
    // trailing space and different letter case.
    desktop().reset();
    desktop().open_window(u"Diablo II: Resurrected ", RECT{0, 0, 4, 4});
    desktop().open_window(u"diablo ii: resurrected", RECT{0, 0, 4, 4});
    EXPECT_THROW(capture.get_snapshot(CaptureRequest::whole_area()), WindowNotFound);

    // The last character lies outside the 16-bit range, so it takes two UTF-16 units here and four
    // UTF-8 bytes in the title given to the capture. A conversion working byte by byte would not
    // find the window.
    const HWND cafe = desktop().open_window(u"Caf\u00e9 \U0001D507", RECT{0, 0, 2, 1});
    desktop().paint(cafe, 2, 1, bgra_pattern(2, 1));
    // The width of 2 shows that this window was captured, since the two others are 4 wide.
    EXPECT_EQ(Win32Capture("Caf\xc3\xa9 \xf0\x9d\x94\x87").get_snapshot(CaptureRequest::whole_area()).bgr.cols, 2);
    // Latin-1 bytes are not UTF-8 and find nothing.
    EXPECT_THROW(Win32Capture("Caf\xe9 \xf0\x9d\x94\x87").get_snapshot(CaptureRequest::whole_area()), WindowNotFound);
}

}  // namespace
}  // namespace vantor

#endif  // !defined(_WIN32)

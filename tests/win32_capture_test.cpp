// The Windows frame source run against our own Win32 layer (capture/win32/fake), and the frame
// builder that turns its bits into frames. On Windows the real API stands in its place, so
// there is nothing to script.
#if !defined(_WIN32)

#include "vantor_igt/capture/frame_builder.h"
#include "vantor_igt/capture/win32/win32_capture.h"

#include "fake_desktop.h"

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

constexpr int WIDTH = 13;  // not a multiple of 4: the builder's tail runs too
constexpr int HEIGHT = 7;
constexpr POINT ORIGIN{200, 100};  // client (0, 0) on the screen

// Unique B,G,R per pixel; the fourth byte is noise that must not reach the frame.
std::vector<std::uint8_t> pattern(int width, int height, int seed = 0) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x + seed);
            p[1] = static_cast<std::uint8_t>(y * 3 + seed);
            p[2] = static_cast<std::uint8_t>(x * 7 + y * 11 + seed);
            p[3] = static_cast<std::uint8_t>(0xA5 ^ (x + y));
        }
    }
    return bgra;
}

void expect_frame_from(const Frame& frame, const std::vector<std::uint8_t>& bgra, int width, int height) {
    ASSERT_EQ(frame.type(), CV_8UC3);
    ASSERT_EQ(frame.rows, height);
    ASSERT_EQ(frame.cols, width);
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            wrong += frame.at<cv::Vec3b>(y, x) != cv::Vec3b(p[0], p[1], p[2]);
        }
    }
    EXPECT_EQ(wrong, 0);
}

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
        EXPECT_TRUE(desktop().misuses().empty()) << desktop().misuses().front();
        desktop().reset();
    }
    // In client coordinates of `window`.
    static void put_cursor(int x, int y, DWORD flags) { desktop().set_cursor(POINT{ORIGIN.x + x, ORIGIN.y + y}, flags); }

    std::vector<std::uint8_t> bits = pattern(WIDTH, HEIGHT);
    HWND window = nullptr;
    Win32Capture capture;
};

TEST_F(Win32CaptureTest, FrameHoldsTheClientAreaInBgrOrderWithCursorAndFlags) {
    const Snapshot snapshot = capture.get_snapshot();
    expect_frame_from(snapshot.bgr, bits, WIDTH, HEIGHT);
    EXPECT_EQ(snapshot.cursor, Cursor(Point{3, 4}));
    EXPECT_EQ(snapshot.cursor_visible, static_cast<long>(fake_win32::CURSOR_SHOWING));
    EXPECT_EQ(desktop().last_print_flags(), 3u);  // PW_CLIENTONLY | PW_RENDERFULLCONTENT
}

TEST_F(Win32CaptureTest, CallsComeInOrderAndEveryResourceIsReleasedOnce) {
    capture.get_snapshot();
    const std::vector<Call> expected{
        Call::FindWindowW,  Call::GetClientRect,  Call::GetWindowDC,   Call::CreateCompatibleDC,
        Call::CreateCompatibleBitmap, Call::SelectObject, Call::GetCursorPos, Call::ScreenToClient,
        Call::PrintWindow,  Call::GetBitmapBits,  Call::SelectObject,  Call::DeleteObject,
        Call::DeleteDC,     Call::ReleaseDC,      Call::GetCursorInfo,
    };
    EXPECT_EQ(desktop().calls(), expected);
}

TEST_F(Win32CaptureTest, TheWindowIsLookedUpAnewOnEveryCapture) {
    capture.get_snapshot();
    desktop().close_window(window);
    EXPECT_THROW(capture.get_snapshot(), WindowNotFound);
    // The game started again: a new window with another handle and another size.
    const HWND again = desktop().open_window(u"Diablo II: Resurrected", RECT{0, 0, 5, 3}, ORIGIN);
    const auto small = pattern(5, 3, 40);
    desktop().paint(again, 5, 3, small);
    expect_frame_from(capture.get_snapshot().bgr, small, 5, 3);
}

struct FailureCase {
    const char* name;
    RECT client;           // of the game's window
    bool open = true;      // the game's window exists
    BOOL print_result = 1; // what PrintWindow returns
    bool not_found = false;  // WindowNotFound, else WindowCaptureFailed
    bool makes_dcs = true;   // the capture gets as far as GetWindowDC
};

class Win32CaptureFailureTest : public Win32CaptureTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Win32CaptureFailureTest, RaisesItsErrorAndLeavesNothingBehind) {
    const FailureCase& c = GetParam();
    desktop().reset();
    if (c.open) {
        window = desktop().open_window(u"Diablo II: Resurrected", c.client, ORIGIN);
    }
    desktop().open_window(u"Diablo II: Resurrected - Launcher", RECT{0, 0, 10, 10});  // not the game
    desktop().set_print_window_result(c.print_result);
    if (c.not_found) {
        EXPECT_THROW(capture.get_snapshot(), WindowNotFound);
    } else {
        EXPECT_THROW(capture.get_snapshot(), WindowCaptureFailed);
    }
    const auto& calls = desktop().calls();
    const bool made_dc = std::find(calls.begin(), calls.end(), Call::GetWindowDC) != calls.end();
    EXPECT_EQ(made_dc, c.makes_dcs);
    if (c.makes_dcs) {
        // The releases, in order, are the last calls.
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(std::vector<Call>(calls.end() - 4, calls.end()),
                  (std::vector<Call>{Call::SelectObject, Call::DeleteObject, Call::DeleteDC, Call::ReleaseDC}));
    }
}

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
    desktop().set_print_window_result(0);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_THROW(capture.get_snapshot(), WindowCaptureFailed);
    }
    EXPECT_EQ(desktop().live_dcs(), 0);
    EXPECT_EQ(desktop().live_bitmaps(), 0);
    // And the window still captures once it draws again.
    desktop().set_print_window_result(1);
    expect_frame_from(capture.get_snapshot().bgr, bits, WIDTH, HEIGHT);
}

struct InjectedFailure {
    Call call;
    std::vector<Call> releases;  // the calls after the failing one, in order
};

class Win32CaptureInjectedFailureTest : public Win32CaptureTest, public ::testing::WithParamInterface<InjectedFailure> {};

// Each platform call that may fail once the window was found: the error names it, and exactly
// the resources made before it are released, in order.
TEST_P(Win32CaptureInjectedFailureTest, ReleasesEverythingMadeSoFar) {
    const InjectedFailure& f = GetParam();
    desktop().fail_next(f.call);
    try {
        capture.get_snapshot();
        ADD_FAILURE() << "no error";
    } catch (const win32::Win32CallFailed& e) {
        EXPECT_NE(std::string(e.what()).find(fake_win32::call_name(f.call)), std::string::npos) << e.what();
    }
    const auto& calls = desktop().calls();
    const auto failed = std::find(calls.begin(), calls.end(), f.call);
    ASSERT_NE(failed, calls.end());
    EXPECT_EQ(std::vector<Call>(failed + 1, calls.end()), f.releases);
    // The next capture is whole again.
    desktop().clear_calls();
    expect_frame_from(capture.get_snapshot().bgr, bits, WIDTH, HEIGHT);
}

const std::vector<Call> ALL_RELEASES{Call::SelectObject, Call::DeleteObject, Call::DeleteDC, Call::ReleaseDC};

INSTANTIATE_TEST_SUITE_P(
    Table, Win32CaptureInjectedFailureTest,
    ::testing::Values(InjectedFailure{Call::GetWindowDC, {}},
                      InjectedFailure{Call::CreateCompatibleDC, {Call::ReleaseDC}},
                      InjectedFailure{Call::CreateCompatibleBitmap, {Call::DeleteDC, Call::ReleaseDC}},
                      InjectedFailure{Call::SelectObject, {Call::DeleteObject, Call::DeleteDC, Call::ReleaseDC}},
                      InjectedFailure{Call::GetCursorPos, ALL_RELEASES},
                      InjectedFailure{Call::ScreenToClient, ALL_RELEASES},
                      InjectedFailure{Call::GetBitmapBits, ALL_RELEASES},
                      InjectedFailure{Call::GetCursorInfo, {}}),
    [](const auto& info) { return std::string(fake_win32::call_name(info.param.call)); });

TEST_F(Win32CaptureTest, BitmapsOfAnotherColourDepthAreAnErrorNotAFrame) {
    desktop().set_bitmap_bytes_per_pixel(2);
    EXPECT_THROW(capture.get_snapshot(), win32::Win32CallFailed);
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
    const Snapshot snapshot = capture.get_snapshot();
    EXPECT_EQ(snapshot.cursor, c.inside ? Cursor(Point{c.x, c.y}) : std::nullopt);
    EXPECT_NE(snapshot.cursor_visible, 0);
}

INSTANTIATE_TEST_SUITE_P(Edges, Win32CaptureCursorTest,
                         ::testing::Values(CursorCase{0, 0, true}, CursorCase{WIDTH - 1, 2, true},
                                           CursorCase{WIDTH, 2, false}, CursorCase{-1, 2, false},
                                           CursorCase{2, HEIGHT - 1, true}, CursorCase{2, HEIGHT, false},
                                           CursorCase{2, -1, false}, CursorCase{WIDTH - 1, HEIGHT - 1, true},
                                           CursorCase{-500, 9000, false}));

TEST_F(Win32CaptureTest, FlagsComeFromCursorInfoWhereverTheCursorIs) {
    put_cursor(5, 6, 0);  // hidden over the client area
    Snapshot snapshot = capture.get_snapshot();
    EXPECT_EQ(snapshot.cursor, Cursor(Point{5, 6}));
    EXPECT_EQ(snapshot.cursor_visible, 0);

    put_cursor(WIDTH + 20, 1, fake_win32::CURSOR_SUPPRESSED);  // shown elsewhere, any non-zero flags
    snapshot = capture.get_snapshot();
    EXPECT_EQ(snapshot.cursor, std::nullopt);
    EXPECT_EQ(snapshot.cursor_visible, static_cast<long>(fake_win32::CURSOR_SUPPRESSED));
}

TEST_F(Win32CaptureTest, TitlesMatchExactlyAndInUnicode) {
    desktop().reset();
    desktop().open_window(u"Diablo II: Resurrected ", RECT{0, 0, 4, 4});
    desktop().open_window(u"diablo ii: resurrected", RECT{0, 0, 4, 4});
    EXPECT_THROW(capture.get_snapshot(), WindowNotFound);

    const HWND cafe = desktop().open_window(u"Caf\u00e9 \U0001D507", RECT{0, 0, 2, 1});
    desktop().paint(cafe, 2, 1, pattern(2, 1));
    EXPECT_EQ(Win32Capture("Caf\xc3\xa9 \xf0\x9d\x94\x87").get_snapshot().bgr.cols, 2);
    // Latin-1 bytes are not UTF-8 and find nothing.
    EXPECT_THROW(Win32Capture("Caf\xe9 \xf0\x9d\x94\x87").get_snapshot(), WindowNotFound);
}

// --- the frame builder ---

TEST(FrameBuilder, PaddedRowsAndOddWidths) {
    for (const int width : {1, 2, 3, 4, 5, 8, 16, 23, 33, 2560}) {
        const int height = 3;
        const std::size_t stride = static_cast<std::size_t>(width) * 4 + 12;  // rows padded, as X11 gives them
        std::vector<std::uint8_t> padded(stride * height, 0xEE);
        const auto tight = pattern(width, height, width);
        for (int y = 0; y < height; ++y) {
            std::copy_n(&tight[static_cast<std::size_t>(y) * width * 4], width * 4, &padded[y * stride]);
        }
        SCOPED_TRACE(width);
        expect_frame_from(build_frame_from_bgra(padded.data(), width, height, stride), tight, width, height);
    }
}

TEST(FrameBuilder, RejectsWhatIsNoPicture) {
    const std::vector<std::uint8_t> bits(64);
    EXPECT_THROW(build_frame_from_bgra(bits.data(), 0, 2, 0), std::invalid_argument);
    EXPECT_THROW(build_frame_from_bgra(bits.data(), 2, -1, 8), std::invalid_argument);
    EXPECT_THROW(build_frame_from_bgra(bits.data(), 4, 2, 15), std::invalid_argument);
    EXPECT_THROW(build_frame_from_bgra(nullptr, 1, 1, 4), std::invalid_argument);
}

// A buffer goes back to work only when nobody holds it: no page faults for a fresh frame each
// time, and never a changed picture under a holder.
TEST(FrameBufferPool, ReusesAFrameOnlyOnceItIsDropped) {
    FrameBufferPool pool(3);
    const auto bits = pattern(6, 4, 1);
    const std::uint8_t* first_pixels = nullptr;
    {
        const Frame first = build_frame_from_bgra(pool, bits.data(), 6, 4, 24);
        first_pixels = first.data;
        const Frame second = build_frame_from_bgra(pool, bits.data(), 6, 4, 24);
        EXPECT_NE(second.data, first_pixels);
    }
    EXPECT_EQ(build_frame_from_bgra(pool, bits.data(), 6, 4, 24).data, first_pixels);
}

TEST(FrameBufferPool, HeldFramesAndCropsAreNeverWrittenAgain) {
    FrameBufferPool pool(2);
    const auto first_bits = pattern(8, 5, 0);
    Frame kept = build_frame_from_bgra(pool, first_bits.data(), 8, 5, 32);
    const Frame kept_copy = kept.clone();
    Frame crop = get_image_rect(build_frame_from_bgra(pool, first_bits.data(), 8, 5, 32), Rect{1, 1, 4, 3});
    const Frame crop_copy = crop.clone();
    std::vector<Frame> others;
    for (int i = 1; i <= 20; ++i) {
        const auto bits = pattern(8, 5, i * 9);
        Frame frame = build_frame_from_bgra(pool, bits.data(), 8, 5, 32);
        expect_frame_from(frame, bits, 8, 5);
        if (i % 5 == 0) {
            others.push_back(frame);  // some are kept for a while too
        }
    }
    EXPECT_EQ(cv::norm(kept, kept_copy, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(crop, crop_copy, cv::NORM_INF), 0);
}

TEST(FrameBufferPool, FollowsAResizedWindow) {
    FrameBufferPool pool(2);
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{4, 4}, {6, 2}, {4, 4}, {9, 9}, {6, 2}}) {
        const auto bits = pattern(w, h, w);
        expect_frame_from(build_frame_from_bgra(pool, bits.data(), w, h, static_cast<std::size_t>(w) * 4), bits, w, h);
    }
}

// Full-screen frames get memory of their own kind (huge pages where the kernel grants them).
// Every byte must be there, and OpenCV must be able to give such a frame header a new size,
// as it does when a pooled frame is an operation's output.
TEST(FrameBufferPool, FullScreenFramesAreOrdinaryFrames) {
    FrameBufferPool pool(2);
    const auto bits = pattern(1920, 1080, 5);
    const Frame frame = build_frame_from_bgra(pool, bits.data(), 1920, 1080, 1920 * 4);
    expect_frame_from(frame, bits, 1920, 1080);

    Frame output = build_frame_from_bgra(pool, bits.data(), 1920, 1080, 1920 * 4);
    cv::resize(frame, output, cv::Size(1000, 700), 0, 0, cv::INTER_LINEAR);
    cv::Mat expected;
    cv::resize(frame, expected, cv::Size(1000, 700), 0, 0, cv::INTER_LINEAR);
    ASSERT_EQ(output.size(), expected.size());
    EXPECT_EQ(cv::norm(output, expected, cv::NORM_INF), 0);

    Frame small = frame;
    small.create(1, 1, CV_8UC3);
    small.setTo(cv::Scalar(1, 2, 3));
    EXPECT_EQ(small.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
    expect_frame_from(frame, bits, 1920, 1080);
}

// The tracking loop builds frames on its thread and publishes them; readers on other threads
// hold them for a while and drop them there. A reader must never see its frame change.
TEST(FrameBufferPoolThreads, APublishedFrameStaysWhileAnotherThreadHoldsIt) {
    constexpr int W = 64;
    constexpr int H = 16;
    constexpr int FRAMES_TO_CHECK = 50;
    std::atomic<std::shared_ptr<const Frame>> published;
    std::atomic<int> checked{0};
    std::atomic<int> changed{0};

    std::thread reader([&] {
        while (checked.load() < FRAMES_TO_CHECK) {
            const std::shared_ptr<const Frame> frame = published.load();
            if (!frame) {
                continue;
            }
            const Frame& f = *frame;
            const cv::Vec3b first = f.at<cv::Vec3b>(0, 0);
            // Hold it while the builder goes on making frames.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            for (int y = 0; y < H; ++y) {
                for (int x = 0; x < W; ++x) {
                    changed += f.at<cv::Vec3b>(y, x) != first;
                }
            }
            ++checked;
        }
    });

    FrameBufferPool pool(3);
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(W) * H * 4);
    for (int i = 0; checked.load() < FRAMES_TO_CHECK; ++i) {
        std::fill(bits.begin(), bits.end(), static_cast<std::uint8_t>(i));
        published.store(std::make_shared<const Frame>(build_frame_from_bgra(pool, bits.data(), W, H, W * 4)));
    }
    reader.join();
    EXPECT_EQ(changed.load(), 0);
}

}  // namespace
}  // namespace vantor

#endif  // !defined(_WIN32)

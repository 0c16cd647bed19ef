// The frame builder that every capture shares: BGRA bits (X11's padded rows, Win32's tight
// ones) into frames, in buffers that a pool hands out again only once nobody holds them.
#include "vantor_igt/capture/frame_builder.h"
#include "support/frames.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using testing::bgra_pattern;
using testing::expect_frame_from_bgra;

TEST(FrameBuilder, PaddedRowsAndOddWidths) {
    for (const int width : {1, 2, 3, 4, 5, 8, 16, 23, 33, 2560}) {
        const int height = 3;
        const std::size_t stride = static_cast<std::size_t>(width) * 4 + 12;  // rows padded, as X11 gives them
        std::vector<std::uint8_t> padded(stride * height, 0xEE);
        const auto tight = bgra_pattern(width, height, width);
        for (int y = 0; y < height; ++y) {
            std::copy_n(&tight[static_cast<std::size_t>(y) * width * 4], width * 4, &padded[y * stride]);
        }
        SCOPED_TRACE(width);
        FrameBufferPool pool;
        expect_frame_from_bgra(build_frame_from_bgra(pool, padded.data(), width, height, stride), tight, width, height);
    }
}

TEST(FrameBuilder, RejectsWhatIsNoPicture) {
    const std::vector<std::uint8_t> bits(64);
    FrameBufferPool pool;
    EXPECT_THROW(build_frame_from_bgra(pool, bits.data(), 0, 2, 0), std::invalid_argument);
    EXPECT_THROW(build_frame_from_bgra(pool, bits.data(), 2, -1, 8), std::invalid_argument);
    EXPECT_THROW(build_frame_from_bgra(pool, bits.data(), 4, 2, 15), std::invalid_argument);
    EXPECT_THROW(build_frame_from_bgra(pool, nullptr, 1, 1, 4), std::invalid_argument);
}

// Areas of a client area land where they belong and write nothing else: columns (one pixel a
// row, 4 bytes apart), rows, and blocks reaching the last row and column.
TEST(FrameBuilder, CopiesAreasAndNothingElse) {
    constexpr int WIDTH = 37;
    constexpr int HEIGHT = 11;
    const auto bits = bgra_pattern(WIDTH, HEIGHT, 3);
    const std::size_t stride = WIDTH * 4;
    const Frame whole = [&] {
        FrameBufferPool pool;
        return build_frame_from_bgra(pool, bits.data(), WIDTH, HEIGHT, stride).clone();
    }();
    const std::vector<std::vector<cv::Rect>> cases = {
        {cv::Rect(18, 0, 1, HEIGHT), cv::Rect(0, 5, WIDTH, 1)},
        {cv::Rect(WIDTH - 1, 0, 1, HEIGHT), cv::Rect(0, HEIGHT - 1, WIDTH, 1)},
        {cv::Rect(3, 2, 17, 5), cv::Rect(0, 0, 1, 1)},
        {cv::Rect(0, 0, WIDTH, HEIGHT)},
    };
    for (const auto& areas : cases) {
        FrameBufferPool pool;
        Frame frame = take_frame(pool, WIDTH, HEIGHT);
        frame.setTo(cv::Scalar(7, 7, 7));
        cv::Mat covered(HEIGHT, WIDTH, CV_8U, cv::Scalar(0));
        for (const cv::Rect& area : areas) {
            // From the area's own pixels, as X11 hands them over: tight rows of the area alone.
            std::vector<std::uint8_t> own;
            for (int y = area.y; y < area.y + area.height; ++y) {
                const auto* row = &bits[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(area.x) * 4];
                own.insert(own.end(), row, row + area.width * 4);
            }
            copy_bgra_area(frame, area, own.data(), static_cast<std::size_t>(area.width) * 4);
            covered(area).setTo(255);
        }
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                const auto expected = covered.at<std::uint8_t>(y, x) != 0 ? whole.at<cv::Vec3b>(y, x)
                                                                          : cv::Vec3b(7, 7, 7);
                ASSERT_EQ(frame.at<cv::Vec3b>(y, x), expected) << "pixel " << x << "," << y;
            }
        }
    }
    FrameBufferPool pool;
    Frame frame = take_frame(pool, 4, 4);
    EXPECT_THROW(copy_bgra_area(frame, cv::Rect(2, 0, 3, 1), bits.data(), 12), std::invalid_argument)
        << "past the edge";
    EXPECT_THROW(copy_bgra_area(frame, cv::Rect(0, 0, 2, 1), bits.data(), 4), std::invalid_argument) << "short rows";
    EXPECT_THROW(copy_bgra_area(frame, cv::Rect(0, 0, 1, 1), nullptr, 4), std::invalid_argument);
    EXPECT_THROW(take_frame(pool, 0, 3), std::invalid_argument);
}

// Of a column asked for by its ends, the frame gets each end's black margin and the first pixel
// after it (all of a black column), and nothing between; loading detection reads no more.
TEST(FrameBuilder, CopiesAColumnsEndsThroughTheirFirstPixelThatIsNotBlack) {
    constexpr int HEIGHT = 9;
    const std::vector<std::uint8_t> lit{200, 90, 40}, dark{10, 10, 10}, barely{11, 10, 10};  // sums 330, 30, 31
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> pixels;  // from the top; unlisted rows are lit
        std::vector<int> copied;                        // the rows the frame must get
    };
    const auto black = std::vector<std::uint8_t>{0, 0, 0};
    const std::vector<Case> cases = {
        {"lit at both ends", {}, {0, 8}},
        {"margins of 3 and 2", {black, dark, black, lit, lit, lit, lit, black, black}, {0, 1, 2, 3, 6, 7, 8}},
        {"a mean of 10 is black, a sum of 31 is not",
         {dark, barely, lit, lit, lit, lit, lit, barely, dark},
         {0, 1, 7, 8}},
        {"one lit pixel in the middle",
         {black, black, black, black, lit, black, black, black, black},
         {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"all black", std::vector<std::vector<std::uint8_t>>(HEIGHT, dark), {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> column;  // the column's own pixels, 4 bytes apart, as X11 hands them over
        for (int y = 0; y < HEIGHT; ++y) {
            const std::vector<std::uint8_t>& p = y < static_cast<int>(c.pixels.size()) ? c.pixels[y] : lit;
            column.insert(column.end(), {p[0], p[1], p[2], 0xEE});
        }
        FrameBufferPool pool;
        Frame frame = take_frame(pool, 5, HEIGHT);
        frame.setTo(cv::Scalar(7, 7, 7));
        copy_bgra_column_ends(frame, cv::Rect(3, 0, 1, HEIGHT), column.data(), 4);
        for (int y = 0; y < HEIGHT; ++y) {
            const bool copied = std::find(c.copied.begin(), c.copied.end(), y) != c.copied.end();
            const std::uint8_t* p = &column[static_cast<std::size_t>(y) * 4];
            EXPECT_EQ(frame.at<cv::Vec3b>(y, 3), copied ? cv::Vec3b(p[0], p[1], p[2]) : cv::Vec3b(7, 7, 7))
                << "row " << y;
        }
        for (const int x : {0, 1, 2, 4}) EXPECT_EQ(cv::countNonZero(frame.col(x).reshape(1) != 7), 0) << "column " << x;
    }
    FrameBufferPool pool;
    Frame frame = take_frame(pool, 4, 4);
    const std::vector<std::uint8_t> bits(64);
    EXPECT_THROW(copy_bgra_column_ends(frame, cv::Rect(0, 0, 2, 4), bits.data(), 8), std::invalid_argument) << "wider";
    EXPECT_THROW(copy_bgra_column_ends(frame, cv::Rect(3, 1, 1, 4), bits.data(), 4), std::invalid_argument)
        << "past the edge";
    EXPECT_THROW(copy_bgra_column_ends(frame, cv::Rect(0, 0, 1, 4), nullptr, 4), std::invalid_argument);
}

// A buffer goes back to work only when nobody holds it: no page faults for a fresh frame each
// time, and never a changed picture under a holder.
TEST(FrameBufferPool, ReusesAFrameOnlyOnceItIsDropped) {
    FrameBufferPool pool(3);
    const auto bits = bgra_pattern(6, 4, 1);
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
    const auto first_bits = bgra_pattern(8, 5, 0);
    Frame kept = build_frame_from_bgra(pool, first_bits.data(), 8, 5, 32);
    const Frame kept_copy = kept.clone();
    Frame crop = get_image_rect(build_frame_from_bgra(pool, first_bits.data(), 8, 5, 32), Rect{1, 1, 4, 3});
    const Frame crop_copy = crop.clone();
    std::vector<Frame> others;
    for (int i = 1; i <= 20; ++i) {
        const auto bits = bgra_pattern(8, 5, i * 9);
        Frame frame = build_frame_from_bgra(pool, bits.data(), 8, 5, 32);
        expect_frame_from_bgra(frame, bits, 8, 5);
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
        const auto bits = bgra_pattern(w, h, w);
        expect_frame_from_bgra(build_frame_from_bgra(pool, bits.data(), w, h, static_cast<std::size_t>(w) * 4), bits, w,
                               h);
    }
}

// Full-screen frames get memory of their own kind (huge pages where the kernel grants them).
// Every byte must be there, and OpenCV must be able to give such a frame header a new size,
// as it does when a pooled frame is an operation's output.
TEST(FrameBufferPool, FullScreenFramesAreOrdinaryFrames) {
    FrameBufferPool pool(2);
    const auto bits = bgra_pattern(1920, 1080, 5);
    const Frame frame = build_frame_from_bgra(pool, bits.data(), 1920, 1080, 1920 * 4);
    expect_frame_from_bgra(frame, bits, 1920, 1080);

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
    expect_frame_from_bgra(frame, bits, 1920, 1080);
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

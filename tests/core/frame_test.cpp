/*
 * Pins down the rule that turns a pair of bounds into a pixel range, and the cropping and drawing
 * that follow it. Negative bounds count from the far edge, the result is clamped to the frame, and
 * a stop at or before the start gives an empty range. One table drives normalise_axis directly and
 * then get_image_rect on rows and on columns, so both axes have to agree; draw_rect is compared
 * with pixels painted by hand.
 */
#include "vantor_core/frame.h"
#include "support/frames.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

using testing::solid;

TEST(RegionRule, NormalisesEachAxisOnItsOwn) {
    struct Case {
        int start, stop;
        AxisRange expected;
    };
    // With length 100, -200 is still -100 after counting from the end and is then clamped to 0,
    // while 120 is clamped to 100. For (-10, 5) the result stays 90 to 5, a range of size 0.
    const Case cases[] = {
        {95, 120, {95, 100}}, {-10, -2, {90, 98}}, {-200, 30, {0, 30}}, {-5, -4, {95, 96}},     {-10, 5, {90, 5}},
        {-1, 0, {99, 0}},     {10, 10, {10, 10}},  {30, 10, {30, 10}},  {100, 101, {100, 100}}, {0, 100, {0, 100}},
    };
    for (const auto& c : cases) {
        const AxisRange r = normalise_axis(c.start, c.stop, 100);
        EXPECT_EQ(r, c.expected) << c.start << ", " << c.stop;
        EXPECT_EQ(r.size(), c.expected.stop > c.expected.start ? c.expected.stop - c.expected.start : 0);
    }
    // The same examples hold for rows and for columns of a crop.
    Frame frame = solid(100, 100);
    for (const auto& c : cases) {
        EXPECT_EQ(get_image_rect(frame, Rect{0, c.start, 100, c.stop}).rows, c.expected.size());
        EXPECT_EQ(get_image_rect(frame, Rect{c.start, 0, c.stop, 100}).cols, c.expected.size());
    }
}

TEST(GetImageRect, CropsAreViewsThatKeepTheirShape) {
    Frame frame(100, 100, CV_8UC3);
    cv::randu(frame, 0, 256);

    EXPECT_EQ(get_image_rect(frame, std::nullopt).data, frame.data);
    const Frame whole = get_image_rect(frame, Rect{0, 0, 100, 100});
    EXPECT_EQ(whole.size(), frame.size());
    EXPECT_EQ(whole.data, frame.data);

    const Frame no_columns = get_image_rect(frame, Rect{10, 10, 10, 20});
    EXPECT_EQ(no_columns.rows, 10);
    EXPECT_EQ(no_columns.cols, 0);
    EXPECT_EQ(no_columns.type(), CV_8UC3);

    // -20 counts from the end to 80 and 200 is clamped to 100, which leaves 20 x 20 pixels
    // starting at (80, 80).
    const Frame corner = get_image_rect(frame, Rect{-20, -20, 200, 200});
    ASSERT_EQ(corner.rows, 20);
    ASSERT_EQ(corner.cols, 20);
    EXPECT_EQ(corner.data, frame.ptr(80, 80)) << "a crop is a view, not a copy";
    EXPECT_EQ(cv::norm(corner, frame(cv::Rect(80, 80, 20, 20)), cv::NORM_INF), 0);

    // The crop keeps its pixels alive after the frame is gone.
    const Frame kept = corner.clone();
    frame.release();
    EXPECT_EQ(cv::norm(corner, kept, cv::NORM_INF), 0);
}

TEST(DrawRect, PaintsTheFourLinesUnderTheRegionRule) {
    struct Case {
        Rect rect;
        std::vector<cv::Point> painted;  // (column, row) of every pixel that must be red
    };
    auto column = [](int x, int y0, int y1) {
        std::vector<cv::Point> v;
        for (int y = y0; y <= y1; ++y) v.emplace_back(x, y);
        return v;
    };
    auto row = [](int y, int x0, int x1) {
        std::vector<cv::Point> v;
        for (int x = x0; x <= x1; ++x) v.emplace_back(x, y);
        return v;
    };
    auto join = [](std::initializer_list<std::vector<cv::Point>> parts) {
        std::vector<cv::Point> v;
        for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    // The right and bottom lines lie on the stop bounds, so the 10 x 10 rectangle has both outside
    // the frame. A left line at -1, read as the span -1 to 0, normalises to 9 to 0 and is empty,
    // whereas -3 to -2 gives column 7.
    const Case cases[] = {
        {{2, 3, 6, 8}, join({column(2, 3, 7), column(6, 3, 7), row(3, 2, 5), row(8, 2, 5)})},
        {{0, 0, 10, 10}, join({column(0, 0, 9), row(0, 0, 9)})},
        {{-1, 2, 5, 6}, column(5, 2, 5)},
        {{-3, 1, 4, 3}, join({column(7, 1, 2), column(4, 1, 2)})},  // -3: the third column from the far edge
    };
    for (const auto& c : cases) {
        Frame frame = solid(10, 10, Color(1, 2, 3));
        draw_rect(frame, c.rect);
        Frame expected = solid(10, 10, Color(1, 2, 3));
        for (const auto& p : c.painted) expected.at<cv::Vec3b>(p) = RED;
        EXPECT_EQ(cv::norm(frame, expected, cv::NORM_INF), 0)
            << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
    }
    Frame frame = solid(10, 10);
    draw_rect(frame, Rect{2, 3, 6, 8}, Color(7, 8, 9));
    // With two numbers, at takes the row first: this is column 2, row 3.
    EXPECT_EQ(frame.at<cv::Vec3b>(3, 2), Color(7, 8, 9));
    EXPECT_EQ(frame.at<cv::Vec3b>(8, 6), Color(0, 0, 0)) << "the corner past the rectangle stays";
}

TEST(FloorDiv, RoundsTowardMinusInfinity) {
    EXPECT_EQ(floor_div(-24, 2), -12);
    // -1218.5 goes down to -1219, where the built-in division would cut it to -1218.
    EXPECT_EQ(floor_div(-2437, 2), -1219);
    EXPECT_EQ(floor_div(2437, 2), 1218);
    EXPECT_EQ(floor_div(1000 * 480, 600), 800);
}

}  // namespace
}  // namespace vantor

#include "vantor_core/loading_detection.h"
#include "support/frames.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

using testing::fill;
using testing::solid;

const Color WHITE(255, 255, 255);

// A black 1920 x 1080 frame with one non-black rectangle (inclusive rows and columns).
Frame box(int first_col, int first_row, int last_col, int last_row, int rows = 1080, int cols = 1920) {
    Frame frame = solid(rows, cols);
    fill(frame, first_col, first_row, last_col + 1, last_row + 1, WHITE);
    return frame;
}

TEST(IsLoading, LayoutsAndTheirEdges) {
    struct Case {
        const char* name;
        Frame frame;
        bool expected;
    };
    Frame logo_with_stray = box(1752, 886, 1833, 971);
    logo_with_stray.at<cv::Vec3b>(100, 960) = WHITE;
    Frame both_ends = solid(1080, 1920);
    for (int y : {0, 1079}) both_ends.at<cv::Vec3b>(y, 960) = WHITE;
    for (int x : {0, 1919}) both_ends.at<cv::Vec3b>(540, x) = WHITE;
    both_ends.at<cv::Vec3b>(0, 1766) = WHITE;
    Frame both_ends_logo = box(1752, 886, 1833, 971);
    for (int y : {0, 1079}) both_ends_logo.at<cv::Vec3b>(y, 960) = WHITE;
    for (int x : {0, 1919}) both_ends_logo.at<cv::Vec3b>(540, x) = WHITE;

    Case cases[] = {
        {"black frame", solid(1080, 1920), false},
        {"logo at its targets", box(1752, 886, 1833, 971), true},
        {"logo with a stray pixel on the middle column", logo_with_stray, false},
        {"wide box at its targets", box(561, 270, 1357, 809), true},
        {"wide box, top edge on row 238", box(561, 238, 1357, 809), true},
        {"wide box, top edge on row 237", box(561, 237, 1357, 809), false},
        {"wide box, inner width 765", box(561, 270, 561 + 764, 809), true},
        {"wide box, inner width 764", box(561, 270, 561 + 763, 809), false},
        {"square box", box(730, 309, 1190, 770), true},
        {"square box, inner width 429", box(730, 309, 730 + 428, 770), true},
        {"square box, inner width 428", box(730, 309, 730 + 427, 770), false},
        {"middle lines non-black at both ends, logo column lit at the top", both_ends, false},
        {"middle lines non-black at both ends, logo in place", both_ends_logo, true},
        {"value 10 is black",
         [] {
             Frame f = solid(1080, 1920);
             fill(f, 561, 270, 1358, 810, Color(10, 10, 10));
             return f;
         }(),
         false},
        {"sum 31 is not black",
         [] {
             Frame f = solid(1080, 1920);
             fill(f, 561, 270, 1358, 810, Color(10, 10, 11));
             return f;
         }(),
         true},
        {"1 x 1 black", solid(1, 1), false},
        {"1 x 1 white", solid(1, 1, WHITE), false},
        {"wide box at 2560 x 1440", box(748, 360, 1810, 1079, 1440, 2560), true},
        {"wide box at 3840 x 2160", box(1122, 540, 2715, 1619, 2160, 3840), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_loading(c.frame), c.expected) << c.name;
    }
}

// What the status window's preview shows: which layout, and each probe line's margins.
TEST(ProbeLineReading, NamesTheLayoutAndMeasuresEveryLine) {
    const struct {
        const char* name;
        Frame frame;
        std::optional<LoadingLayout> layout;
    } cases[] = {
        {"wide box", box(561, 270, 1357, 809), LoadingLayout::wide_box},
        {"square box", box(730, 309, 1190, 770), LoadingLayout::square_box},
        {"logo", box(1752, 886, 1833, 971), LoadingLayout::logo},
        {"play", solid(1080, 1920, WHITE), std::nullopt},
        {"black", solid(1080, 1920), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loading_layout(c.frame), c.layout);
        EXPECT_EQ(read_probe_lines(c.frame).layout, c.layout);
    }
    const ProbeLineReading wide = read_probe_lines(box(561, 270, 1357, 809));
    EXPECT_EQ(wide.lines.middle_column, 960);
    EXPECT_EQ(wide.lines.logo_row, 950);
    EXPECT_EQ(wide.middle_column.leading, 270);
    EXPECT_EQ(wide.middle_column.trailing, 1080 - 810);
    EXPECT_EQ(wide.middle_row.leading, 561);
    EXPECT_EQ(wide.middle_row.trailing, 1920 - 1358);
    EXPECT_TRUE(wide.logo_column.all_black) << "the logo column misses the box";
    EXPECT_FALSE(wide.middle_row.all_black);
    const ProbeLineReading lit = read_probe_lines(solid(1080, 1920, WHITE));
    EXPECT_EQ(lit.middle_row.leading, 0);
    EXPECT_FALSE(lit.middle_row.all_black) << "no margins, but not black either";
}

TEST(ProbeLinesShowBlack, AnyBlackPixelOnAnyLine) {
    Frame lit = solid(108, 192, Color(30, 30, 30));
    EXPECT_FALSE(probe_lines_show_black(lit));
    Frame off_the_lines = lit.clone();
    off_the_lines.at<cv::Vec3b>(10, 10) = Color(0, 0, 0);
    EXPECT_FALSE(probe_lines_show_black(off_the_lines));
    const ProbeLines lines = probe_lines(108, 192);
    for (const cv::Point at : {cv::Point(lines.middle_column, 3), cv::Point(5, lines.middle_row),
                               cv::Point(lines.logo_column, 107), cv::Point(191, lines.logo_row)}) {
        Frame one = lit.clone();
        one.at<cv::Vec3b>(at) = Color(10, 10, 10);  // sum 30: black
        EXPECT_TRUE(probe_lines_show_black(one)) << at;
        one.at<cv::Vec3b>(at) = Color(10, 10, 11);
        EXPECT_FALSE(probe_lines_show_black(one)) << at;
    }
}

// A video reader converts only what probe_lines names of a frame: with every other pixel noise
// (off the lines, and inside each column between its first non-black pixels from both ends),
// the verdicts of frames of every layout, and of frames lit at the lines' ends, stay.
TEST(IsLoading, ReadsOnlyWhatItsProbeLinesName) {
    Frame both_ends = solid(1080, 1920);
    for (int y : {0, 1079}) both_ends.at<cv::Vec3b>(y, 960) = WHITE;
    for (int x : {0, 1919}) both_ends.at<cv::Vec3b>(540, x) = WHITE;
    const struct {
        const char* name;
        Frame frame;
        bool loading;
    } cases[] = {
        {"wide box", box(561, 270, 1357, 809), true},
        {"wide box, top edge on row 237", box(561, 237, 1357, 809), false},
        {"square box", box(730, 309, 1190, 770), true},
        {"logo", box(1752, 886, 1833, 971), true},
        {"logo at 1366 x 767", box(1247, 629, 1304, 689, 767, 1366), true},
        {"middle lines lit at both ends", both_ends, false},
        {"black", solid(1080, 1920), false},
        {"1 x 1 white", solid(1, 1, WHITE), false},
    };
    cv::RNG rng(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(is_loading(c.frame), c.loading);
        // Half the noise black, half not: a read of it anywhere would move a margin.
        Frame noisy(c.frame.size(), CV_8UC3);
        rng.fill(noisy, cv::RNG::UNIFORM, 0, 256);
        Frame dark(c.frame.size(), CV_8UC1);
        rng.fill(dark, cv::RNG::UNIFORM, 0, 2);
        noisy.setTo(cv::Scalar(0, 0, 0), dark);
        const ProbeLines lines = probe_lines(c.frame.rows, c.frame.cols);
        for (const int column : {lines.middle_column, lines.logo_column}) {
            int top = 0;
            while (top < c.frame.rows && is_black(c.frame.at<cv::Vec3b>(top, column))) ++top;
            int bottom = c.frame.rows - 1;
            while (bottom > top && is_black(c.frame.at<cv::Vec3b>(bottom, column))) --bottom;
            for (int y = 0; y < c.frame.rows; ++y) {
                if (y <= top || y >= bottom) noisy.at<cv::Vec3b>(y, column) = c.frame.at<cv::Vec3b>(y, column);
            }
        }
        for (const int row : {lines.middle_row, lines.logo_row}) c.frame.row(row).copyTo(noisy.row(row));
        EXPECT_EQ(is_loading(noisy), c.loading);
    }
}

TEST(BlackMargins, CountFromBothEnds) {
    Frame frame = solid(10, 20);
    fill(frame, 3, 2, 15, 8, WHITE);
    EXPECT_EQ(get_horizontal_black_margin(frame, 5), std::make_pair(3, 5));
    EXPECT_EQ(get_vertical_black_margin(frame, 10), std::make_pair(2, 2));
    EXPECT_EQ(get_horizontal_black_margin(frame, 0), std::make_pair(0, 0)) << "all black";
    const MiddleMargins m = get_middle_margins(frame);
    EXPECT_EQ(m.top, 2);
    EXPECT_EQ(m.bottom, 2);
    EXPECT_EQ(m.left, 3);
    EXPECT_EQ(m.right, 5);
}

// The mean of the three channels of each pixel of a row or of a column, in double precision.
std::vector<double> row_means(const Frame& frame, int y) {
    std::vector<double> means;
    for (int x = 0; x < frame.cols; ++x) {
        const auto p = frame.at<cv::Vec3b>(y, x);
        means.push_back((double(p[0]) + double(p[1]) + double(p[2])) / 3.0);
    }
    return means;
}

std::vector<double> column_means(const Frame& frame, int x) { return row_means(Frame(frame.t()), x); }

// The margins by their definition: the first and last pixel whose mean exceeds the threshold.
std::pair<int, int> margins_by_definition(const std::vector<double>& means) {
    int first = -1;
    int last = -1;
    for (int i = 0; i < static_cast<int>(means.size()); ++i) {
        if (means[static_cast<std::size_t>(i)] > BLACK_COLOR_THRESHOLD) {
            last = i;
            if (first < 0) first = i;
        }
    }
    if (first < 0) return {0, 0};
    return {first, static_cast<int>(means.size()) - 1 - last};
}

TEST(BlackMargins, AgreeWithTheirDefinitionOnRandomLines) {
    // Lines of near-black values with a few lit pixels at random places, chunk edges included.
    cv::RNG rng(20261216);
    for (int trial = 0; trial < 2000; ++trial) {
        const int width = rng.uniform(1, 80);
        const int height = rng.uniform(1, 80);
        Frame frame(height, width, CV_8UC3);
        cv::randu(frame, 0, 11);  // sums up to 30: black
        const int lit = rng.uniform(0, 4);
        for (int k = 0; k < lit; ++k) {
            frame.at<cv::Vec3b>(rng.uniform(0, height), rng.uniform(0, width)) = Color(10, 10, 11);
        }
        const int y = rng.uniform(0, height);
        const int x = rng.uniform(0, width);
        EXPECT_EQ(get_horizontal_black_margin(frame, y), margins_by_definition(row_means(frame, y)))
            << width << "x" << height << " row " << y;
        EXPECT_EQ(get_vertical_black_margin(frame, x), margins_by_definition(column_means(frame, x)))
            << width << "x" << height << " column " << x;
    }
}

TEST(EqualWithin, IsStrictInDoublePrecision) {
    struct Case {
        double a, b;
        bool expected;
    };
    const Case cases[] = {
        {918.0 / 1080, 0.82, false}, {144.0 / 1920, 0.045, false}, {711.0 / 900, 0.82, true},
        {765.0 / 900, 0.82, false},  {0.25, 0.25, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equal_within(c.a, c.b, 0.03), c.expected) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace vantor

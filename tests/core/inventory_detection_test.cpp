#include "support/frames.h"
#include "vantor_core/description_locator.h"
#include "vantor_core/slot_state.h"
#include "vantor_core/small_dark_mask.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <map>

namespace vantor {
namespace {

using testing::fill;
using testing::solid;

const Color BLACK(0, 0, 0);

// ---- Equipment slot state ------------------------------------------------------------------

// A 1920 x 1080 panel whose black box calibrates to the worked example's rects, textured
// elsewhere so that every reference block has varied bytes.
Frame calibration_frame() {
    Frame frame(1080, 1920, CV_8UC3);
    cv::RNG rng(11);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    frame.forEach<cv::Vec3b>([](cv::Vec3b& p, const int*) { p[2] = static_cast<uchar>(p[2] | 0x80); });
    fill(frame, 1414, 580, 1905, 777, BLACK);
    return frame;
}

class SlotState : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        frame_ = new Frame(calibration_frame());
        calibration_ = new Calibration(measure_calibration(*frame_));
    }
    static void TearDownTestSuite() {
        delete calibration_;
        delete frame_;
    }

    // A copy of the calibration frame with the weapon-set probes painted.
    static Frame with_swap(uchar primary, uchar secondary) {
        Frame frame = frame_->clone();
        paint(frame, calibration_->swap_primary_rect, Color(primary, primary, primary));
        paint(frame, calibration_->swap_secondary_rect, Color(secondary, secondary, secondary));
        return frame;
    }
    static void paint(Frame& frame, const Rect& r, const Color& color) {
        get_image_rect(frame, r).setTo(cv::Scalar(color[0], color[1], color[2]));
    }
    static Rect rect_of(const std::string& name) {
        for (const auto& [key, rect] : calibration_->item_slot_rects) {
            if (key == name) return rect;
        }
        throw std::runtime_error("no slot " + name);
    }
    static Rect probe_of(const std::string& name) {
        for (const auto& [key, rect] : calibration_->empty_item_slot_rects) {
            if (key == name) return rect;
        }
        throw std::runtime_error("no probe " + name);
    }
    static SlotKeySet keys(std::initializer_list<const char*> slots) {
        SlotKeySet out;
        for (const char* s : slots) out.insert(SlotKey{"character", s});
        return out;
    }

    static Frame* frame_;
    static Calibration* calibration_;
};
Frame* SlotState::frame_ = nullptr;
Calibration* SlotState::calibration_ = nullptr;

TEST_F(SlotState, InventoryOpenOnlyWhenEveryByteMatches) {
    EXPECT_TRUE(is_inventory_open(*calibration_, *frame_));

    Frame changed = frame_->clone();
    changed.at<cv::Vec3b>(183, 1724)[1] ^= 1;  // the strip's last row and column
    EXPECT_FALSE(is_inventory_open(*calibration_, changed));

    Frame outside = frame_->clone();
    outside.at<cv::Vec3b>(184, 1725) = cv::Vec3b(1, 2, 3);  // just past the strip
    outside.at<cv::Vec3b>(166, 1593) = cv::Vec3b(1, 2, 3);  // just above it
    EXPECT_TRUE(is_inventory_open(*calibration_, outside));
}

TEST_F(SlotState, WeaponSet) {
    struct Case {
        uchar primary, secondary;
        const char* expected;
    };
    for (const auto& c :
         {Case{200, 100, "primary"}, Case{100, 200, "secondary"}, Case{150, 150, "secondary"}, Case{1, 0, "primary"}}) {
        EXPECT_EQ(get_swap(*calibration_, with_swap(c.primary, c.secondary)), c.expected)
            << int(c.primary) << " vs " << int(c.secondary);
    }
    // The mean takes every byte: one brighter byte in the primary probe tips the balance.
    Frame frame = with_swap(100, 100);
    get_image_rect(frame, calibration_->swap_primary_rect).at<cv::Vec3b>(4, 4)[0] = 101;
    EXPECT_EQ(get_swap(*calibration_, frame), "primary");
}

TEST_F(SlotState, ActiveSlotMapKeepsTheRecordsOrder) {
    const std::vector<std::string> primary{"gloves", "primary_left", "ring_left", "belt",  "body_armor",
                                           "head",   "ring_right",   "amulet",    "boots", "primary_right"};
    const std::vector<std::string> secondary{"gloves",     "ring_left", "belt",  "body_armor",     "head",
                                             "ring_right", "amulet",    "boots", "secondary_left", "secondary_right"};
    for (const auto& [frame, expected] :
         {std::pair{with_swap(200, 0), primary}, std::pair{with_swap(0, 200), secondary}}) {
        // The hover test walks the active slots in the record's order: the first whose rect
        // holds the cursor wins. A cursor on each slot's centre finds that slot, and none of
        // the inactive set.
        std::vector<std::string> names;
        for (const auto& [name, rect] : calibration_->item_slot_rects) {
            const Point centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
            const auto hovered = get_hovered_item_slot(*calibration_, frame, centre);
            if (hovered && hovered->key.slot == name) {
                names.push_back(name);
                EXPECT_EQ(hovered->rect, rect_of(name));
            }
        }
        EXPECT_EQ(names, expected);
    }
}

TEST_F(SlotState, HoveredSlotIncludesAllFourEdges) {
    const Frame primary = with_swap(200, 0);
    const Rect ring = rect_of("ring_left");  // (1539, 511, 1590, 565)
    const HoveredSlot ring_hit{SlotKey{"character", "ring_left"}, ring};
    struct Case {
        Point cursor;
        bool hit;
    };
    for (const auto& c : {Case{{ring.left, ring.top}, true}, Case{{ring.right, ring.bottom}, true},
                          Case{{ring.right + 1, ring.bottom}, false}, Case{{ring.right, ring.bottom + 1}, false},
                          Case{{ring.left - 1, ring.top}, false}, Case{{ring.left, ring.top - 1}, false}}) {
        const auto hovered = get_hovered_item_slot(*calibration_, primary, c.cursor);
        EXPECT_EQ(hovered == ring_hit, c.hit) << c.cursor.x << ", " << c.cursor.y;
    }
    EXPECT_EQ(get_hovered_item_slot(*calibration_, primary, std::nullopt), std::nullopt);
    EXPECT_EQ(get_hovered_item_slot(*calibration_, primary, Point{100, 100}), std::nullopt);
}

TEST_F(SlotState, SecondarySetNamesTheLeftWeaponSecondary) {
    const Rect weapon = rect_of("primary_left");
    const Point cursor{weapon.left + 3, weapon.bottom};
    EXPECT_EQ(get_hovered_item_slot(*calibration_, with_swap(0, 200), cursor),
              (HoveredSlot{SlotKey{"character", "secondary_left"}, weapon}));
    EXPECT_EQ(get_hovered_item_slot(*calibration_, with_swap(200, 0), cursor),
              (HoveredSlot{SlotKey{"character", "primary_left"}, weapon}));
}

TEST_F(SlotState, EmptySlots) {
    EXPECT_EQ(get_empty_item_slots(*calibration_, with_swap(200, 0)),
              keys({"gloves", "primary_left", "ring_left", "belt", "body_armor", "head", "ring_right", "amulet",
                    "boots", "primary_right"}));
    EXPECT_EQ(get_empty_item_slots(*calibration_, with_swap(0, 200)),
              keys({"gloves", "ring_left", "belt", "body_armor", "head", "ring_right", "amulet", "boots",
                    "secondary_left", "secondary_right"}));

    // One byte at a probe's last row and column makes its slot hold an item.
    Frame frame = with_swap(0, 200);
    const Rect ring = probe_of("ring_left");
    frame.at<cv::Vec3b>(ring.bottom - 1, ring.right - 1)[2] ^= 0x10;
    const Rect weapon = probe_of("primary_left");
    frame.at<cv::Vec3b>(weapon.top, weapon.left)[0] ^= 0x10;
    EXPECT_EQ(get_empty_item_slots(*calibration_, frame),
              keys({"gloves", "belt", "body_armor", "head", "ring_right", "amulet", "boots", "secondary_right"}));
}

// A record measured without a dark area has its strip, weapon-set probes and some slot probes
// above the frame: their crops are empty.
TEST(SlotStateEmptyCrops, EmptyCropsAlwaysMatchAndGiveSecondary) {
    const Calibration calibration = measure_calibration(solid(1080, 1920, Color(90, 90, 90)));
    ASSERT_EQ(calibration.inventory_text_bgr.rows, 0);
    cv::RNG rng(3);
    for (int i = 0; i < 3; ++i) {
        Frame frame(1080, 1920, CV_8UC3);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        EXPECT_TRUE(is_inventory_open(calibration, frame));
        EXPECT_EQ(get_swap(calibration, frame), "secondary");
        const SlotKeySet empty = get_empty_item_slots(calibration, frame);
        // "head" is probed at rows -1224 to -1214, which stay above the frame.
        EXPECT_TRUE(empty.count(SlotKey{"character", "head"}));
        EXPECT_FALSE(empty.count(SlotKey{"character", "gloves"}));  // its probe falls on rows 816 to 825
    }
    // No cursor in the frame hits a slot that lies wholly above it.
    const Frame frame = solid(1080, 1920);
    for (int y : {0, 500, 1079}) {
        EXPECT_EQ(get_hovered_item_slot(calibration, frame, Point{959, y}), std::nullopt);
    }
}

// ---- The small frame's dark mask -----------------------------------------------------------

cv::Mat reference_mask(const Frame& bgr, int threshold) {
    const int w = static_cast<int>(static_cast<long long>(bgr.cols) * 720 / bgr.rows);
    Frame small;
    cv::resize(bgr, small, cv::Size(w, 720), 0, 0, cv::INTER_LINEAR);
    std::vector<cv::Mat> channels;
    cv::split(small, channels);
    cv::Mat largest = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    return largest < threshold;
}

// Every path (the exact scales and plain resizing) against cv::resize, on values around the
// thresholds, on views into larger pictures and on odd sizes.
TEST(SmallDarkMask, MatchesResizeByteForByte) {
    cv::RNG rng(5);
    const std::pair<int, int> sizes[] = {{1920, 1080}, {2560, 1440}, {1280, 720},  {1440, 1080}, {1600, 900},
                                         {1366, 768},  {1921, 1080}, {1922, 1080}, {2562, 1440}, {800, 600},
                                         {3840, 2160}, {33, 1080},   {3, 1440},    {1, 720},     {7, 5}};
    for (const auto& [cols, rows] : sizes) {
        for (int threshold : {15, 16, 20}) {
            for (int range : {3 * threshold, 256}) {
                Frame big(rows + 3, cols + 5, CV_8UC3);
                rng.fill(big, cv::RNG::UNIFORM, 0, range);
                const Frame view = big(cv::Rect(2, 1, cols, rows));  // not continuous
                const cv::Mat expected = reference_mask(view, threshold);
                SmallDarkMask dark(view, threshold);
                dark.cover(0, dark.mask().cols);
                const cv::Mat mask = dark.mask();
                ASSERT_EQ(mask.size(), expected.size()) << cols << " x " << rows;
                EXPECT_EQ(cv::countNonZero(mask != expected), 0)
                    << cols << " x " << rows << ", threshold " << threshold << ", values below " << range;
            }
        }
    }
}

// ---- Item description locator --------------------------------------------------------------

// A 1280 x 720 frame (the small frame itself) with black areas given as the rects that remain
// after the 5 x 5 erosion: each is painted 2 pixels larger on every side.
Frame description_frame(std::initializer_list<Rect> eroded, Color background = Color(60, 60, 60)) {
    Frame frame = solid(720, 1280, background);
    for (const Rect& r : eroded) {
        fill(frame, r.left - 2, r.top - 2, r.right + 2, r.bottom + 2, BLACK);
    }
    return frame;
}

TEST(GetItemDescriptionRect, BoxEdgesAreItsOutermostRowsAndColumns) {
    Frame frame = solid(720, 1280, Color(60, 60, 60));
    fill(frame, 200, 100, 500, 300, BLACK);  // eroded to columns 202..497, rows 102..297
    EXPECT_EQ(get_item_description_rect(frame, Point{350, 200}), (Rect{202, 102, 497, 297}));
}

TEST(GetItemDescriptionRect, DarkMeansEveryChannelBelow15) {
    for (const auto& [color, found] :
         {std::pair{Color(14, 14, 14), true}, std::pair{Color(14, 15, 14), false}, std::pair{Color(0, 0, 15), false}}) {
        Frame frame = solid(720, 1280, Color(60, 60, 60));
        fill(frame, 200, 100, 500, 300, color);
        EXPECT_EQ(get_item_description_rect(frame, Point{350, 200}).has_value(), found) << color;
    }
}

// The eroded box spans columns 202..497, so x = 202 and x + width = 498 bound the cursor.
TEST(GetItemDescriptionRect, CursorColumnMustLieWithinTheBoundingRect) {
    Frame frame = solid(720, 1280, Color(60, 60, 60));
    fill(frame, 200, 100, 500, 300, BLACK);
    for (const auto& [x, found] :
         {std::pair{202, true}, std::pair{498, true}, std::pair{201, false}, std::pair{499, false}}) {
        EXPECT_EQ(get_item_description_rect(frame, Point{x, 600}).has_value(), found) << x;
    }
}

TEST(GetItemDescriptionRect, SizeLimits) {
    struct Case {
        int width, height;
        bool found;
    };
    for (const auto& c : {Case{100, 50, true}, Case{99, 50, false}, Case{100, 49, false}, Case{300, 49, false}}) {
        const Frame frame = description_frame({Rect{400, 300, 400 + c.width, 300 + c.height}});
        EXPECT_EQ(get_item_description_rect(frame, Point{450, 0}).has_value(), c.found) << c.width << " x " << c.height;
    }
}

// A frame, the cursor and the rect expected.
struct LocatorCase {
    const char* name;
    Frame frame;
    Point cursor;
    std::optional<Rect> expected;
};

TEST(GetItemDescriptionRect, ChoiceAmongCandidates) {
    const LocatorCase cases[] = {
        {"a larger area off the cursor's column is ignored",
         description_frame({{100, 100, 700, 600}, {800, 100, 1000, 200}}),
         {900, 10},
         Rect{800, 100, 999, 199}},
        // OpenCV lists the outline found last (the lowest) first: the larger area, listed second,
        // replaces the smaller one.
        {"the larger of two areas on the column",
         description_frame({{150, 100, 400, 400}, {100, 500, 300, 600}}),
         {200, 700},
         Rect{150, 100, 399, 399}},
        {"equal areas on the column: the first listed",
         description_frame({{100, 100, 300, 200}, {150, 400, 350, 500}}),
         {200, 0},
         Rect{150, 400, 349, 499}},
        // A thin L with a bounding rect of 600 x 190 beats a solid 300 x 300 box.
        {"bounding rect, not dark area",
         description_frame({{100, 100, 400, 400}, {50, 600, 650, 610}, {640, 420, 650, 610}}),
         {200, 0},
         Rect{50, 420, 649, 609}},
        {"nothing dark", solid(720, 1280, Color(60, 60, 60)), {640, 360}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_item_description_rect(c.frame, c.cursor), c.expected) << c.name;
    }
}

// The most frequent row or column of each half, ties to the smaller value. Each frame has two
// sides of 100 outline points each on one edge; the test first checks that with OpenCV.
TEST(GetItemDescriptionRect, TiesGoToTheSmallerCoordinate) {
    struct Case {
        const char* edge;
        Frame frame;
        int cursor_x;
        Rect expected;
        int tied_a, tied_b;
    };
    const Case cases[] = {
        {"top", description_frame({{100, 100, 200, 301}, {200, 110, 299, 301}}), 250, {100, 100, 298, 300}, 100, 110},
        {"bottom",
         description_frame({{100, 419, 200, 620}, {200, 419, 299, 610}}),
         250,
         {100, 419, 298, 609},
         609,
         619},
        {"left", description_frame({{100, 100, 301, 200}, {110, 200, 301, 299}}), 250, {100, 100, 300, 298}, 100, 110},
        {"right", description_frame({{419, 100, 620, 200}, {419, 200, 610, 299}}), 500, {419, 100, 609, 298}, 609, 619},
    };
    for (const auto& c : cases) {
        cv::Mat mask;
        cv::extractChannel(c.frame, mask, 0);
        mask = mask == 0;
        cv::erode(mask, mask, cv::Mat::ones(5, 5, CV_8U));
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        ASSERT_EQ(contours.size(), 1u) << c.edge;
        const bool rows = std::string(c.edge) == "top" || std::string(c.edge) == "bottom";
        std::map<int, int> counts;
        for (const auto& p : contours[0]) ++counts[rows ? p.y : p.x];
        ASSERT_EQ(counts[c.tied_a], 100) << c.edge;
        ASSERT_EQ(counts[c.tied_b], 100) << c.edge;

        EXPECT_EQ(get_item_description_rect(c.frame, Point{c.cursor_x, 0}), c.expected) << c.edge;
    }
}

// A bar one pixel high with a stem: more than half of the outline's points lie on the bar's
// row, so the top half is empty and no rect is given.
TEST(GetItemDescriptionRect, EmptyHalfGivesNone) {
    const Frame frame = description_frame({{300, 300, 700, 301}, {500, 300, 501, 361}});
    EXPECT_EQ(get_item_description_rect(frame, Point{500, 0}), std::nullopt);
}

TEST(GetItemDescriptionRect, ScalesBackToTheFrame) {
    // 1920 x 1080: source columns [300, 900) and rows [150, 600) are small columns 200..599 and
    // rows 100..399, eroded to 202..597 and 102..397.
    Frame hd = solid(1080, 1920, Color(100, 100, 100));
    fill(hd, 300, 150, 900, 600, BLACK);
    EXPECT_EQ(get_item_description_rect(hd, Point{304, 1000}), (Rect{303, 153, 895, 595}));  // column 202
    EXPECT_EQ(get_item_description_rect(hd, Point{302, 1000}), std::nullopt);                // column 201
    EXPECT_EQ(get_item_description_rect(hd, Point{898, 0}), (Rect{303, 153, 895, 595}));     // column 598
    EXPECT_EQ(get_item_description_rect(hd, Point{899, 0}), std::nullopt);                   // column 599

    Frame qhd = solid(1440, 2560, Color(100, 100, 100));
    fill(qhd, 400, 200, 1200, 800, BLACK);
    EXPECT_EQ(get_item_description_rect(qhd, Point{800, 0}), (Rect{404, 204, 1194, 794}));
}

// Dark areas against the frame's edges are not shrunk there, and dark pixels in every corner
// leave the choice alone.
TEST(GetItemDescriptionRect, AreasAtTheFramesEdges) {
    Frame frame = solid(720, 1280, Color(60, 60, 60));
    fill(frame, 0, 0, 300, 720, BLACK);
    fill(frame, 1270, 0, 1280, 10, BLACK);
    fill(frame, 1270, 710, 1280, 720, BLACK);
    EXPECT_EQ(get_item_description_rect(frame, Point{100, 0}), (Rect{0, 0, 297, 719}));
}

// The search starts on the columns around the cursor and must still see areas that run far
// beyond them, and hide what lies inside an area's hole.
TEST(GetItemDescriptionRect, AreasWiderThanTheFirstColumnsSearched) {
    Frame ring = solid(720, 1280, Color(60, 60, 60));
    fill(ring, 98, 98, 1182, 602, BLACK);
    fill(ring, 120, 120, 1160, 580, Color(60, 60, 60));
    fill(ring, 498, 248, 702, 452, BLACK);  // inside the ring's hole
    Frame right_edge = solid(720, 1280, Color(60, 60, 60));
    fill(right_edge, 1000, 100, 1280, 300, BLACK);  // eroded to columns 1002..1279
    const LocatorCase cases[] = {
        {"nearly the frame's width", description_frame({{10, 300, 1270, 400}}), {640, 0}, Rect{10, 300, 1269, 399}},
        {"far to the right of the cursor",
         description_frame({{600, 300, 1200, 400}}),
         {610, 0},
         Rect{600, 300, 1199, 399}},
        {"far to the left of the cursor", description_frame({{20, 300, 700, 400}}), {690, 0}, Rect{20, 300, 699, 399}},
        {"a ring hides the box in its hole", ring, {600, 0}, Rect{100, 100, 1179, 599}},
        {"cursor column at the frame's end", right_edge, {1280, 0}, Rect{1002, 102, 1279, 297}},
        {"cursor beyond the frame", right_edge, {1281, 0}, std::nullopt},
        {"cursor left of the frame", description_frame({{2, 300, 400, 400}}), {-1, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_item_description_rect(c.frame, c.cursor), c.expected) << c.name;
    }
}

// The plain way: resize, threshold, erode and trace the whole small frame.
std::optional<Rect> plain_description_rect(const Frame& bgr, const Point& cursor) {
    const int w = static_cast<int>(static_cast<long long>(bgr.cols) * 720 / bgr.rows);
    cv::Mat mask = reference_mask(bgr, DARK_BG_THRESHOLD);
    cv::erode(mask, mask, cv::Mat::ones(5, 5, CV_8U));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    const long long cx = floor_div(static_cast<long long>(cursor.x) * w, bgr.cols);
    const std::vector<cv::Point>* chosen = nullptr;
    long long best = 0;
    for (const auto& c : contours) {
        const cv::Rect r = cv::boundingRect(c);
        if (r.width >= 100 && r.height >= 50 && r.x <= cx && cx <= r.x + r.width &&
            (chosen == nullptr || static_cast<long long>(r.area()) > best)) {
            chosen = &c;
            best = r.area();
        }
    }
    if (chosen == nullptr) return std::nullopt;
    const auto edge = [&](bool rows, int side) -> std::optional<int> {
        std::vector<double> values;
        for (const auto& p : *chosen) values.push_back(rows ? p.y : p.x);
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        std::map<int, int> counts;
        for (double v : values) {
            if ((side < 0 && v < median) || (side > 0 && v > median)) ++counts[static_cast<int>(v)];
        }
        if (counts.empty()) return std::nullopt;
        int most = counts.begin()->first;
        for (const auto& [v, k] : counts) {
            if (k > counts[most]) most = v;
        }
        return most;
    };
    const auto l = edge(false, -1), t = edge(true, -1), r = edge(false, 1), b = edge(true, 1);
    if (!l || !t || !r || !b) return std::nullopt;
    return Rect{static_cast<int>(*l * static_cast<long long>(bgr.cols) / w), *t * bgr.rows / 720,
                static_cast<int>(*r * static_cast<long long>(bgr.cols) / w), *b * bgr.rows / 720};
}

// Random scenes of many dark boxes, at the exact scales and others, against the plain way.
TEST(GetItemDescriptionRect, AgreesWithThePlainWayOnRandomScenes) {
    cv::RNG rng(99);
    int found = 0;
    for (const auto& [cols, rows] : {std::pair{1920, 1080}, {2560, 1440}, {1280, 720}, {1600, 900}}) {
        for (int scene = 0; scene < 6; ++scene) {
            Frame frame(rows, cols, CV_8UC3);
            rng.fill(frame, cv::RNG::UNIFORM, 0, scene % 2 ? 40 : 120);
            for (int i = 0; i < 12; ++i) {
                const int x = rng.uniform(0, cols - 10), y = rng.uniform(0, rows - 10);
                const cv::Rect box = cv::Rect(x, y, rng.uniform(10, cols / 2), rng.uniform(10, rows / 2)) &
                                     cv::Rect(0, 0, cols, rows);
                frame(box).setTo(cv::Scalar(rng.uniform(0, 15), rng.uniform(0, 15), rng.uniform(0, 15)));
            }
            for (int i = 0; i < 8; ++i) {
                const Point cursor{rng.uniform(0, cols + 1), rng.uniform(0, rows)};
                const auto expected = plain_description_rect(frame, cursor);
                found += expected.has_value();
                EXPECT_EQ(get_item_description_rect(frame, cursor), expected)
                    << cols << " x " << rows << " scene " << scene << " at " << cursor.x;
            }
        }
    }
    EXPECT_GT(found, 40);  // most cursors find a box: the comparison is not between two nones
}

TEST(GetItemDescriptionRect, FramesThatCannotBeScaled) {
    EXPECT_THROW(get_item_description_rect(Frame(1441, 2, CV_8UC3, cv::Scalar(0, 0, 0)), Point{0, 0}),
                 std::invalid_argument);
    EXPECT_THROW(get_item_description_rect(Frame(), Point{0, 0}), std::invalid_argument);
}

}  // namespace
}  // namespace vantor

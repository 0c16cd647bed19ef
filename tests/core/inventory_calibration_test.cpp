/*
 * Checks how measure_calibration finds the near-black inventory box in a frame and derives the
 * text, swap and slot rects from it, and how the result survives as JSON. Synthetic panels with
 * black boxes at chosen places give numbers that can be worked out by hand. The helpers look up
 * entries by name in the slot lists, whose order is itself part of what is tested. The JSON tests
 * start from measured calibrations, send them through text and back, and then damage a good record
 * in one place at a time to see it refused.
 */
#include "vantor_core/inventory_calibration.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace vantor {
namespace {

using testing::fill;

// A bright frame with a texture (every pixel's red is 200, so nothing is near-black) and,
// when given, one black box (plain bounds: columns [left, right), rows [top, bottom)).
Frame panel_frame(int rows, int cols, std::optional<Rect> black = std::nullopt) {
    Frame frame(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // Blue follows the row and green the column, both wrapping at 256 (row 40 gives 280,
            // stored as 24), so a block cropped a few pixels off does not match.
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(y * 7), static_cast<uchar>(x * 3), 200);
        }
    }
    if (black) {
        fill(frame, black->left, black->top, black->right, black->bottom, Color(0, 0, 0));
    }
    return frame;
}

// At 1920 x 1080 the small frame is 1280 x 720 and source columns 3k, 3k+1, 3k+2 become small
// columns 2k, 2k+1 (rows likewise). This black box makes the opened dark mask cover small
// columns 943 to 1269 and rows 387 to 517, the worked example's small box (943, 387, 1270, 518).
const Rect WORKED_BOX{1414, 580, 1905, 777};

// Searches the list by name. A missing name marks the test as failed but lets it go on with an
// empty rect.
Rect slot(const SlotRects& map, const std::string& name) {
    for (const auto& [key, rect] : map) {
        if (key == name) return rect;
    }
    ADD_FAILURE() << "no slot " << name;
    return {};
}

// The result refers into c, so c must outlive it. A missing name throws, as there is no block to
// refer to.
const Frame& slot_block(const Calibration& c, const std::string& name) {
    for (const auto& [key, block] : c.empty_item_slot_bgr) {
        if (key == name) return block;
    }
    throw std::runtime_error("no block for " + name);
}

std::vector<std::string> names(const SlotRects& map) {
    std::vector<std::string> out;
    for (const auto& entry : map) out.push_back(entry.first);
    return out;
}

// The order that slot lists must have both after measuring and after reading from JSON.
const std::vector<std::string> ORDER(SLOT_NAMES.begin(), SLOT_NAMES.end());

TEST(MeasureCalibration, WorkedExampleAt1920x1080) {
    const Frame frame = panel_frame(1080, 1920, WORKED_BOX);
    const Calibration c = measure_calibration(frame);

    EXPECT_EQ(c.shape, (Shape{1080, 1920, 3}));
    // The small box (943, 387, 1270, 518) times 1.5 is (1414.5, 580.5, 1905, 777), with fractions
    // cut off.
    EXPECT_EQ(c.inventory_rect, (Rect{1414, 580, 1905, 777}));
    EXPECT_EQ(c.inventory_text_rect, (Rect{1593, 167, 1725, 184}));
    EXPECT_EQ(c.swap_primary_rect, (Rect{1428, 226, 1433, 231}));
    EXPECT_EQ(c.swap_secondary_rect, (Rect{1477, 226, 1482, 231}));

    // Each pair is the slot's rect and the 10 x 10 block at its centre, 5 pixels to either side.
    // For the gloves the centre column is floor((1421 + 1522) / 2) = 1471, giving 1466 to 1476,
    // and the centre row floor((462 + 565) / 2) = 513, giving 508 to 518.
    const std::map<std::string, std::pair<Rect, Rect>> expected{
        {"gloves", {{1421, 462, 1522, 565}, {1466, 508, 1476, 518}}},
        {"primary_left", {{1421, 246, 1522, 442}, {1466, 339, 1476, 349}}},
        {"secondary_left", {{1421, 246, 1522, 442}, {1466, 339, 1476, 349}}},
        {"ring_left", {{1539, 511, 1590, 565}, {1559, 533, 1569, 543}}},
        {"belt", {{1607, 511, 1711, 565}, {1654, 533, 1664, 543}}},
        {"body_armor", {{1607, 339, 1711, 491}, {1654, 410, 1664, 420}}},
        {"head", {{1607, 216, 1711, 319}, {1654, 262, 1664, 272}}},
        {"ring_right", {{1728, 511, 1779, 565}, {1748, 533, 1758, 543}}},
        {"amulet", {{1728, 300, 1779, 354}, {1748, 322, 1758, 332}}},
        {"boots", {{1799, 462, 1900, 565}, {1844, 508, 1854, 518}}},
        {"primary_right", {{1799, 246, 1900, 442}, {1844, 339, 1854, 349}}},
        {"secondary_right", {{1799, 246, 1900, 442}, {1844, 339, 1854, 349}}},
    };
    EXPECT_EQ(names(c.item_slot_rects), ORDER);
    EXPECT_EQ(names(c.empty_item_slot_rects), ORDER);
    // Stops the test on a wrong count, because the loop below indexes the blocks by position.
    ASSERT_EQ(c.empty_item_slot_bgr.size(), ORDER.size());
    for (std::size_t i = 0; i < ORDER.size(); ++i) {
        const std::string& name = ORDER[i];
        EXPECT_EQ(slot(c.item_slot_rects, name), expected.at(name).first) << name;
        EXPECT_EQ(slot(c.empty_item_slot_rects, name), expected.at(name).second) << name;
        EXPECT_EQ(c.empty_item_slot_bgr[i].first, name);
        const Frame& block = c.empty_item_slot_bgr[i].second;
        EXPECT_EQ(block.rows, 10) << name;
        EXPECT_EQ(block.cols, 10) << name;
        // The block must hold the frame's own pixels at that rect, so a right size at a wrong
        // place fails.
        EXPECT_TRUE(same_pixels(block, get_image_rect(frame, expected.at(name).second))) << name;
    }
    EXPECT_EQ(c.inventory_text_bgr.rows, 17);
    EXPECT_EQ(c.inventory_text_bgr.cols, 132);
    EXPECT_TRUE(same_pixels(c.inventory_text_bgr, get_image_rect(frame, c.inventory_text_rect)));
}

TEST(MeasureCalibration, BlocksAreOwnedCopies) {
    Frame frame = panel_frame(1080, 1920, WORKED_BOX);
    // get_image_rect returns a view; without clone these references would change together with the
    // frame below.
    const Frame text_before = get_image_rect(frame, Rect{1593, 167, 1725, 184}).clone();
    const Frame head_before = get_image_rect(frame, Rect{1654, 262, 1664, 272}).clone();
    const Calibration c = measure_calibration(frame);
    // Overwriting comes before the release because a block that still shared the frame's pixels
    // would now turn to (1, 2, 3). Releasing alone would show nothing, as a view keeps the buffer
    // alive.
    frame.setTo(cv::Scalar(1, 2, 3));
    frame.release();
    EXPECT_TRUE(same_pixels(c.inventory_text_bgr, text_before));
    EXPECT_TRUE(same_pixels(slot_block(c, "head"), head_before));
    // A narrow view into a wide frame has gaps between its rows; a copy of its own has none.
    EXPECT_TRUE(c.inventory_text_bgr.isContinuous());
}

// Without a near-black area the box is the whole frame and every rect lies above it.
TEST(MeasureCalibration, EmptyMaskGivesTheWholeFrame) {
    const Frame frame = panel_frame(1080, 1920);
    const Calibration c = measure_calibration(frame);
    EXPECT_EQ(c.inventory_rect, (Rect{0, 0, 1920, 1080}));
    // Counted from the end, rows -1612 and -1545 are -532 and -465 in a frame of 1080 rows; both
    // clamp to 0.
    EXPECT_EQ(c.inventory_text_rect, (Rect{700, -1612, 1219, -1545}));
    EXPECT_EQ(c.swap_primary_rect, (Rect{57, -1382, 76, -1363}));
    EXPECT_EQ(c.swap_secondary_rect, (Rect{249, -1382, 268, -1363}));
    // Both row bounds stay negative after counting from the end, so the strip has no rows
    // but keeps its 519 columns.
    EXPECT_EQ(c.inventory_text_bgr.rows, 0);
    EXPECT_EQ(c.inventory_text_bgr.cols, 519);
    // "head" is (758, -1420, 1161, -1017): the centre row is floor(-2437 / 2) = -1219, not -1218.
    EXPECT_EQ(slot(c.item_slot_rects, "head"), (Rect{758, -1420, 1161, -1017}));
    EXPECT_EQ(slot(c.empty_item_slot_rects, "head"), (Rect{954, -1224, 964, -1214}));
    // Rows -1224 and -1214 also end above the frame, while columns 954 to 964 lie inside, so the
    // block is 0 x 10.
    EXPECT_EQ(slot_block(c, "head").rows, 0);
    EXPECT_EQ(slot_block(c, "head").cols, 10);
}

// A box high in the frame: negative row bounds are kept, truncated toward zero, and count
// from the frame's end when blocks are cropped.
TEST(MeasureCalibration, NegativeBoundsAreKept) {
    const Frame frame = panel_frame(1080, 1920, Rect{1414, 300, 1905, 497});
    const Calibration c = measure_calibration(frame);
    // The bottom comes out as 496 although the paint reaches row 496 inclusive, that is, stop 497.
    // Bright row 497 falls into small row 331, so the small box stops there, and 331 * 1.5 = 496.5
    // is cut to 496.
    EXPECT_EQ(c.inventory_rect, (Rect{1414, 300, 1905, 496}));
    EXPECT_EQ(c.inventory_text_rect, (Rect{1593, -112, 1725, -95}));  // -112.44 becomes -112
    EXPECT_EQ(c.swap_primary_rect, (Rect{1428, -53, 1433, -48}));
    EXPECT_EQ(c.swap_secondary_rect, (Rect{1477, -53, 1482, -48}));
    EXPECT_EQ(slot(c.item_slot_rects, "head"), (Rect{1607, -63, 1711, 39}));
    EXPECT_EQ(slot(c.empty_item_slot_rects, "head"), (Rect{1654, -17, 1664, -7}));  // floor(-24 / 2) = -12

    // 1080 - 112 = 968 and 1080 - 95 = 985; for the head block, -17 and -7 give rows 1063 to 1073.
    const Frame expected_text = frame(cv::Range(968, 985), cv::Range(1593, 1725));
    EXPECT_TRUE(same_pixels(c.inventory_text_bgr, expected_text));
    EXPECT_TRUE(same_pixels(slot_block(c, "head"), frame(cv::Range(1063, 1073), cv::Range(1654, 1664))));
}

TEST(MeasureCalibration, BoxEdges) {
    struct Case {
        const char* name;
        int rows, cols;
        std::vector<Rect> black;  // near-black areas painted on the panel
        Rect expected;
    };
    // Columns left of the middle do not count, so a box from 500 to 1000 in a frame 1280 wide
    // starts at 640, and one wholly on the left gives the same answer as no box. Several areas are
    // joined by their outer bounds. The 1920 x 1080 boxes use multiples of 3, which scale by 2/3
    // without a remainder.
    const Case cases[] = {
        // 720 rows: the small frame is the frame itself.
        {"720 rows", 720, 1280, {{943, 387, 1270, 518}}, {943, 387, 1270, 518}},
        {"across the middle column", 720, 1280, {{500, 100, 1000, 300}}, {640, 100, 1000, 300}},
        {"across the middle at 1920 x 1080", 1080, 1920, {{600, 150, 1500, 450}}, {960, 150, 1500, 450}},
        {"reaching the right and bottom edges", 1080, 1920, {{1500, 900, 1920, 1080}}, {1500, 900, 1920, 1080}},
        {"two areas make one box", 720, 1280, {{700, 100, 760, 160}, {1100, 500, 1200, 600}}, {700, 100, 1200, 600}},
        {"24 columns do not survive the opening", 720, 1280, {{900, 100, 924, 300}}, {0, 0, 1280, 720}},
        {"25 columns do", 720, 1280, {{900, 100, 925, 300}}, {900, 100, 925, 300}},
        {"left half only", 720, 1280, {{100, 100, 600, 600}}, {0, 0, 1280, 720}},
    };
    for (const auto& c : cases) {
        Frame frame = panel_frame(c.rows, c.cols);
        for (const Rect& area : c.black) {
            fill(frame, area.left, area.top, area.right, area.bottom, Color(0, 0, 0));
        }
        EXPECT_EQ(measure_calibration(frame).inventory_rect, c.expected) << c.name;
    }
}

// A pixel is dark when its largest channel is below 20, after the resize.
TEST(MeasureCalibration, DarkMeansEveryChannelBelow20) {
    // One channel at 20 is enough to make a pixel bright, whichever channel it is; 19 in all three
    // is still dark.
    for (const auto& [color, dark] :
         {std::pair{Color(19, 19, 19), true}, std::pair{Color(19, 20, 0), false}, std::pair{Color(0, 0, 20), false}}) {
        // At 720 rows the frame is not scaled, so the painted values reach the threshold
        // unchanged.
        Frame frame = panel_frame(720, 1280);
        fill(frame, 900, 100, 1000, 200, color);
        // A colour that does not count as dark leaves the mask empty and the box the whole frame,
        // so the comparison must be false for it.
        EXPECT_EQ(measure_calibration(frame).inventory_rect == (Rect{900, 100, 1000, 200}), dark) << color;
    }
}

TEST(MeasureCalibration, SecondaryEntriesRepeatThePrimaryOnes) {
    // At 2560 x 1440 the small frame is exactly half the size, a scale not used by the other
    // tests.
    const Calibration c = measure_calibration(panel_frame(1440, 2560, Rect{1900, 800, 2540, 1060}));
    for (const auto& [secondary, primary] :
         {std::pair{"secondary_left", "primary_left"}, std::pair{"secondary_right", "primary_right"}}) {
        EXPECT_EQ(slot(c.item_slot_rects, secondary), slot(c.item_slot_rects, primary));
        EXPECT_EQ(slot(c.empty_item_slot_rects, secondary), slot(c.empty_item_slot_rects, primary));
        EXPECT_TRUE(same_pixels(slot_block(c, secondary), slot_block(c, primary)));
    }
}

TEST(MeasureCalibration, FramesThatCannotBeScaled) {
    // Scaled to 720 rows, the single column would be 720 / 721 wide, which rounds down to 0. The
    // other two frames have no pixels at all or one channel where three are needed.
    EXPECT_THROW(measure_calibration(Frame(721, 1, CV_8UC3, cv::Scalar(0, 0, 0))), std::invalid_argument);
    EXPECT_THROW(measure_calibration(Frame()), std::invalid_argument);
    EXPECT_THROW(measure_calibration(Frame(100, 100, CV_8UC1, cv::Scalar(0))), std::invalid_argument);
    // 720 rows and one column still scale.
    EXPECT_EQ(measure_calibration(Frame(720, 1, CV_8UC3, cv::Scalar(9, 9, 9))).inventory_rect, (Rect{0, 0, 1, 720}));
}

TEST(ShapeOf, HeightWidthChannels) { EXPECT_EQ(shape_of(Frame(3, 5, CV_8UC3)), (Shape{3, 5, 3})); }

// ---- JSON ----------------------------------------------------------------------------------

Calibration round_trip(const Calibration& c) {
    // Goes through the written line and the parser, so the comparison covers the text form and not
    // just the Json object in memory.
    return calibration_from_json(Json::parse(to_json_line(calibration_to_json(c))));
}

TEST(CalibrationJson, RoundTripIsExact) {
    // The three cases cover ordinary rects, rects above the frame's top edge and blocks without
    // rows.
    const Calibration cases[] = {
        measure_calibration(panel_frame(1080, 1920, WORKED_BOX)),
        measure_calibration(panel_frame(1080, 1920, Rect{1414, 300, 1905, 497})),  // negative bounds
        measure_calibration(panel_frame(1080, 1920)),                              // empty blocks
    };
    for (const auto& c : cases) {
        const Calibration back = round_trip(c);
        EXPECT_TRUE(back == c);
        // Sizes are compared on their own because an empty block has no pixel bytes to carry them:
        // 0 x 519 must not come back as 0 x 0.
        EXPECT_EQ(back.inventory_text_bgr.rows, c.inventory_text_bgr.rows);
        EXPECT_EQ(back.inventory_text_bgr.cols, c.inventory_text_bgr.cols);
        EXPECT_EQ(names(back.item_slot_rects), ORDER);
    }
    Calibration without_shape = cases[0];
    // A calibration may lack its shape. The key is then left out of the record; writing null would
    // not do, as the reader refuses a null shape.
    without_shape.shape.reset();
    const Json json = calibration_to_json(without_shape);
    EXPECT_FALSE(json.contains("shape"));
    EXPECT_FALSE(round_trip(without_shape).shape.has_value());
}

TEST(CalibrationJson, Layout) {
    const Calibration c = measure_calibration(panel_frame(1080, 1920, Rect{1414, 300, 1905, 497}));
    const Json json = calibration_to_json(c);
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    // The expected keys are not in alphabetical order, so Json has to keep the order in which they
    // were added.
    EXPECT_EQ(keys, (std::vector<std::string>{"shape", "inventory_rect", "inventory_text_rect", "item_slot_rects",
                                              "swap_primary_rect", "swap_secondary_rect", "inventory_text_bgr",
                                              "empty_item_slot_rects", "empty_item_slot_bgr"}));
    EXPECT_EQ(json["shape"], Json::parse("[1080, 1920, 3]"));
    EXPECT_EQ(json["inventory_text_rect"], Json::parse("[1593, -112, 1725, -95]"));
    // A slot list is written as an array of name and rect pairs, which fixes the order; the
    // negative bounds go in unchanged.
    EXPECT_EQ(json["item_slot_rects"][5], Json::parse(R"(["head", [1607, -63, 1711, 39]])"));
    EXPECT_EQ(json["inventory_text_bgr"]["rows"], 17);
    EXPECT_EQ(json["inventory_text_bgr"]["cols"], 132);
    // 17 * 132 pixels of 3 bytes are 6732 bytes, which makes 8976 characters.
    EXPECT_EQ(json["inventory_text_bgr"]["base64"].get<std::string>().size(), 4 * ((17 * 132 * 3 + 2) / 3));

    // Raw B,G,R bytes, rows from the top: a 1 x 2 block of (1, 2, 3), (4, 5, 6) is "AQIDBAUG".
    Calibration small = c;
    // A new frame replaces the block in the copy. Writing into the old one would reach c as well,
    // since copied frames share their pixels.
    small.inventory_text_bgr = Frame(1, 2, CV_8UC3);
    small.inventory_text_bgr.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);
    small.inventory_text_bgr.at<cv::Vec3b>(0, 1) = cv::Vec3b(4, 5, 6);
    EXPECT_EQ(calibration_to_json(small)["inventory_text_bgr"],
              Json::parse(R"({"rows": 1, "cols": 2, "base64": "AQIDBAUG"})"));
}

// Every block length from 0 to 5 bytes' worth of pixels, so that each padding case decodes.
TEST(CalibrationJson, BlocksOfEverySize) {
    Calibration c = measure_calibration(panel_frame(720, 1280, Rect{900, 300, 1200, 500}));
    // The fixed seed gives the same pixels on every run, so a failure can be repeated.
    cv::RNG rng(7);
    // Sizes run from 0 x 0 to 2 x 3 and include 0 x 3 and 2 x 0, where the rows and cols fields
    // alone tell the empty blocks apart.
    for (int rows = 0; rows < 3; ++rows) {
        for (int cols = 0; cols < 4; ++cols) {
            c.inventory_text_bgr = Frame(rows, cols, CV_8UC3);
            // An empty block has nothing to fill.
            if (rows * cols > 0) rng.fill(c.inventory_text_bgr, cv::RNG::UNIFORM, 0, 256);
            const Calibration back = round_trip(c);
            EXPECT_TRUE(back == c) << rows << " x " << cols;
            EXPECT_EQ(back.inventory_text_bgr.rows, rows);
            EXPECT_EQ(back.inventory_text_bgr.cols, cols);
        }
    }
}

TEST(CalibrationJson, MalformedRecordsAreRejected) {
    const Json good = calibration_to_json(measure_calibration(panel_frame(720, 1280, Rect{900, 300, 1200, 500})));
    struct Case {
        const char* name;
        // Changes a good record in place so that one thing about it is wrong.
        std::function<void(Json&)> damage;
        // Text the error must contain, so that a reader of the message can find the faulty field.
        const char* mentions;
    };
    // The bounds of plus and minus 3000000000 do not fit a 32-bit int and must be refused, not
    // wrapped. Slot blocks are 10 x 10 pixels, 300 bytes or 400 characters, so the 400 blanks have
    // the right length and fail by their characters; a rows value of 9 claims 270 bytes where 300
    // are stored.
    const Case cases[] = {
        {"not an object", [](Json& j) { j = Json::array(); }, "object"},
        {"missing key", [](Json& j) { j.erase("swap_primary_rect"); }, "swap_primary_rect"},
        {"unknown key", [](Json& j) { j["extra"] = 1; }, "extra"},
        {"shape of two",
         [](Json& j) {
             j["shape"] = Json::array({720, 1280});
         },
         "shape"},
        {"shape of four channels", [](Json& j) { j["shape"][2] = 4; }, "shape"},
        {"shape of zero height", [](Json& j) { j["shape"][0] = 0; }, "shape"},
        {"null shape", [](Json& j) { j["shape"] = nullptr; }, "shape"},
        {"rect of three",
         [](Json& j) {
             j["inventory_rect"] = Json::array({1, 2, 3});
         },
         "inventory_rect"},
        {"rect with a fraction", [](Json& j) { j["inventory_text_rect"][1] = 2.5; }, "inventory_text_rect"},
        {"rect with a string", [](Json& j) { j["swap_secondary_rect"][0] = "1"; }, "swap_secondary_rect"},
        {"rect bound too large", [](Json& j) { j["inventory_rect"][2] = 3000000000LL; }, "inventory_rect"},
        {"rect bound too small", [](Json& j) { j["inventory_rect"][0] = -3000000000LL; }, "inventory_rect"},
        {"slot map too short", [](Json& j) { j["item_slot_rects"].erase(11); }, "item_slot_rects"},
        {"slot map out of order",
         [](Json& j) { std::swap(j["empty_item_slot_rects"][0], j["empty_item_slot_rects"][1]); },
         "empty_item_slot_rects[0]"},
        {"slot map with a strange name", [](Json& j) { j["item_slot_rects"][3][0] = "cape"; }, "cape"},
        {"slot map entry not a pair", [](Json& j) { j["item_slot_rects"][2] = Json::array({"ring_left"}); },
         "item_slot_rects[2]"},
        {"slot map as an object", [](Json& j) { j["item_slot_rects"] = Json::object(); }, "item_slot_rects"},
        {"block without rows", [](Json& j) { j["inventory_text_bgr"].erase("rows"); }, "rows"},
        {"block with negative cols", [](Json& j) { j["inventory_text_bgr"]["cols"] = -1; }, "inventory_text_bgr"},
        {"block with an extra key", [](Json& j) { j["inventory_text_bgr"]["depth"] = 8; }, "inventory_text_bgr"},
        {"block of the wrong size", [](Json& j) { j["empty_item_slot_bgr"][4][1]["rows"] = 9; },
         "empty_item_slot_bgr[4]"},
        {"base64 not a string", [](Json& j) { j["inventory_text_bgr"]["base64"] = 5; }, "base64"},
        {"base64 of a bad length", [](Json& j) { j["empty_item_slot_bgr"][0][1]["base64"] = "AAA"; }, "base64"},
        {"base64 with a bad character",
         [](Json& j) {
             auto text = j["empty_item_slot_bgr"][0][1]["base64"].get<std::string>();
             text[5] = '*';
             j["empty_item_slot_bgr"][0][1]["base64"] = text;
         },
         "base64"},
        {"base64 with padding inside",
         [](Json& j) {
             auto text = j["empty_item_slot_bgr"][0][1]["base64"].get<std::string>();
             // Offset 4 opens the second group of four, far from the end of the text, where '='
             // has no place.
             text[4] = '=';
             j["empty_item_slot_bgr"][0][1]["base64"] = text;
         },
         "base64"},
        {"base64 with blanks", [](Json& j) { j["empty_item_slot_bgr"][0][1]["base64"] = std::string(400, ' '); },
         "base64"},
        {"huge block",
         [](Json& j) {
             // The byte count 2147483647 * 2147483647 * 3 is beyond a signed 64-bit number, so it
             // has to be refused without allocating it or letting the product wrap to something
             // that matches the empty text.
             j["inventory_text_bgr"] = Json::parse(R"({"rows": 2147483647, "cols": 2147483647, "base64": ""})");
         },
         "inventory_text_bgr"},
    };
    for (const auto& c : cases) {
        // Each case damages a fresh copy, so faults do not pile up.
        Json json = good;
        c.damage(json);
        try {
            calibration_from_json(json);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const CalibrationFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.name << ": " << e.what();
        }
    }
    EXPECT_NO_THROW(calibration_from_json(good))
        << "the undamaged record is read, so each refusal comes from its damage";
}

}  // namespace
}  // namespace vantor

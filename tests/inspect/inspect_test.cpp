// vantor-inspect as a user runs it: the built program on image files written here.
#include "support/frames.h"
#include "vantor_core/inventory_calibration.h"
#include "vantor_core/json_text.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <iterator>

namespace vantor {
namespace {

using testing::fill;
using testing::run_command;
using testing::solid;
using testing::TempDir;

// Runs the built vantor-inspect through a shell and checks its exit status, standard output and
// standard error as text. Pictures are drawn in memory, saved as PNG files in a temporary
// directory and named on the command line. The Inspect fixture first runs calibrate on a synthetic
// panel, and its tests then use that record as input, so a failing calibrate stops them before
// their bodies run. The description, help and loading tests stand apart from the fixture and make
// their own directory.
const std::string INSPECT = std::string(VANTOR_BINARY_DIR) + "/vantor-inspect";

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The command goes through the shell, so args is split at spaces. Input is wrapped in single
// quotes and must not contain one; JSON's double quotes pass unchanged, and printf's '%s' keeps
// percent signs and backslashes literal. The 2> applies to vantor-inspect, the last command of the
// pipe. Calls with the same dir reuse stderr.txt, which is why its text is copied into the result
// before returning.
Outcome inspect(const TempDir& dir, const std::string& args, const std::string& input = "") {
    const std::string err_file = dir.file("stderr.txt");
    std::string command = INSPECT + " " + args + " 2>" + err_file;
    if (!input.empty()) {
        command = "printf '%s' '" + input + "' | " + command;
    }
    Outcome run;
    run.out = run_command(command, &run.status);
    std::ifstream err(err_file);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return run;
}

// Counts newline characters, so a last line without one is not counted. A result of 1 for a
// one-line message therefore also proves that the line is terminated.
int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The worked example's panel at 1920 x 1080, textured so that every block differs.
Frame panel_frame() {
    Frame frame(1080, 1920, CV_8UC3);
    // The fixed seed gives the same texture on each run, which the literal rectangles in the tests
    // depend on.
    cv::RNG rng(17);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    // Setting the top bit keeps red at 128 or more (5 becomes 133), so no textured pixel can be
    // mistaken for the black box filled in next.
    frame.forEach<cv::Vec3b>([](cv::Vec3b& p, const int*) { p[2] = static_cast<uchar>(p[2] | 0x80); });
    fill(frame, 1414, 580, 1905, 777, Color(0, 0, 0));
    return frame;
}

// PNG is lossless, so the program reads exactly the pixels drawn here. The one-bit changes and the
// comparison with an in-process calibration rely on that; a lossy format would break both.
std::string write_png(const TempDir& dir, const std::string& name, const Frame& frame) {
    const std::string path = dir.file(name);
    if (!cv::imwrite(path, frame)) throw std::runtime_error("cannot write " + path);
    return path;
}

class Inspect : public ::testing::Test {
protected:
    void SetUp() override {
        frame = panel_frame();
        frame_png = write_png(dir, "panel.png", frame);
        const Outcome run = inspect(dir, "calibrate " + frame_png);
        ASSERT_EQ(run.status, 0) << run.err;
        record_text = run.out;
        record_json = dir.file("record.json");
        // The temporary stream closes at the end of the statement, so the record is complete on
        // disk before a test hands its path to the program.
        std::ofstream(record_json) << record_text;
    }

    TempDir dir;
    Frame frame;
    std::string frame_png;
    std::string record_text;
    std::string record_json;
};

TEST_F(Inspect, CalibratePrintsTheRecordOnOneLine) {
    EXPECT_EQ(lines(record_text), 1);
    const Json json = Json::parse(record_text);
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    // Compares the keys in printed order, which works because Json keeps insertion order; a
    // sorting type would put "shape" near the end.
    EXPECT_EQ(keys, (std::vector<std::string>{"shape", "inventory_rect", "inventory_text_rect", "item_slot_rects",
                                              "swap_primary_rect", "swap_secondary_rect", "inventory_text_bgr",
                                              "empty_item_slot_rects", "empty_item_slot_bgr"}));
    // Checks the raw text, including the spaces after colons and commas that parsing would
    // discard. Both sides are cut at 100 characters, which ends the comparison at "[1593, 1" in
    // the third value.
    EXPECT_EQ(record_text.substr(0, 100),
              std::string("{\"shape\": [1080, 1920, 3], \"inventory_rect\": [1414, 580, 1905, 777], "
                          "\"inventory_text_rect\": [1593, 167, 1725, 184], ")
                  .substr(0, 100));
    const Calibration record = calibration_from_json(json);
    // The record that went through the PNG file, the program and JSON must equal the one measured
    // directly from the frame in memory.
    EXPECT_TRUE(record == measure_calibration(frame));
    EXPECT_EQ(record.item_slot_rects[5], (std::pair<std::string, Rect>{"head", {1607, 216, 1711, 319}}));
}

TEST_F(Inspect, PanelOnTheCalibrationFrame) {
    struct Case {
        std::string args;
        std::string expected;
    };
    // The swap probes of this frame decide the weapon set; the output names it.
    const Calibration record = calibration_from_json(Json::parse(record_text));
    // A plain copy of a cv::Mat shares its pixels, so without clone the painting below would also
    // alter the fixture's frame.
    Frame primary = frame.clone();
    // This relies on get_image_rect returning a view into the frame: setTo must write through it.
    // A bright primary probe beside a dark secondary one makes the expected set "primary".
    get_image_rect(primary, record.swap_primary_rect).setTo(cv::Scalar(250, 250, 250));
    get_image_rect(primary, record.swap_secondary_rect).setTo(cv::Scalar(10, 10, 10));
    Frame changed = primary.clone();
    // at takes row, then column: x 1600, y 170 lies in the text rectangle [1593, 167, 1725, 184].
    // Flipping the lowest bit changes one channel by 1, and that is enough for "inventory_open" to
    // become false.
    changed.at<cv::Vec3b>(170, 1600)[0] ^= 1;  // the title strip
    // x 1470, y 510 lies in the gloves slot [1421, 462, 1522, 565]; the one-step change takes
    // gloves off the empty list and leaves the other nine.
    changed.at<cv::Vec3b>(510, 1470)[1] ^= 1;  // the gloves' probe
    const std::string primary_png = write_png(dir, "primary.png", primary);
    const std::string changed_png = write_png(dir, "changed.png", changed);
    const std::string all_primary =
        "[\"amulet\", \"belt\", \"body_armor\", \"boots\", \"gloves\", \"head\", "
        "\"primary_left\", \"primary_right\", \"ring_left\", \"ring_right\"]";
    // The pointer positions test the slot's edge: 1522, 565 is the gloves rectangle's last column
    // and row and still hits, while x 1523 is one past it and gives null. The third case also
    // shows that swap and empty slots are still reported when the inventory counts as closed.
    const Case cases[] = {
        {record_json + " " + primary_png, "{\"inventory_open\": true, \"swap\": \"primary\", \"empty_slots\": " +
                                              all_primary + ", \"hovered\": null}\n"},
        {record_json + " " + primary_png + " 1522 565",
         "{\"inventory_open\": true, \"swap\": \"primary\", \"empty_slots\": " + all_primary +
             ", \"hovered\": [\"gloves\", [1421, 462, 1522, 565]]}\n"},
        {record_json + " " + changed_png + " 1523 565",
         "{\"inventory_open\": false, \"swap\": \"primary\", \"empty_slots\": [\"amulet\", \"belt\", \"body_armor\", "
         "\"boots\", \"head\", \"primary_left\", \"primary_right\", \"ring_left\", \"ring_right\"], \"hovered\": null}\n"},
    };
    for (const auto& c : cases) {
        const Outcome run = inspect(dir, "panel " + c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.expected) << c.args;
        EXPECT_EQ(run.err, "");
    }
    // The record may come on standard input.
    const Outcome piped = inspect(dir, "panel - " + primary_png, record_text);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, cases[0].expected);
}

TEST_F(Inspect, PanelRefusesAFrameOfAnotherShape) {
    // solid takes height first, whereas the message checked below gives width first.
    const std::string other = write_png(dir, "other.png", solid(1440, 2560));
    const Outcome run = inspect(dir, "panel " + record_json + " " + other);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(lines(run.err), 1);
    EXPECT_NE(run.err.find("2560 x 1440"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1920 x 1080"), std::string::npos) << run.err;
}

TEST_F(Inspect, ProblemsGiveOneLineAndAStatus) {
    const std::string bad_record = dir.file("bad.json");
    // Valid JSON with just the shape, so the error has to name a missing key, inventory_rect.
    std::ofstream(bad_record) << "{\"shape\": [1080, 1920, 3]}";
    const std::string not_json = dir.file("not.json");
    std::ofstream(not_json) << "calibration";
    // A picture 2 pixels wide and 1441 high: it decodes, yet both calibrate and description must
    // refuse it and name the file.
    const std::string narrow = write_png(dir, "narrow.png", solid(1441, 2));
    // The JSON library copies nested values by recursion: this once ended the program.
    const std::string deep_record = dir.file("deep.json");
    // The brackets balance, so this is well-formed JSON and the refusal must come from the depth
    // limit, not from a syntax error.
    std::ofstream(deep_record) << "{\"shape\": " + std::string(200000, '[') + std::string(200000, ']') +
                                      ", \"inventory_rect\": [0, 0, 1, 1]}";
    struct Case {
        std::string args;
        int status;
        std::string mentions;
    };
    // Status 2 stands for wrong arguments, such as X without Y, or a coordinate that is not a
    // whole number; status 1 is for arguments that are well formed but name a file that cannot be
    // used.
    const Case cases[] = {
        {"calibrate", 2, "calibrate"},
        {"calibrate " + dir.file("missing.png"), 1, "missing.png"},
        {"calibrate " + narrow, 1, "narrow"},
        {"panel " + record_json, 2, "panel"},
        {"panel " + record_json + " " + frame_png + " 10", 2, "panel"},
        {"panel " + record_json + " " + frame_png + " 10 y", 2, "panel"},
        {"panel " + dir.file("none.json") + " " + frame_png, 1, "none.json"},
        {"panel " + not_json + " " + frame_png, 1, "not.json"},
        {"panel " + bad_record + " " + frame_png, 1, "inventory_rect"},
        {"panel " + deep_record + " " + frame_png, 1, "nested more than 64 levels deep"},
        {"panel " + record_json + " " + dir.file("missing.png"), 1, "missing.png"},
        {"description " + frame_png + " 10", 2, "description"},
        {"description " + frame_png + " 10 2.5", 2, "description"},
        {"description " + dir.file("missing.png") + " 1 1", 1, "missing.png"},
        {"description " + narrow + " 0 0", 1, "narrow"},
    };
    for (const auto& c : cases) {
        const Outcome run = inspect(dir, c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        // Standard output stays empty on failure, so a caller that pipes it never receives a
        // partial result.
        EXPECT_EQ(run.out, "") << c.args;
        EXPECT_EQ(lines(run.err), 1) << c.args << ": " << run.err;
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << c.args << ": " << run.err;
    }
}

TEST(InspectDescription, PrintsTheRectOrNull) {
    TempDir dir;
    Frame frame = solid(720, 1280, Color(60, 60, 60));
    fill(frame, 200, 100, 500, 300, Color(0, 0, 0));
    const std::string png = write_png(dir, "description.png", frame);
    // The point 350, 700 lies well below the box, which ends at row 299, and the box is still
    // found.
    const Outcome found = inspect(dir, "description " + png + " 350 700");
    EXPECT_EQ(found.status, 0) << found.err;
    // The box covers columns 200 to 499 and rows 100 to 299; the printed rectangle lies two pixels
    // inside on each side, for example 499 - 2 = 497.
    EXPECT_EQ(found.out, "[202, 102, 497, 297]\n");
    // Here the point is level with the box but far to its right, and the answer is null with
    // status 0: finding nothing is not an error.
    const Outcome none = inspect(dir, "description " + png + " 900 200");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "null\n");
}

TEST(InspectHelp, ExplainsEveryCommand) {
    TempDir dir;
    const Outcome run = inspect(dir, "--help");
    EXPECT_EQ(run.status, 0);
    for (const char* usage : {"calibrate FRAME", "panel RECORD_JSON FRAME [X Y]", "description FRAME X Y"}) {
        EXPECT_NE(run.out.find(usage), std::string::npos) << usage;
    }
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

TEST(InspectLoading, OneLinePerFileInOrderAndOneLinePerUnreadableFile) {
    TempDir dir;
    Frame wide_box = solid(1080, 1920);
    // The box is 1358 - 561 = 797 pixels wide. The remaining 1123 columns are odd in number, so
    // the expected margins are 561 on the left and 1920 - 1358 = 562 on the right; above and below
    // they are 270.
    fill(wide_box, 561, 270, 1358, 810, Color(200, 200, 200));
    const std::string loading = write_png(dir, "loading.png", wide_box);
    const std::string playing = write_png(dir, "playing.png", solid(1080, 1920, Color(40, 80, 120)));
    std::ofstream(dir.file("garbage.png")) << "not a picture";

    // The missing file stands between two readable ones, to show that a failure does not stop the
    // files after it. One unreadable file is enough for status 1.
    const Outcome all = inspect(dir, "loading " + loading + " " + dir.file("missing.png") + " " + playing + " " +
                                         dir.file("garbage.png"));
    EXPECT_EQ(all.status, 1);
    // The paths are pasted in unescaped, so this holds for temporary paths without characters that
    // JSON escapes.
    EXPECT_EQ(all.out, "{\"file\": \"" + loading +
                           "\", \"is_loading\": true, \"top\": 270, \"bottom\": 270, \"left\": 561, \"right\": 562}\n"
                           "{\"file\": \"" +
                           playing +
                           "\", \"is_loading\": false, \"top\": 0, \"bottom\": 0, \"left\": 0, \"right\": 0}\n");
    EXPECT_EQ(lines(all.err), 2) << all.err;
    EXPECT_NE(all.err.find(dir.file("missing.png")), std::string::npos) << all.err;
    EXPECT_NE(all.err.find(dir.file("garbage.png")), std::string::npos) << all.err;

    // A truncated PNG file: one line, none of the codec's own.
    std::ifstream whole(playing, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(whole), {});
    // Half of the bytes keeps the PNG signature at the start, so the file is recognised as PNG and
    // fails as truncated, unlike garbage.png.
    std::ofstream(dir.file("truncated.png"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    const Outcome truncated = inspect(dir, "loading " + dir.file("truncated.png"));
    EXPECT_EQ(truncated.status, 1);
    // Compares the whole of standard error, so an extra warning printed by the image library would
    // fail the test.
    EXPECT_EQ(truncated.err,
              "vantor-inspect: cannot read image file " + dir.file("truncated.png") + ": the PNG file is truncated\n");

    // The same readable file alone gives status 0, so the earlier status 1 came from the
    // unreadable files beside it.
    const Outcome good = inspect(dir, "loading " + playing);
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.err, "");
}

}  // namespace
}  // namespace vantor

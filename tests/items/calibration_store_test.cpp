// The calibration file: records come back exactly, damaged files give one clear line and are
// left alone, and a failed write leaves the previous file in place.
#include "vantor_igt/items/calibration_store.h"

#include "support/frames.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace vantor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Reads in binary mode, so the comparisons see the exact bytes. A file that cannot be opened gives
// an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
// the file closed before the caller's next line reads it. Earlier contents are replaced.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The standard fixes the output of mt19937, so the same seed gives the same pixels in each call.
// The tests rely on that when they compare a loaded record with a fresh awkward_record().
Frame noise(int rows, int cols, unsigned seed) {
    Frame block(rows, cols, CV_8UC3);
    std::mt19937 random(seed);
    // Counts bytes, not pixels: three channels each, so a 10 x 10 block takes 300 values.
    for (std::size_t i = 0; i < block.total() * 3; ++i) {
        block.data[i] = static_cast<uchar>(random());
    }
    return block;
}

// A record as measured on a frame without a dark area: bounds far above the frame and blocks
// without rows, beside ordinary ones.
Calibration awkward_record() {
    Calibration c;
    c.shape = Shape{1080, 1920, 3};
    c.inventory_rect = Rect{0, 0, 1920, 1080};
    c.inventory_text_rect = Rect{700, -1612, 1219, -1545};
    c.swap_primary_rect = Rect{57, -1382, 76, -1363};
    c.swap_secondary_rect = Rect{249, -1382, 268, -1363};
    // The size that cutting inventory_text_rect out of the frame would leave: 1219 - 700 = 519
    // columns, but no rows, because the rectangle ends above row 0.
    c.inventory_text_bgr = Frame(0, 519, CV_8UC3);
    unsigned seed = 1;
    for (const std::string& slot : SLOT_NAMES) {
        // The top moves down by one per slot (-62, -61, ...), so rectangles swapped between slots
        // would show up in a comparison.
        const Rect rect{1421, -63 + static_cast<int>(seed), 1522, 39};
        c.item_slot_rects.emplace_back(slot, rect);
        c.empty_item_slot_rects.emplace_back(slot, Rect{1466, -17, 1476, -7});
        // Seeds 3, 6, ... get a block with rows but no columns, the opposite case to the text
        // block. The first of them is at index 2, which RecordComesBackExactly checks by position.
        c.empty_item_slot_bgr.emplace_back(slot, seed % 3 == 0 ? Frame(10, 0, CV_8UC3) : noise(10, 10, seed));
        ++seed;
    }
    return c;
}

TEST(CalibrationStore, RecordComesBackExactly) {
    TempDir dir;
    const fs::path path = dir.path() / "vantor.json";
    // The second record covers what the first lacks: no shape at all, and a text block that has
    // pixels.
    Calibration without_shape = awkward_record();
    without_shape.shape.reset();
    without_shape.inventory_text_bgr = noise(17, 132, 99);

    for (const Calibration& record : {awkward_record(), without_shape}) {
        // The second pass saves over the first pass's file, so replacing an existing file is
        // covered too.
        save_calibration(record, path);
        const auto loaded = load_calibration(path);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(*loaded, record);
        // Sizes are also checked one by one, because a block without pixels still has to keep its
        // other dimension, such as 0 x 519.
        EXPECT_EQ(loaded->inventory_text_bgr.rows, record.inventory_text_bgr.rows);
        EXPECT_EQ(loaded->inventory_text_bgr.cols, record.inventory_text_bgr.cols);
        EXPECT_EQ(loaded->empty_item_slot_bgr[2].second.rows, 10);
        EXPECT_EQ(loaded->empty_item_slot_bgr[2].second.cols, 0);

        // The record in the encoding that vantor-inspect prints, beside its format version.
        const Json file = Json::parse(read_file(path));
        EXPECT_EQ(file.at("format_version"), CALIBRATION_FORMAT_VERSION);
        EXPECT_EQ(file.at("calibration"), calibration_to_json(record));
    }
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(CalibrationStore, NoFileIsNoCalibration) {
    TempDir dir;
    EXPECT_EQ(load_calibration(dir.path() / "vantor.json"), nullptr);
}

TEST(CalibrationStore, DamagedFileGivesOneLineAndIsLeftAlone) {
    TempDir dir;
    const fs::path path = dir.path() / "vantor.json";
    save_calibration(awkward_record(), path);
    const std::string good = read_file(path);
    Json other_version = Json::parse(good);
    // The case below expects the text "format version 2", which holds while the constant is 1.
    // Raising the constant means changing that case and the literal version in the case without a
    // record.
    other_version["format_version"] = CALIBRATION_FORMAT_VERSION + 1;
    Json missing_key = Json::parse(good);
    missing_key["calibration"].erase("item_slot_rects");
    // The JSON library copies nested values by recursion, a stack frame a level: 400 KB of
    // brackets once ended the program.
    std::string deep = good;
    // The 10 is the length of the searched text, so the brackets land just inside the first shape
    // array, ahead of its old first element. The text stays well-formed JSON, which leaves the
    // depth as the reason to refuse it. The search depends on the saved file having one space
    // after the colon.
    deep.insert(deep.find("\"shape\": [") + 10, std::string(200000, '[') + std::string(200000, ']') + ", ");

    struct Case {
        std::string name;
        std::string bytes;
        std::string says;
    };
    // Holds a zero byte, at which a string built from the bare pointer would end. The case
    // therefore passes the length, less the terminator.
    static const char GARBAGE[] = "\x89PNG\r\n\x1a\n\x00\x01 not a calibration";
    const std::vector<Case> cases{
        {"truncated", good.substr(0, good.size() / 2), "truncated"},
        {"garbage", std::string(GARBAGE, sizeof GARBAGE - 1), "not valid JSON"},
        {"empty", "", "is empty"},
        {"another format version", other_version.dump(), "format version 2"},
        {"a key missing", missing_key.dump(), "item_slot_rects"},
        {"no calibration record", R"({"format_version": 1})", "no calibration record"},
        {"a list", "[1, 2, 3]", "no JSON object"},
        {"nested too deep", deep, "nested more than 64 levels deep"},
        // Found by the calibration fuzzer: the JSON library's own message escaped, without the
        // file's name.
        {"a number beyond doubles", "5E5555  555556   55555  55555{\"~t\" ~~~", "a number beyond the range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.bytes);
        try {
            load_calibration(path);
            ADD_FAILURE() << "a damaged file was accepted";
        } catch (const CalibrationStoreError& e) {
            // Reached for CalibrationStoreError only; an exception of another type, such as the
            // JSON library's own, is not caught here and fails the test.
            const std::string message = e.what();
            EXPECT_NE(message.find(path.string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
        EXPECT_EQ(read_file(path), c.bytes);
    }
}

TEST(CalibrationStore, UnreadableFileGivesOneLine) {
    TempDir dir;
    const fs::path path = dir.path() / "vantor.json";
    // A directory in the file's place cannot be read as a file even by root, whom permission bits
    // would not stop.
    fs::create_directory(path);
    try {
        load_calibration(path);
        ADD_FAILURE() << "a directory was read as a calibration file";
    } catch (const CalibrationStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot read calibration file " + path.string()), std::string::npos)
            << e.what();
    }
}

// Runs `action` in a child process, as an unprivileged user when this one is root (root
// writes into any directory), and returns what `action` returned there.
std::string unprivileged(const std::function<std::string()>& action) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        throw std::runtime_error("no pipe");
    }
    // The child works on a copy of the memory, so whatever `action` changes there is lost to the
    // parent; only the string sent through the pipe comes back.
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        std::string result;
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            result = "cannot drop privileges";
        } else {
            result = action();
        }
        [[maybe_unused]] const auto written = write(pipe_fds[1], result.data(), result.size());
        // Ends the child here, without returning into the test or running exit handlers, so the
        // remaining checks run in the parent alone.
        _exit(0);
    }
    // While the parent held its own copy of the write end, read would never report the end of the
    // data and the loop below would hang.
    close(pipe_fds[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t n = 0; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    // Waits only after the pipe is drained, since a child blocked on a full pipe would never exit.
    waitpid(child, &status, 0);
    return result;
}

TEST(CalibrationStore, UnwritableDirectoryKeepsTheOldFile) {
    TempDir dir;
    const fs::path path = dir.path() / "vantor.json";
    save_calibration(awkward_record(), path);
    const std::string old = read_file(path);
    Calibration newer = awkward_record();
    newer.inventory_rect.left = 5;

    // Mode 0555: the child can still enter the directory and read the old file, but cannot create,
    // rename or remove entries in it.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string outcome = unprivileged([&] {
        try {
            save_calibration(newer, path);
            return std::string("written");
        } catch (const CalibrationStoreError& e) {
            return std::string(e.what());
        }
    });
    // Gives the owner write permission back, without which the directory could not be emptied
    // afterwards.
    fs::permissions(dir.path(), fs::perms::owner_all);

    EXPECT_NE(outcome.find("cannot write calibration file " + path.string()), std::string::npos) << outcome;
    // Leaves out the first letter so that either capitalisation matches.
    EXPECT_NE(outcome.find("ermission denied"), std::string::npos) << outcome;
    EXPECT_EQ(outcome.find('\n'), std::string::npos) << outcome;
    EXPECT_EQ(read_file(path), old);
    EXPECT_EQ(*load_calibration(path), awkward_record());
    // One entry means the failed save left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(CalibrationStore, BlockedTemporaryFileLeavesTheOldFile) {
    TempDir dir;
    const fs::path path = dir.path() / "vantor.json";
    save_calibration(awkward_record(), path);
    const std::string old = read_file(path);
    // The temporary file's place is taken, so the new file cannot be made beside the old one.
    fs::create_directory(dir.path() / "vantor.json.tmp");
    Calibration newer = awkward_record();
    newer.inventory_rect.left = 5;
    EXPECT_THROW(save_calibration(newer, path), CalibrationStoreError);
    EXPECT_EQ(read_file(path), old);
    // A failed save must not clear away something at the temporary path that it did not create.
    EXPECT_TRUE(fs::is_directory(dir.path() / "vantor.json.tmp"));
}

}  // namespace
}  // namespace vantor

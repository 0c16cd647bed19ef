/*
 * Checks the JPEG and PNG paths for encoding, saving and loading, mostly against outside
 * command-line tools, so that an encoder and decoder sharing one mistake cannot confirm each
 * other. Files pass between the library and those tools through a TempDir that each such test
 * creates for itself. Log captures placed around save_bgr show whether it reported a saved file.
 * The loading tests feed in damaged, oversized and foreign files, some made by patching header
 * bytes of a good one, and look for the reason in the ImageError text.
 */
#include "vantor_core/image_files.h"
#include "support/frames.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vantor {
namespace {

using testing::run_command;
using testing::solid;
using testing::TempDir;

// Base64 text decoded and measured by independent tools (coreutils and ImageMagick).
struct DecodedJpeg {
    std::string bytes;
    int width = 0;
    int height = 0;
};

// Runs the text through base64 and identify and returns the decoded bytes with the size those
// tools saw. The two file names are fixed, so each call overwrites the files of the one before;
// the result holds its own copy of the bytes.
DecodedJpeg decode_b64_jpeg(const TempDir& dir, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the command below reads it.
    std::ofstream(dir.file("b64.txt"), std::ios::binary) << text;
    run_command("base64 -d " + dir.file("b64.txt") + " > " + dir.file("out.jpg"));
    std::ifstream in(dir.file("out.jpg"), std::ios::binary);
    DecodedJpeg d{std::string(std::istreambuf_iterator<char>(in), {}), 0, 0};
    const std::string size = run_command("identify -format '%w %h %m' " + dir.file("out.jpg"));
    char format[16] = {};
    // The width 15 leaves room for the terminating zero in format[16].
    if (std::sscanf(size.c_str(), "%d %d %15s", &d.width, &d.height, format) != 3 || std::string(format) != "JPEG") {
        // No case expects a negative size, so a decoding failure shows up in the caller's size
        // checks.
        d.width = d.height = -1;
    }
    return d;
}

TEST(GetJpgB64Buffer, ScalesToTheMaximumHeightAndDecodesBack) {
    TempDir dir;
    struct Case {
        int width, height;
        std::optional<int> max_height;
        int out_width, out_height;
    };
    // The new width is width * max_height / height, rounded down: 333 * 480 / 500 = 319.68 gives
    // 319, and 50 * 480 / 481 gives 49. A height equal to the limit, a limit of 0 and no limit
    // leave the size alone.
    const Case cases[] = {
        {1000, 600, 480, 800, 480}, {333, 500, 480, 319, 480},        {50, 481, 480, 49, 480}, {100, 960, 480, 50, 480},
        {640, 480, 480, 640, 480},  {64, 900, std::nullopt, 64, 900}, {64, 900, 0, 64, 900},
    };
    for (const auto& c : cases) {
        Frame frame(c.height, c.width, CV_8UC3);
        cv::randu(frame, 0, 256);
        const std::string text = get_jpg_b64_buffer(frame, c.max_height);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        const DecodedJpeg d = decode_b64_jpeg(dir, text);
        EXPECT_EQ(d.width, c.out_width) << c.width << "x" << c.height;
        EXPECT_EQ(d.height, c.out_height) << c.width << "x" << c.height;
        // Base64 turns every started group of 3 bytes into 4 characters: 4 bytes would need 8.
        EXPECT_EQ(text.size(), 4 * ((d.bytes.size() + 2) / 3));
        // Without scaling both functions encode the same pixels, so the bytes can be compared
        // exactly and not just by size.
        if (c.out_height == c.height) {
            const auto jpg = get_jpg(frame);
            EXPECT_EQ(d.bytes, std::string(jpg.begin(), jpg.end())) << "the base64 text decodes to the JPEG";
        }
    }
}

TEST(GetJpg, IsOneCompleteJpegInTrueColours) {
    TempDir dir;
    // Colours are in blue, green, red order: this is red, and the next line paints rows 0 to 19
    // blue.
    Frame frame = solid(40, 60, Color(0, 0, 255));
    testing::fill(frame, 0, 0, 60, 20, Color(255, 0, 0));
    const auto jpg = get_jpg(frame, Rect{0, 10, 30, 30});
    ASSERT_GE(jpg.size(), 4u);
    // A JPEG stream starts with the marker FF D8 and ends with FF D9.
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
    EXPECT_EQ(jpg[jpg.size() - 2], 0xFF);
    EXPECT_EQ(jpg[jpg.size() - 1], 0xD9);
    std::ofstream(dir.file("c.jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpg.data()), static_cast<std::streamsize>(jpg.size()));
    // The crop's upper half is blue (rows 10 to 19 of the frame), its lower half red.
    const std::string top = run_command("convert " + dir.file("c.jpg") + " -crop 1x1+2+2 -depth 8 rgb:-");
    // Row 17 of the crop is row 27 of the frame. Both sampled rows keep some distance from the
    // colour change at crop row 10, and the limits of 15 and 240 below leave room for the loss in
    // JPEG coding.
    const std::string bottom = run_command("convert " + dir.file("c.jpg") + " -crop 1x1+2+17 -depth 8 rgb:-");
    ASSERT_EQ(top.size(), 3u);
    ASSERT_EQ(bottom.size(), 3u);
    // The rgb: output puts red at index 0 and blue at index 2, the reverse of the frame's order.
    EXPECT_LT(static_cast<unsigned char>(top[0]), 15);
    EXPECT_GT(static_cast<unsigned char>(top[2]), 240);
    EXPECT_GT(static_cast<unsigned char>(bottom[0]), 240);
    EXPECT_LT(static_cast<unsigned char>(bottom[2]), 15);
}

TEST(Encoding, PicturesWithoutPixelsFail) {
    const Frame frame = solid(100, 100);
    // The columns run from 10 to 10, so the crop has 10 rows and no pixel.
    EXPECT_THROW(get_jpg(frame, Rect{10, 10, 10, 20}), ImageError);
    EXPECT_THROW(get_jpg_b64_buffer(get_image_rect(frame, Rect{0, 0, 0, 5})), ImageError);
    EXPECT_THROW(get_jpg_b64_buffer(solid(481, 1), 480), ImageError) << "no column would remain";
}

TEST(SaveBgr, WritesTrueColoursThenTheSavedLine) {
    TempDir dir;
    const std::string path = dir.file("red.png");
    testing::LogCapture log_capture;
    save_bgr(solid(4, 6, RED), path);
    // Comparing the whole text also rules out a second log line.
    EXPECT_EQ(log_capture.text(), "saved " + path + "\n");
    const std::string raw = run_command("convert " + path + " -depth 8 rgb:-");
    ASSERT_EQ(raw.size(), 4u * 6 * 3);
    for (std::size_t i = 0; i < raw.size(); i += 3) {
        // The length 3 is given because the expected text contains zero bytes, at which a plain C
        // string would end.
        EXPECT_EQ(raw.substr(i, 3), std::string("\xFF\x00\x00", 3)) << "pixel " << i / 3;
    }
    EXPECT_EQ(run_command("identify -format '%m %w %h' " + path), "PNG 6 4");
}

TEST(SaveBgr, FailuresReachTheCallerWithoutASavedLine) {
    TempDir dir;
    const std::string missing_dir = dir.file("missing/shot.png");
    const std::string unknown_ext = dir.file("shot.unknown");
    const std::string no_ext = dir.file("shot");
    // The three paths fail for different reasons: the directory, an unknown extension and no
    // extension. The message must name the path in each case.
    for (const auto& path : {missing_dir, unknown_ext, no_ext}) {
        // A new capture for each path keeps one path's output out of the next check.
        testing::LogCapture log_capture2;
        try {
            save_bgr(solid(4, 4), path);
            ADD_FAILURE() << "no failure for " << path;
        } catch (const ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        EXPECT_EQ(log_capture2.text(), "");
    }
    testing::LogCapture log_capture3;
    EXPECT_THROW(save_bgr(solid(4, 4), dir.file("empty.png"), Rect{1, 1, 1, 3}), ImageError);
    EXPECT_EQ(log_capture3.text(), "");
    // The refusal must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.png")));
}

TEST(LoadBgr, ReadsRgbAndRgbaFilesOfAnIndependentEncoder) {
    TempDir dir;
    // Two RGBA pixels: (10, 20, 30) with alpha 0 and (200, 100, 50) with alpha 255. The explicit
    // length 8 keeps the zero alpha byte from ending the string. Loaded as blue, green, red they
    // read (30, 20, 10) and (50, 100, 200).
    std::ofstream(dir.file("rgba.raw"), std::ios::binary) << std::string("\x0A\x14\x1E\x00\xC8\x64\x32\xFF", 8);
    run_command("convert -size 2x1 -depth 8 rgba:" + dir.file("rgba.raw") + " PNG32:" + dir.file("rgba.png"));
    const Frame rgba = load_bgr(dir.file("rgba.png"));
    // cv::Size is width first, while at below takes the row first.
    ASSERT_EQ(rgba.size(), cv::Size(2, 1));
    ASSERT_EQ(rgba.type(), CV_8UC3);
    EXPECT_EQ(rgba.at<cv::Vec3b>(0, 0), Color(30, 20, 10)) << "alpha 0 is dropped, colours kept";
    EXPECT_EQ(rgba.at<cv::Vec3b>(0, 1), Color(50, 100, 200));

    // One column and two rows this time, without alpha, so a mix-up of rows and columns would
    // show.
    std::ofstream(dir.file("rgb.raw"), std::ios::binary) << std::string("\x01\x02\x03\xFA\xFB\xFC", 6);
    run_command("convert -size 1x2 -depth 8 rgb:" + dir.file("rgb.raw") + " PNG24:" + dir.file("rgb.png"));
    const Frame rgb = load_bgr(dir.file("rgb.png"));
    ASSERT_EQ(rgb.size(), cv::Size(1, 2));
    EXPECT_EQ(rgb.at<cv::Vec3b>(0, 0), Color(3, 2, 1));
    EXPECT_EQ(rgb.at<cv::Vec3b>(1, 0), Color(252, 251, 250));
}

TEST(LoadBgr, UnreadableFilesNameThePath) {
    TempDir dir;
    std::ofstream(dir.file("garbage.png")) << "not a picture";
    for (const auto& path : {dir.file("missing.png"), dir.file("garbage.png")}) {
        try {
            load_bgr(path);
            ADD_FAILURE() << path;
        } catch (const ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

// libpng writes lines of its own for a damaged file; the chunks are checked first, so a damaged
// file gives exactly one error and nothing on standard error.
TEST(LoadBgr, DamagedPngFilesGiveOneErrorAndNoCodecLines) {
    TempDir dir;
    const std::string whole = dir.file("whole.png");
    save_bgr(solid(40, 60, Color(10, 200, 30)), whole);
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(bytes.size(), 100u);
    std::string flipped = bytes;
    // The four letters of the chunk type are followed by its data, so + 6 is the third data byte.
    // Flipping one bit there keeps the file's length and chunk layout whole, and the checksum is
    // what no longer fits.
    const std::size_t data = bytes.find("IDAT") + 6;  // inside the image data
    ASSERT_LT(data, bytes.size());
    flipped[data] = static_cast<char>(flipped[data] ^ 0x40);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // The last 12 bytes of a PNG file are its closing IEND chunk: length, type and checksum of 4
    // bytes each, with no data. Without it the picture data is complete, yet the file still counts
    // as truncated.
    const Case cases[] = {
        {"half.png", bytes.substr(0, bytes.size() / 2), "the PNG file is truncated"},
        {"no_end.png", bytes.substr(0, bytes.size() - 12), "the PNG file is truncated"},
        {"signature_only.png", bytes.substr(0, 8), "the PNG file is truncated"},
        {"flipped.png", flipped, "fails its checksum"},
        // Found by the image fuzzer: the chunk's type went into the message as it stood, a line
        // break and all.
        {"chunk_type.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x01\n$I://:/\x82", 21),
         "a chunk type that is not four letters"},
    };
    for (const Case& c : cases) {
        std::ofstream(dir.file(c.name), std::ios::binary) << c.bytes;
        ::testing::internal::CaptureStderr();
        try {
            load_bgr(dir.file(c.name));
            ADD_FAILURE() << c.name;
        } catch (const ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(dir.file(c.name)), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find_first_of("\r\n"), std::string::npos) << e.what();
        }
        // This also ends the capture begun in this pass; GoogleTest allows one standard error
        // capture at a time.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    }
    testing::LogCapture log_capture4;  // the "saved" line above is not this test's subject
    // The undamaged file still loads, so the refusals above come from the damage.
    EXPECT_EQ(load_bgr(whole).size(), cv::Size(60, 40));
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Overwrites size bytes from at with the low bytes of value, highest first: 1025 in 2 bytes
// becomes 04 01. The string does not grow, so at + size must lie within it.
void put_big_endian(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * (size - 1 - i)));
    }
}

// CRC-32 as PNG chunks carry it, computed bit by bit.
std::uint32_t crc32_of(const std::string& bytes) {
    // The register starts with all bits set and is inverted at the end; each byte is taken in
    // lowest bit first. Empty input gives 0.
    std::uint32_t crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// Only PNG and JPEG files are read, and only pictures of at most 67108864 pixels (twice an 8K
// frame): a file of a few bytes that announces more would have the codec take gigabytes first.
TEST(LoadBgr, ReadsPngAndJpegFilesOfAtMost64Megapixels) {
    TempDir dir;
    ::testing::internal::CaptureStdout();
    // solid takes rows first, so these files are 16 pixels wide and 9 high.
    save_bgr(solid(9, 16, Color(10, 200, 30)), dir.file("small.png"));
    save_bgr(solid(9, 16, Color(10, 200, 30)), dir.file("small.jpg"));
    save_bgr(solid(9, 16, Color(10, 200, 30)), dir.file("small.bmp"));
    ::testing::internal::GetCapturedStdout();

    // The width and height in the PNG header, its checksum made anew.
    const auto png_of = [&](std::uint32_t width, std::uint32_t height) {
        std::string bytes = file_bytes(dir.file("small.png"));
        // After the 8-byte signature come the header chunk's length at 8, its type at 12, width at
        // 16 and height at 20. The checksum at 29 covers the 4 type bytes and 13 data bytes, hence
        // substr(12, 17). Left stale, it would have the file refused before its size mattered.
        put_big_endian(bytes, 16, width, 4);
        put_big_endian(bytes, 20, height, 4);
        put_big_endian(bytes, 29, crc32_of(bytes.substr(12, 17)), 4);
        return bytes;
    };
    // The height and width in the JPEG frame header.
    const auto jpg_of = [&](std::uint32_t width, std::uint32_t height) {
        std::string bytes = file_bytes(dir.file("small.jpg"));
        const std::size_t frame = bytes.find("\xFF\xC0");
        // Behind the 2-byte marker stand a 2-byte length and a 1-byte precision, so the height is
        // at + 5 and the width at + 7. Both fields have 2 bytes, which limits a side to 65535.
        put_big_endian(bytes, frame + 5, height, 2);
        put_big_endian(bytes, frame + 7, width, 2);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;  // null: read
    };
    // 8192 x 8192 is exactly 67108864 and still allowed, while 1048576 x 65 = 68157440 and 65500 x
    // 1025 = 67137500 are just above. The first two cases write the true size back, which shows
    // that the patching itself leaves a readable file.
    const Case cases[] = {
        {"png.png", png_of(16, 9), nullptr},
        {"jpg.jpg", jpg_of(16, 9), nullptr},
        // Found with the image fuzzer: an 18-byte PPM header made the codec ask for 3 GB.
        {"huge.ppm", "P6\n32768 32768\n255\n", "not a PNG or JPEG file"},
        {"small.bmp", file_bytes(dir.file("small.bmp")), "not a PNG or JPEG file"},
        {"wide.png", png_of(1u << 20, 65), "of 1048576 x 65 pixels is larger than the 67108864"},
        {"largest.png", png_of(1u << 13, 1u << 13), "not a picture the codec can decode"},  // data for 9 x 16
        {"wide.jpg", jpg_of(65500, 1025), "of 65500 x 1025 pixels is larger than the 67108864"},
        {"largest.jpg", jpg_of(1u << 13, 1u << 13), nullptr},  // the codec fills in what is missing
        {"no_frame_header.jpg", "\xFF\xD8\xFF\xDA\x00\x02\xFF\xD9",
         "the JPEG file has no frame header before its image data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir.file(c.name), std::ios::binary) << c.bytes;
        try {
            const Frame bgr = load_bgr(dir.file(c.name));
            EXPECT_EQ(c.message, nullptr) << "read";
        } catch (const ImageError& e) {
            // This has to stop the test, since the next line would search for a null text.
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace vantor

#include "vantor_core/image_files.h"

#include "vantor_core/base64.h"
#include "vantor_core/log.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string_view>

namespace vantor {

namespace {

// CRC-32 of PNG chunks (ISO 3309, as zlib computes it).
std::uint32_t crc32_of(const unsigned char* data, std::size_t size, std::uint32_t crc = 0) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t big_endian_32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// What is wrong with the chunks of a PNG file, or none when they are whole. libpng writes its
// own lines to standard error for a damaged file, once per decode; checked here first, a
// damaged file gives one error of ours and never reaches it.
std::optional<std::string> png_damage(const std::vector<char>& file) {
    static constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    if (file.size() < sizeof SIGNATURE || !std::equal(SIGNATURE, SIGNATURE + sizeof SIGNATURE, bytes)) {
        return std::nullopt;  // not a PNG file: the codec decides
    }
    std::size_t at = sizeof SIGNATURE;
    bool has_data = false;
    while (true) {
        if (file.size() - at < 12) return "the PNG file is truncated";
        const std::uint32_t length = big_endian_32(bytes + at);
        if (length > file.size() - at - 12) return "the PNG file is truncated";
        const unsigned char* type = bytes + at + 4;
        // Four ASCII letters; anything else is damage, and would be no name to print.
        if (!std::all_of(type, type + 4, [](unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; })) {
            return "the PNG file is damaged (a chunk type that is not four letters, at byte " + std::to_string(at + 4) +
                   ")";
        }
        const std::string name(reinterpret_cast<const char*>(type), 4);
        if (crc32_of(type, 4 + std::size_t{length}) != big_endian_32(type + 4 + length)) {
            return "the PNG file is damaged (chunk " + name + " fails its checksum)";
        }
        has_data = has_data || name == "IDAT";
        at += 12 + std::size_t{length};
        if (name == "IEND") break;
    }
    if (!has_data) return "the PNG file holds no image data";
    return std::nullopt;
}

// The largest picture read, twice an 8K frame: the codecs take memory for the size a file
// announces, and a file of a few bytes can announce gigabytes.
constexpr std::uint64_t MAX_PICTURE_PIXELS = std::uint64_t{1} << 26;

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

bool starts_with(const std::vector<char>& file, std::string_view signature) {
    return file.size() >= signature.size() && std::equal(signature.begin(), signature.end(), file.begin());
}

constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};
constexpr std::string_view JPEG_SIGNATURE{"\xFF\xD8\xFF", 3};

// The size in the header of a PNG file whose chunks are whole: its first chunk, IHDR.
std::optional<PictureSize> png_size(const std::vector<char>& file) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    if (big_endian_32(bytes + 8) != 13 || std::string_view(file.data() + 12, 4) != "IHDR") return std::nullopt;
    return PictureSize{big_endian_32(bytes + 16), big_endian_32(bytes + 20)};
}

// The size in the first frame header of a JPEG file, found as the decoder finds it: from marker
// to marker, skipping stray bytes; none when the image data or the end comes first.
std::optional<PictureSize> jpeg_size(const std::vector<char>& file) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    const std::size_t n = file.size();
    std::size_t at = 2;  // past the start-of-image marker
    while (at < n) {
        if (bytes[at] != 0xFF) {
            ++at;
            continue;
        }
        while (at < n && bytes[at] == 0xFF) ++at;
        if (at >= n) break;
        const unsigned char marker = bytes[at++];
        const bool standalone = marker == 0x00 || marker == 0x01 || marker == 0xD8 ||
                                (marker >= 0xD0 && marker <= 0xD7);
        if (standalone) continue;
        if (marker == 0xD9 || marker == 0xDA) break;  // the end, or the image data
        if (n - at < 2) break;
        const std::size_t length = std::size_t{bytes[at]} << 8 | bytes[at + 1];
        const bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                  marker != 0xCC;
        if (frame_header) {
            if (n - at < 7) break;
            return PictureSize{std::uint32_t{bytes[at + 5]} << 8 | bytes[at + 6],
                               std::uint32_t{bytes[at + 3]} << 8 | bytes[at + 4]};
        }
        if (length < 2) break;
        at += length;
    }
    return std::nullopt;
}

// Why a file is not read, before any codec sees it: not a PNG or JPEG file, a damaged PNG file,
// or a picture larger than MAX_PICTURE_PIXELS.
std::optional<std::string> refusal(const std::vector<char>& file) {
    std::optional<PictureSize> size;
    if (starts_with(file, PNG_SIGNATURE)) {
        if (auto damage = png_damage(file)) return damage;
        size = png_size(file);
        if (!size) return "the PNG file is damaged (it does not begin with its header chunk)";
    } else if (starts_with(file, JPEG_SIGNATURE)) {
        size = jpeg_size(file);
        if (!size) return "the JPEG file has no frame header before its image data";
    } else {
        return "not a PNG or JPEG file";
    }
    if (std::uint64_t{size->width} * size->height > MAX_PICTURE_PIXELS) {
        return "its picture of " + std::to_string(size->width) + " x " + std::to_string(size->height) +
               " pixels is larger than the " + std::to_string(MAX_PICTURE_PIXELS) + " pixels this program reads";
    }
    return std::nullopt;
}

void write_bgr_file(const Frame& bgr, const std::string& path) {
    if (!has_pixels(bgr)) {
        throw ImageError("cannot write " + path + ": the picture has no pixels");
    }
    bool written = false;
    try {
        written = cv::imwrite(path, bgr);
    } catch (const cv::Exception& e) {
        throw ImageError("cannot write " + path + ": " + e.err);
    }
    if (!written) {
        throw ImageError("cannot write " + path + ": the file could not be created");
    }
    log_line("saved " + path);
}

}  // namespace

std::vector<std::uint8_t> get_jpg(const Frame& bgr, const std::optional<Rect>& rect) {
    const Frame picture = get_image_rect(bgr, rect);
    if (!has_pixels(picture)) {
        throw ImageError("cannot encode a JPEG of a picture without pixels (" + std::to_string(picture.rows) + " x " +
                         std::to_string(picture.cols) + ")");
    }
    // OpenCV's encoder takes B,G,R and writes the true colours, which is what reversing to
    // R,G,B for an RGB encoder gives.
    std::vector<std::uint8_t> jpg;
    if (!cv::imencode(".jpg", picture, jpg)) {
        throw ImageError("the JPEG encoder failed");
    }
    return jpg;
}

std::string get_jpg_b64_buffer(const Frame& bgr, std::optional<int> max_height) {
    const int h = bgr.rows;
    const int w = bgr.cols;
    if (max_height && *max_height != 0 && h > *max_height) {
        const auto new_w = static_cast<int>(floor_div(static_cast<long long>(w) * *max_height, h));
        if (new_w <= 0) {
            throw ImageError("cannot scale a picture of " + std::to_string(h) + " x " + std::to_string(w) + " to " +
                             std::to_string(*max_height) + " rows: no columns would remain");
        }
        Frame small;
        cv::resize(bgr, small, cv::Size(new_w, *max_height), 0, 0, cv::INTER_LINEAR);
        return base64_encode(get_jpg(small));
    }
    return base64_encode(get_jpg(bgr));
}

void save_bgr(const Frame& bgr, const std::string& path, const std::optional<Rect>& rect) {
    // The file gets the frame's true colours; OpenCV's writer takes B,G,R directly.
    write_bgr_file(get_image_rect(bgr, rect), path);
}

Frame load_bgr(const std::string& image_path) {
    // The bytes are read here and decoded from memory, so that a missing file is one clear
    // error of ours and not also a warning line of the codec's own.
    std::ifstream in(image_path, std::ios::binary);
    if (!in) {
        throw ImageError("cannot read image file " + image_path + ": it does not exist or cannot be opened");
    }
    return decode_bgr(std::vector<char>(std::istreambuf_iterator<char>(in), {}), image_path);
}

Frame decode_bgr(const std::vector<char>& bytes, const std::string& shown) {
    if (const auto why = refusal(bytes)) {
        throw ImageError("cannot read image file " + shown + ": " + *why);
    }
    Frame bgr;
    try {
        bgr = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception& e) {
        throw ImageError("cannot read image file " + shown + ": " + e.err);
    }
    if (bgr.empty()) {
        throw ImageError("cannot read image file " + shown + ": not a picture the codec can decode");
    }
    return bgr;
}

}  // namespace vantor

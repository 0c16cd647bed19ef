#include "vantor_core/utils.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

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

int normalise_bound(int bound, int n) {
    if (bound < 0) {
        bound += n;
    }
    if (bound < 0) {
        return 0;
    }
    return bound > n ? n : bound;
}

// A region of `image`; OpenCV collapses an empty ROI to 0 x 0, so an empty region is made
// as a pixel-less Mat that keeps its row and column counts.
Frame region(const Frame& image, const AxisRange& rows, const AxisRange& cols) {
    if (rows.size() == 0 || cols.size() == 0) {
        return Frame(rows.size(), cols.size(), image.type());
    }
    return image(cv::Range(rows.start, rows.stop), cv::Range(cols.start, cols.stop));
}

Frame crop(const Frame& image, const Rect& rect) {
    return region(image, normalise_axis(rect.top, rect.bottom, image.rows),
                  normalise_axis(rect.left, rect.right, image.cols));
}

void paint(Frame& bgr, const Rect& line, const Color& color) {
    Frame area = crop(bgr, line);
    if (!area.empty()) {
        area.setTo(cv::Scalar(color[0], color[1], color[2]));
    }
}

bool has_pixels(const Frame& picture) { return picture.rows > 0 && picture.cols > 0; }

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

AxisRange normalise_axis(int start, int stop, int n) {
    return AxisRange{normalise_bound(start, n), normalise_bound(stop, n)};
}

Frame get_image_rect(const Frame& image, const std::optional<Rect>& rect) {
    return rect ? crop(image, *rect) : image;
}

void draw_rect(Frame& bgr, const Rect& rect, const Color& color) {
    const auto [x0, y0, x1, y1] = rect;
    paint(bgr, Rect{x0, y0, x0 + 1, y1}, color);
    paint(bgr, Rect{x1, y0, x1 + 1, y1}, color);
    paint(bgr, Rect{x0, y0, x1, y0 + 1}, color);
    paint(bgr, Rect{x0, y1, x1, y1 + 1}, color);
}

Frame bgr_to_rgb(const Frame& bgr) {
    if (!has_pixels(bgr)) {
        return Frame(bgr.rows, bgr.cols, bgr.type());
    }
    Frame rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

std::vector<std::uint8_t> get_jpg(const Frame& bgr, const std::optional<Rect>& rect) {
    const Frame picture = get_image_rect(bgr, rect);
    if (!has_pixels(picture)) {
        throw ImageError("cannot encode a JPEG of a picture without pixels (" +
                         std::to_string(picture.rows) + " x " + std::to_string(picture.cols) + ")");
    }
    // OpenCV's encoder takes B,G,R and writes the true colours, which is what reversing to
    // R,G,B for an RGB encoder gives.
    std::vector<std::uint8_t> jpg;
    if (!cv::imencode(".jpg", picture, jpg)) {
        throw ImageError("the JPEG encoder failed");
    }
    return jpg;
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::string get_jpg_b64_buffer(const Frame& bgr, std::optional<int> max_height) {
    const int h = bgr.rows;
    const int w = bgr.cols;
    if (max_height && *max_height != 0 && h > *max_height) {
        const auto new_w = static_cast<int>(floor_div(static_cast<long long>(w) * *max_height, h));
        if (new_w <= 0) {
            throw ImageError("cannot scale a picture of " + std::to_string(h) + " x " + std::to_string(w) +
                             " to " + std::to_string(*max_height) + " rows: no columns would remain");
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

void save_rgb(const Frame& rgb, const std::string& path, const std::optional<Rect>& rect) {
    write_bgr_file(bgr_to_rgb(get_image_rect(rgb, rect)), path);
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
    if (const auto damage = png_damage(bytes)) {
        throw ImageError("cannot read image file " + shown + ": " + *damage);
    }
    Frame bgr;
    try {
        if (!bytes.empty()) {
            bgr = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        }
    } catch (const cv::Exception& e) {
        throw ImageError("cannot read image file " + shown + ": " + e.err);
    }
    if (bgr.empty()) {
        throw ImageError("cannot read image file " + shown + ": not a picture the codec can decode");
    }
    return bgr;
}

void log_line(const std::string& line) {
    const std::string whole = line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

}  // namespace vantor

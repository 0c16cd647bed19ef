// Image files and JPEG encoding: how frames are stored, read back and sent as pictures.
#pragma once

#include "vantor_core/frame.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor {

// A failure to encode or write a picture; its message says what and where.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One complete JPEG file of the picture (cropped by `rect` when given), true colours, the
// codec's default settings. Throws ImageError for a picture without pixels.
std::vector<std::uint8_t> get_jpg(const Frame& bgr, const std::optional<Rect>& rect = std::nullopt);

// The base64 text of the JPEG of the picture, first scaled down to `max_height` rows (bilinear)
// when it is taller. Throws ImageError when there is nothing to encode.
std::string get_jpg_b64_buffer(const Frame& bgr, std::optional<int> max_height = std::nullopt);

// Write the picture (cropped by `rect` when given) as an 8-bit RGB image file whose format the
// path's extension names, then the line "saved PATH". Throws ImageError and writes no line
// when the file cannot be written.
void save_bgr(const Frame& bgr, const std::string& path, const std::optional<Rect>& rect = std::nullopt);

// Read a PNG or JPEG file (8-bit RGB or RGBA, alpha dropped) as a B,G,R frame. Throws ImageError
// when the file cannot be read or decoded, is of another format, or announces a picture of more
// than 67108864 pixels (twice an 8K frame), which is refused before the codec takes memory for
// it. The chunks of a PNG file are checked first, so that a truncated or damaged one gives that
// one error and no lines of the codec's own.
Frame load_bgr(const std::string& image_path);

// The same from the bytes of an image file, which errors name as `shown`: what load_bgr does
// once it has read the file.
Frame decode_bgr(const std::vector<char>& bytes, const std::string& shown);

}  // namespace vantor

// Small synthetic frames drawn in tests, and helpers to run independent tools.
#pragma once

#include "vantor_core/frame.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantor::testing {

// A frame of `rows` x `cols` filled with one B,G,R colour.
Frame solid(int rows, int cols, Color color = Color(0, 0, 0));

// Paints rows [top, bottom) and columns [left, right) (plain bounds, no region rule).
void fill(Frame& frame, int left, int top, int right, int bottom, Color color);

// The bits of a `width` x `height` picture as captures read them: 4 bytes a pixel, B, G, R and
// a fourth that is noise and must not reach a frame; tight rows. Every pixel of a small picture
// differs; `seed` shifts every value.
std::vector<std::uint8_t> bgra_pattern(int width, int height, int seed = 0);

// Expects `frame` to be an 8-bit BGR frame of `width` x `height` holding the B, G, R bytes of
// `bgra` (tight rows).
void expect_frame_from_bgra(const Frame& frame, const std::vector<std::uint8_t>& bgra, int width, int height);

// The rows of `column` of `picture` that a capture asking for the column's ends holds: from the
// top down and from the bottom up, each through its first pixel that is not black; all of them
// when the column is all black.
std::vector<int> column_end_rows(const Frame& picture, const cv::Rect& column);

// A fresh empty directory under the system's temporary directory, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs a shell command and returns what it wrote on standard output; `status` gets its exit status.
std::string run_command(const std::string& command, int* status = nullptr);

}  // namespace vantor::testing

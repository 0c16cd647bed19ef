// PNG and JPEG files: decode_bgr, which load_bgr calls on the file's bytes for the replay source
// and vantor-inspect. A file that decodes is a frame with pixels, 8-bit B,G,R; a refused file
// gives one line that names it.
#include "fuzz/harness.h"
#include "vantor_core/frame.h"
#include "vantor_core/image_files.h"

#include <opencv2/core/utils/logger.hpp>


namespace vantor::fuzz {

namespace {

const std::string SHOWN = "frame.png";

// Stripes of every colour a pixel can hold in a few rows and columns.
Frame pattern(int rows, int cols) {
    Frame frame(rows, cols, CV_8UC3);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            frame.at<cv::Vec3b>(r, c) =
                cv::Vec3b(static_cast<uchar>(r * 37 + c), static_cast<uchar>(c * 53), static_cast<uchar>((r + c) * 71));
        }
    }
    return frame;
}

}  // namespace

void write_seeds(const std::filesystem::path& dir) {
    save_bgr(pattern(9, 16), (dir / "pattern.png").string());
    save_bgr(pattern(9, 16), (dir / "pattern.jpg").string());
    save_bgr(Frame(1, 1, CV_8UC3, cv::Scalar(0, 0, 0)), (dir / "one-pixel.png").string());
    // The bytes of a JPEG file as the item service receives them.
    const std::vector<std::uint8_t> jpg = get_jpg(pattern(24, 8), Rect{0, 8, 8, 24});
    write_file(dir / "cropped.jpg", std::string(jpg.begin(), jpg.end()));
}

}  // namespace vantor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor;
    // As vantor-inspect has it: the codec's warnings would bury libFuzzer's lines.
    static const bool quiet = [] {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
        return true;
    }();
    (void)quiet;
    Frame bgr;
    try {
        bgr = decode_bgr(std::vector<char>(data, data + size), fuzz::SHOWN);
    } catch (const ImageError& e) {
        fuzz::check_one_line(e.what(), "cannot read image file " + fuzz::SHOWN + ": ");
        return 0;
    }
    fuzz::check(bgr.rows > 0 && bgr.cols > 0, "a decoded frame without pixels");
    fuzz::check(bgr.type() == CV_8UC3, "a decoded frame not of 8-bit B,G,R pixels");
    return 0;
}

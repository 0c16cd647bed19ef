// retime-lines-check VIDEO [X Y W H] [--against RAW]: decodes every frame of the video as
// retime does and compares, byte for byte, what the loading detector reads (of the whole frame,
// or of the crop X,Y,W,H: two rows whole, two columns from both ends up to their first
// non-black pixels) as retime converts it alone against a whole-frame conversion, and the
// detector's verdicts on both. With --against, the whole-frame conversion is itself compared
// with RAW: the video's frames as B,G,R bytes from FFmpeg's own program
// (ffmpeg -i VIDEO -fps_mode passthrough -f rawvideo -pix_fmt bgr24 RAW), which reads the
// colour tags for itself. Prints one line,
//   "<pixel format> <W>x<H> <frames> frames, lines alone: yes|no, identical"
// or the first difference, with exit status 1.
#include "inspect/video/video_reader.h"
#include "vantor_core/loading_detection.h"
#include "vantor_video/bgr_converter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace vantor;
using namespace vantor::inspect;
using namespace vantor::video;

namespace {

struct Check {
    std::string video;
    std::optional<cv::Rect> crop;
    std::string against;
};

std::optional<Check> parse(int argc, char** argv) {
    Check check;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[args.size() - 2] == "--against") {
        check.against = args.back();
        args.resize(args.size() - 2);
    }
    if (args.size() == 5) {
        check.crop = cv::Rect(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                              std::atoi(args[4].c_str()));
    } else if (args.size() != 1) {
        return std::nullopt;
    }
    check.video = args[0];
    return check;
}

// The first difference between what the detector reads of `picture` in `lines` and in `whole`,
// or an empty text.
std::string difference(const Frame& whole, const Frame& lines, const cv::Rect& picture) {
    const ProbeLines probe = probe_lines(picture.height, picture.width);
    for (const int row : {picture.y + probe.middle_row, picture.y + probe.logo_row}) {
        if (std::memcmp(whole.ptr(row), lines.ptr(row), std::size_t(whole.cols) * 3) != 0) {
            return "row " + std::to_string(row);
        }
    }
    for (const int column : {picture.x + probe.middle_column, picture.x + probe.logo_column}) {
        auto same = [&](int y) { return std::memcmp(whole.ptr(y) + column * 3, lines.ptr(y) + column * 3, 3) == 0; };
        auto black = [&](int y) { return is_black(whole.at<cv::Vec3b>(y, column)); };
        const int end = picture.y + picture.height;
        int y = picture.y;
        for (; y < end; ++y) {
            if (!same(y)) return "column " + std::to_string(column) + " at row " + std::to_string(y);
            if (!black(y)) break;
        }
        for (int up = end - 1; up > y; --up) {
            if (!same(up)) return "column " + std::to_string(column) + " at row " + std::to_string(up);
            if (!black(up)) break;
        }
    }
    if (is_loading(whole(picture)) != is_loading(lines(picture))) return "the verdict";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Check> check = parse(argc, argv);
    if (!check) {
        std::cerr << "usage: retime-lines-check VIDEO [X Y W H] [--against RAW]\n";
        return 2;
    }
    try {
        VideoReader reader(check->video);
        std::ifstream raw;
        if (!check->against.empty()) raw.open(check->against, std::ios::binary);
        BgrConverter whole_converter;
        BgrConverter lines_converter;
        std::int64_t frames = 0;
        bool alone = true;
        std::string format;
        std::string size;
        std::vector<char> expected;
        for (const AVFrame* frame = reader.next(); frame != nullptr; frame = reader.next(), ++frames) {
            const cv::Rect picture = check->crop.value_or(cv::Rect(0, 0, frame->width, frame->height));
            format = av_get_pix_fmt_name(AVPixelFormat(frame->format));
            size = std::to_string(frame->width) + "x" + std::to_string(frame->height);
            const Frame& whole = whole_converter.whole(*frame);
            const Frame& lines = lines_converter.probe_pixels(*frame, picture);
            alone = alone && BgrConverter::converts_lines_alone(*frame);
            const std::string differs = difference(whole, lines, picture);
            if (!differs.empty()) {
                std::cout << format << " frame " << frames << ": " << differs
                          << " differs from the whole-frame conversion\n";
                return 1;
            }
            if (raw.is_open()) {
                const std::size_t row_bytes = std::size_t(frame->width) * 3;
                expected.resize(row_bytes * std::size_t(frame->height));
                if (!raw.read(expected.data(), std::streamsize(expected.size()))) {
                    std::cout << check->against << " ends before frame " << frames << '\n';
                    return 1;
                }
                for (int y = 0; y < frame->height; ++y) {
                    if (std::memcmp(whole.ptr(y), expected.data() + row_bytes * std::size_t(y), row_bytes) != 0) {
                        std::cout << format << " frame " << frames << ": row " << y
                                  << " of the whole-frame conversion differs from FFmpeg's program\n";
                        return 1;
                    }
                }
            }
        }
        if (raw.is_open() && raw.peek() != std::char_traits<char>::eof()) {
            std::cout << check->against << " holds more frames than the " << frames << " decoded\n";
            return 1;
        }
        std::cout << format << ' ' << size << ' ' << frames << " frames, lines alone: " << (alone ? "yes" : "no")
                  << ", identical\n";
        return frames > 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cout << check->video << ": " << e.what() << '\n';
        return 1;
    }
}

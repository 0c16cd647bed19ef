// retime-lines-check VIDEO [X Y W H]: decodes every frame of the video as retime does and
// compares, byte for byte, what the loading detector reads (of the whole frame, or of the crop
// X,Y,W,H: two rows whole, two columns from both ends up to their first non-black pixels) as
// retime converts it alone against a whole-frame conversion, and the detector's verdicts on
// both. Prints one line,
//   "<pixel format> <W>x<H> <frames> frames, lines alone: yes|no, identical"
// or the first difference, with exit status 1.
#include "inspect/video/bgr_converter.h"
#include "inspect/video/video_reader.h"
#include "vantor_core/loading_detection.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

using namespace vantor;
using namespace vantor::inspect;

int main(int argc, char** argv) {
    if (argc != 2 && argc != 6) {
        std::cerr << "usage: retime-lines-check VIDEO [X Y W H]\n";
        return 2;
    }
    try {
        VideoReader reader(argv[1]);
        BgrConverter whole_converter;
        BgrConverter lines_converter;
        std::int64_t frames = 0;
        bool alone = true;
        std::string format;
        std::string size;
        for (const AVFrame* frame = reader.next(); frame != nullptr; frame = reader.next(), ++frames) {
            cv::Rect picture(0, 0, frame->width, frame->height);
            if (argc == 6) picture = cv::Rect(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
            const LoadingProbeLines probe = loading_probe_lines(picture.height, picture.width);
            const int rows[] = {picture.y + probe.middle_row, picture.y + probe.logo_row};
            const int columns[] = {picture.x + probe.middle_column, picture.x + probe.logo_column};
            const Frame& whole = whole_converter.whole(*frame);
            const Frame& lines = lines_converter.probe_lines(*frame, picture);
            alone = alone && BgrConverter::converts_lines_alone(*frame);
            format = av_get_pix_fmt_name(AVPixelFormat(frame->format));
            auto differ = [&](const char* what, int at) {
                std::cout << format << " frame " << frames << ": " << what << ' ' << at
                          << " differs from the whole-frame conversion\n";
                return 1;
            };
            for (const int row : rows) {
                if (std::memcmp(whole.ptr(row), lines.ptr(row), std::size_t(frame->width) * 3) != 0) {
                    return differ("row", row);
                }
            }
            for (const int column : columns) {
                // Within the picture, from each end through its first non-black pixel.
                const int first = picture.y;
                const int end = picture.y + picture.height;
                auto same = [&](int y) { return std::memcmp(whole.ptr(y) + column * 3, lines.ptr(y) + column * 3, 3) == 0; };
                auto black = [&](int y) { return is_black(whole.at<cv::Vec3b>(y, column)); };
                int y = first;
                for (; y < end; ++y) {
                    if (!same(y)) return differ("column", column);
                    if (!black(y)) break;
                }
                for (int up = end - 1; up > y; --up) {
                    if (!same(up)) return differ("column", column);
                    if (!black(up)) break;
                }
            }
            if (is_loading(whole(picture)) != is_loading(lines(picture))) {
                std::cout << format << " frame " << frames << ": the verdicts differ\n";
                return 1;
            }
            size = std::to_string(frame->width) + "x" + std::to_string(frame->height);
        }
        std::cout << format << ' ' << size << ' ' << frames << " frames, lines alone: " << (alone ? "yes" : "no") << ", identical\n";
        return frames > 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cout << argv[1] << ": " << e.what() << '\n';
        return 1;
    }
}

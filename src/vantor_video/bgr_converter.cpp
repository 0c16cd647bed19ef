#include "vantor_video/bgr_converter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "vantor_core/loading_detection.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <stdexcept>

namespace vantor::video {

namespace {

constexpr int STRIP_WIDTH_PX = 32;
// Rows of a column strip converted at a time, from each end inward: gameplay shows a non-black
// pixel within the first of them, a loading screen's margins within a few.
constexpr int CHUNK_ROWS = 64;
constexpr int FLAGS = SWS_BICUBIC;

// Formats whose conversion to BGR24 computes each pixel from its own samples and its own
// column's chroma (swscale's yuv-to-rgb tables for 8-bit 4:2:0, its filters at identity size
// for the rest, plain byte moves for packed RGB); each is proven against the whole-frame
// conversion on videos of its own in the tests.
constexpr std::array LINES_ALONE = {
    AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV420P10LE,
    AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_BGR0,     AV_PIX_FMT_GBRP,     AV_PIX_FMT_NV12,     AV_PIX_FMT_YUYV422,
    AV_PIX_FMT_UYVY422,     AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUVJ422P,
};

bool lines_alone(const AVFrame& frame) {
    return std::find(LINES_ALONE.begin(), LINES_ALONE.end(), frame.format) != LINES_ALONE.end() &&
           frame.width % 2 == 0 && frame.height % 2 == 0;
}

// The frame's colour matrix and range, where it is tagged with ones that differ from what
// swscale assumes (BT.601, and the range the pixel format implies).
void use_frame_colours(SwsContext* context, const AVFrame& frame) {
    const bool matrix = frame.colorspace != AVCOL_SPC_UNSPECIFIED && frame.colorspace != AVCOL_SPC_RGB &&
                        frame.colorspace != AVCOL_SPC_RESERVED;
    const bool range = frame.color_range != AVCOL_RANGE_UNSPECIFIED;
    if (!matrix && !range) return;
    int* source_table = nullptr;
    int* target_table = nullptr;
    int source_range = 0;
    int target_range = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    if (sws_getColorspaceDetails(context, &source_table, &source_range, &target_table, &target_range, &brightness,
                                 &contrast, &saturation) < 0) {
        return;  // an RGB source: no matrix to choose
    }
    const int* matrix_table = matrix ? sws_getCoefficients(frame.colorspace) : source_table;
    const int frame_range = range ? int(frame.color_range == AVCOL_RANGE_JPEG) : source_range;
    sws_setColorspaceDetails(context, matrix_table, frame_range, target_table, target_range, brightness, contrast,
                             saturation);
}

SwsContext* make_context(const AVFrame& frame, int width) {
    SwsContext* context = sws_getContext(width, frame.height, AVPixelFormat(frame.format), width, frame.height,
                                         AV_PIX_FMT_BGR24, FLAGS, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        const char* name = av_get_pix_fmt_name(AVPixelFormat(frame.format));
        throw std::runtime_error(std::string("frames in the pixel format ") + (name != nullptr ? name : "?") +
                                 " cannot be converted to B,G,R");
    }
    use_frame_colours(context, frame);
    return context;
}

}  // namespace

struct BgrConverter::Contexts {
    int width = 0;
    int height = 0;
    int format = -1;
    AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    SwsContext* frame = nullptr;  // the whole frame
    SwsContext* strip = nullptr;  // a strip of columns, as high as the frame
    int strip_width = 0;
    AVFrame* target = nullptr;  // B,G,R, as large as the frame
    Frame picture;              // its pixels
    // The strip's source and target: references to the frame's and the target's buffers, their
    // pixel pointers moved to the strip.
    AVFrame* strip_source = av_frame_alloc();
    AVFrame* strip_target = av_frame_alloc();

    Contexts() {
        if (strip_source == nullptr || strip_target == nullptr) {
            release();
            throw std::bad_alloc();
        }
    }
    ~Contexts() { release(); }

    void release() {
        sws_freeContext(frame);
        sws_freeContext(strip);
        av_frame_free(&target);
        av_frame_free(&strip_source);
        av_frame_free(&strip_target);
        frame = strip = nullptr;
        picture = Frame();
    }

    // Contexts for frames like `source`, made again only when its size, format or colours change.
    void prepare(const AVFrame& source, bool strips) {
        const bool same = source.width == width && source.height == height && source.format == format &&
                          source.colorspace == colorspace && source.color_range == range;
        if (same && (strip != nullptr || !strips)) return;
        if (!same) {
            sws_freeContext(frame);
            sws_freeContext(strip);
            av_frame_free(&target);
            frame = strip = nullptr;
            picture = Frame();
            width = source.width;
            height = source.height;
            format = source.format;
            colorspace = source.colorspace;
            range = source.color_range;
            frame = make_context(source, width);
            target = av_frame_alloc();
            if (target == nullptr) throw std::bad_alloc();
            target->format = AV_PIX_FMT_BGR24;
            target->width = width;
            target->height = height;
            if (av_frame_get_buffer(target, 0) < 0) throw std::bad_alloc();
            picture = Frame(height, width, CV_8UC3, target->data[0], static_cast<std::size_t>(target->linesize[0]));
        }
        if (strips) {
            strip_width = std::min(STRIP_WIDTH_PX, width);
            strip = make_context(source, strip_width);
        }
    }

    void convert_whole(const AVFrame& source) {
        if (sws_scale(frame, source.data, source.linesize, 0, height, target->data, target->linesize) != height) {
            throw std::runtime_error("a frame could not be converted to B,G,R");
        }
    }

    // Output rows [first, first + count) of the whole-frame conversion, by the whole-frame
    // context itself.
    void convert_rows(const AVFrame& source, std::span<const int> rows) {
        if (sws_frame_start(frame, target, &source) < 0 || sws_send_slice(frame, 0, unsigned(height)) < 0) {
            sws_frame_end(frame);
            throw std::runtime_error("a frame could not be converted to B,G,R");
        }
        const int align = int(sws_receive_slice_alignment(frame));
        for (const int row : rows) {
            const int first = row - row % align;
            const int count = std::min(align, height - first);
            if (sws_receive_slice(frame, unsigned(first), unsigned(count)) < 0) {
                sws_frame_end(frame);
                throw std::runtime_error("a frame could not be converted to B,G,R");
            }
        }
        sws_frame_end(frame);
    }

    // Each column through a strip around it: the strip's left edge at a multiple of its width
    // where the frame allows, always even (both widths are even), so chroma pairs stay whole.
    // Its rows are converted in chunks from the top down and from the bottom up, each side
    // until it shows a pixel that is not black: the detector reads no further.
    // Only the rows [first_row, end_row) of the columns are looked at. `whole`: every one of them
    // is converted, lit or not.
    void convert_columns(const AVFrame& source, std::span<const int> columns, int first_row, int end_row, bool whole) {
        const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(AVPixelFormat(source.format));
        const int align = std::max(1, int(sws_receive_slice_alignment(strip)));
        const int chunk = std::max(align, CHUNK_ROWS - CHUNK_ROWS % align);
        for (const int column : columns) {
            const int left = std::min(column - column % STRIP_WIDTH_PX, width - strip_width);
            std::array<std::ptrdiff_t, 4> offset{};
            for (int c = 0; c < layout->nb_components; ++c) {
                const AVComponentDescriptor& component = layout->comp[c];
                const bool chroma = (c == 1 || c == 2) && (layout->flags & AV_PIX_FMT_FLAG_RGB) == 0;
                offset[std::size_t(component.plane)] =
                    std::ptrdiff_t(left >> (chroma ? layout->log2_chroma_w : 0)) * component.step;
            }
            av_frame_unref(strip_source);
            av_frame_unref(strip_target);
            if (av_frame_ref(strip_source, &source) < 0 || av_frame_ref(strip_target, target) < 0) {
                throw std::bad_alloc();
            }
            for (std::size_t p = 0; p < offset.size(); ++p) {
                if (strip_source->data[p] != nullptr) strip_source->data[p] += offset[p];
            }
            strip_source->width = strip_width;
            strip_target->data[0] += std::ptrdiff_t(left) * 3;
            strip_target->width = strip_width;
            if (sws_frame_start(strip, strip_target, strip_source) < 0 ||
                sws_send_slice(strip, 0, unsigned(height)) < 0) {
                sws_frame_end(strip);
                throw std::runtime_error("a frame could not be converted to B,G,R");
            }
            auto convert = [&](int first, int count) {
                if (sws_receive_slice(strip, unsigned(first), unsigned(count)) < 0) {
                    sws_frame_end(strip);
                    throw std::runtime_error("a frame could not be converted to B,G,R");
                }
            };
            auto lit = [&](int first, int end) {
                if (whole) return false;
                for (int y = first; y < end; ++y) {
                    if (!is_black(picture.at<cv::Vec3b>(y, column))) return true;
                }
                return false;
            };
            // Chunks begin and end on the alignment (the height is even where it is 2), so one
            // row beyond the picture may be converted too.
            int top = first_row - first_row % align;                                     // [.., top) converted
            int bottom = std::min(height, end_row + (align - end_row % align) % align);  // [bottom, ..) converted
            bool top_done = false;
            bool bottom_done = false;
            while (top < bottom && !(top_done && bottom_done)) {
                if (!top_done) {
                    const int count = std::min(chunk, bottom - top);
                    convert(top, count);
                    top_done = lit(std::max(top, first_row), std::min(top + count, end_row));
                    top += count;
                }
                if (!bottom_done && top < bottom) {
                    const int first = std::max(top, bottom - chunk);
                    convert(first, bottom - first);
                    bottom_done = lit(std::max(first, first_row), std::min(bottom, end_row));
                    bottom = first;
                }
            }
            sws_frame_end(strip);
        }
    }
};

void BgrConverter::copy_bgr0_lines(const AVFrame& frame, std::span<const int> rows, std::span<const int> columns,
                                   int first_row, int end_row, bool whole_columns) {
    Frame& picture = lines_->picture;
    const auto source = [&](int y, int x) { return frame.data[0] + std::ptrdiff_t(y) * frame.linesize[0] + x * 4; };
    const auto copy = [&](int y, int x) {
        const std::uint8_t* from = source(y, x);
        cv::Vec3b& to = picture.at<cv::Vec3b>(y, x);
        to = cv::Vec3b(from[0], from[1], from[2]);
        return is_black(to);
    };
    for (const int y : rows) {
        for (int x = 0; x < frame.width; ++x) copy(y, x);
    }
    // From both ends inward up to the first pixel that is not black, as the detector reads them.
    for (const int x : columns) {
        int top = first_row;
        while (top < end_row && (copy(top, x) || whole_columns)) ++top;
        for (int y = end_row - 1; y > top; --y) {
            if (!copy(y, x) && !whole_columns) break;
        }
    }
}

BgrConverter::BgrConverter() : whole_(std::make_unique<Contexts>()), lines_(std::make_unique<Contexts>()) {}

BgrConverter::~BgrConverter() = default;

const Frame& BgrConverter::whole(const AVFrame& frame) {
    whole_->prepare(frame, false);
    whole_->convert_whole(frame);
    return whole_->picture;
}

const Frame& BgrConverter::probe_pixels(const AVFrame& frame, const cv::Rect& picture, bool whole_columns) {
    const bool alone = lines_alone(frame);
    // B,G,R and a byte to drop (screen grabs): swscale's conversion is that byte dropped, so the
    // lines are read straight from the frame, without its setup on every call.
    const bool grab = alone && frame.format == AV_PIX_FMT_BGR0;
    lines_->prepare(frame, alone && !grab);
    const ProbeLines lines = vantor::probe_lines(picture.height, picture.width);
    const int rows[] = {picture.y + lines.middle_row, picture.y + lines.logo_row};
    const int columns[] = {picture.x + lines.middle_column, picture.x + lines.logo_column};
    if (grab) {
        copy_bgr0_lines(frame, rows, columns, picture.y, picture.y + picture.height, whole_columns);
    } else if (!alone) {
        lines_->convert_whole(frame);
    } else {
        lines_->convert_rows(frame, rows);
        lines_->convert_columns(frame, columns, picture.y, picture.y + picture.height, whole_columns);
    }
    return lines_->picture;
}

bool BgrConverter::converts_lines_alone(const AVFrame& frame) { return lines_alone(frame); }

std::vector<std::string> BgrConverter::lines_only_formats() {
    std::vector<std::string> names;
    names.reserve(std::size(LINES_ALONE));
    for (const AVPixelFormat format : LINES_ALONE) names.emplace_back(av_get_pix_fmt_name(format));
    return names;
}

}  // namespace vantor::video

#include "vantor_core/small_dark_mask.h"

#include "vantor_core/inventory_calibration.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <utility>

namespace vantor {

// The locator runs on every frame with the cursor over a slot, and resizing the whole frame
// costs more than the rest of the search. At the common window heights the scale is exact
// (1080 rows: 3 pixels to 2; 1440 rows: 2 to 1; 720 rows: 1 to 1), and OpenCV's 8-bit bilinear
// resize then reduces to small integer formulas, so the mask is computed from the frame
// directly. Other sizes resize first. The tests hold every path to cv::resize byte for byte.

namespace {

using cv::v_int16x8;
using cv::v_uint8x16;

// Saturating byte arithmetic decides the 3:2 formula exactly only while the limit stays below
// the 63 that a saturated term contributes.
constexpr int MAX_FAST_THRESHOLD = 16;

// A scaled value below `threshold` is a rounded sum at most this (see the formulas below).
int sum_limit(int threshold) { return 4 * threshold - 3; }

// Asks for a band of a row two row pairs ahead: a band of columns is not read as one stream,
// which the processor would fetch ahead by itself.
void prefetch(const std::uint8_t* p, std::size_t bytes) {
#if defined(__GNUC__)
    for (std::size_t i = 0; i < bytes; i += 64) {
        __builtin_prefetch(p + i);
    }
#else
    (void)p;
    (void)bytes;
#endif
}

// 1 to 1: dark where every channel is below the threshold.
void dark_row(const std::uint8_t* src, int cols, int threshold, std::uint8_t* out) {
    int x = 0;
#if CV_SIMD128
    const v_uint8x16 top = cv::v_setall_u8(static_cast<std::uint8_t>(threshold - 1));
    const v_uint8x16 zero = cv::v_setzero_u8();
    for (; x + 16 <= cols; x += 16) {
        v_uint8x16 b, g, r;
        cv::v_load_deinterleave(src + 3 * x, b, g, r);
        cv::v_store(out + x, (cv::v_max(cv::v_max(b, g), r) - top) == zero);  // saturating minus
    }
#endif
    for (; x < cols; ++x) {
        const std::uint8_t* p = src + 3 * x;
        out[x] = (p[0] < threshold && p[1] < threshold && p[2] < threshold) ? 255 : 0;
    }
}

// 2 to 1 (OpenCV averages each 2 x 2 block): (a + b + c + d + 2) >> 2 < threshold per channel.
void dark_row_2_to_1(const std::uint8_t* row0, const std::uint8_t* row1, int cols, int threshold, std::uint8_t* out) {
    const int limit = sum_limit(threshold);
    int x = 0;
#if CV_SIMD128
    const v_int16x8 above = cv::v_setall_s16(static_cast<short>(limit + 1));
    const v_int16x8 low_byte = cv::v_setall_s16(0xFF);
    for (; x + 16 <= cols; x += 16) {
        v_uint8x16 a[2][3], b[2][3];
        for (int half = 0; half < 2; ++half) {
            cv::v_load_deinterleave(row0 + 6 * x + 48 * half, a[half][0], a[half][1], a[half][2]);
            cv::v_load_deinterleave(row1 + 6 * x + 48 * half, b[half][0], b[half][1], b[half][2]);
        }
        v_int16x8 dark[2];
        for (int half = 0; half < 2; ++half) {
            dark[half] = cv::v_setall_s16(-1);
            for (int c = 0; c < 3; ++c) {
                // Each 16-bit lane holds two neighbouring pixels of one channel.
                const v_int16x8 p = cv::v_reinterpret_as_s16(a[half][c]);
                const v_int16x8 q = cv::v_reinterpret_as_s16(b[half][c]);
                const v_int16x8 sum =
                    (p & low_byte) + cv::v_reinterpret_as_s16(cv::v_shr<8>(cv::v_reinterpret_as_u16(p))) +
                    (q & low_byte) + cv::v_reinterpret_as_s16(cv::v_shr<8>(cv::v_reinterpret_as_u16(q)));
                dark[half] = dark[half] & (above > sum);
            }
        }
        cv::v_store(out + x, cv::v_reinterpret_as_u8(cv::v_pack(dark[0], dark[1])));
    }
#endif
    for (; x < cols; ++x) {
        const std::uint8_t* p = row0 + 6 * x;
        const std::uint8_t* q = row1 + 6 * x;
        bool dark = true;
        for (int c = 0; c < 3; ++c) {
            dark = dark && p[c] + p[3 + c] + q[c] + q[3 + c] <= limit;
        }
        out[x] = dark ? 255 : 0;
    }
}

// 3 to 2. Each source row contributes H = 3 near + far per channel for each small column
// (columns 2t from pixels 3t, 3t + 1; columns 2t + 1 from pixels 3t + 2, 3t + 1), and each
// small row takes floor(3 H / 4) of its near row plus floor(H / 4) of its far row; the
// value is (that sum + 2) >> 2. Source rows 3k and 3k + 2 are near rows, 3k + 1 is the far
// row of both small rows. Sums are kept in saturating bytes: a saturated term is 63 or more,
// above every limit this is used with.
//
// One source row gives six planes of `stride` bytes: channel c's even columns at 2c, odd
// columns at 2c + 1.
std::uint8_t quarter_of(int value) { return static_cast<std::uint8_t>(std::min(value, 255) >> 2); }

#if CV_SIMD128
v_uint8x16 quarter(const v_uint8x16& x) {
    return cv::v_reinterpret_as_u8(cv::v_shr<2>(cv::v_reinterpret_as_u16(x))) & cv::v_setall_u8(0x3F);
}
#endif

void planes_3_to_2(const std::uint8_t* src, int triples, bool near, std::uint8_t* planes, std::size_t stride) {
    int t = 0;
#if CV_SIMD128
    alignas(16) std::uint8_t channel[48];
    for (; t + 16 <= triples; t += 16) {
        const std::uint8_t* p = src + 9 * t;
        v_uint8x16 c[3][3];
        for (int part = 0; part < 3; ++part) {
            cv::v_load_deinterleave(p + 48 * part, c[0][part], c[1][part], c[2][part]);
        }
        for (int ch = 0; ch < 3; ++ch) {
            for (int part = 0; part < 3; ++part) {
                cv::v_store(channel + 16 * part, c[ch][part]);
            }
            v_uint8x16 p0, p1, p2;
            cv::v_load_deinterleave(channel, p0, p1, p2);
            v_uint8x16 even = p0 + p0 + p0 + p1;  // saturating
            v_uint8x16 odd = p2 + p2 + p2 + p1;
            if (near) {
                even = quarter(even + even + even);
                odd = quarter(odd + odd + odd);
            } else {
                even = quarter(even);
                odd = quarter(odd);
            }
            cv::v_store(planes + 2 * ch * stride + t, even);
            cv::v_store(planes + (2 * ch + 1) * stride + t, odd);
        }
    }
#endif
    for (; t < triples; ++t) {
        const std::uint8_t* p = src + 9 * t;
        for (int ch = 0; ch < 3; ++ch) {
            const int even = std::min(3 * p[ch] + p[3 + ch], 255);
            const int odd = std::min(3 * p[6 + ch] + p[3 + ch], 255);
            planes[2 * ch * stride + t] = quarter_of(near ? 3 * even : even);
            planes[(2 * ch + 1) * stride + t] = quarter_of(near ? 3 * odd : odd);
        }
    }
}

void dark_row_3_to_2(const std::uint8_t* near, const std::uint8_t* far, int triples, std::size_t stride, int limit,
                     std::uint8_t* out) {
    int t = 0;
#if CV_SIMD128
    const v_uint8x16 top = cv::v_setall_u8(static_cast<std::uint8_t>(limit));
    const v_uint8x16 zero = cv::v_setzero_u8();
    for (; t + 16 <= triples; t += 16) {
        v_uint8x16 largest[2];
        for (int phase = 0; phase < 2; ++phase) {
            largest[phase] = zero;
            for (int ch = 0; ch < 3; ++ch) {
                const std::size_t plane = (2 * ch + phase) * stride + t;
                largest[phase] = cv::v_max(largest[phase], cv::v_load(near + plane) + cv::v_load(far + plane));
            }
        }
        v_uint8x16 first, second;
        cv::v_zip((largest[0] - top) == zero, (largest[1] - top) == zero, first, second);
        cv::v_store(out + 2 * t, first);
        cv::v_store(out + 2 * t + 16, second);
    }
#endif
    for (; t < triples; ++t) {
        for (int phase = 0; phase < 2; ++phase) {
            int largest = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const std::size_t plane = (2 * ch + phase) * stride + t;
                largest = std::max(largest, near[plane] + far[plane]);
            }
            out[2 * t + phase] = largest <= limit ? 255 : 0;
        }
    }
}

}  // namespace

SmallDarkMask::SmallDarkMask(const Frame& bgr, int threshold, cv::Mat storage)
    : bgr_(bgr), threshold_(std::clamp(threshold, 0, 256)), scale_(Scale::other), mask_(std::move(storage)) {
    const int w = small_frame_width(bgr);
    const int h = SMALL_FRAME_ROWS;
    mask_.create(h, w, CV_8U);
    if (bgr.rows == h && bgr.cols == w) {
        scale_ = Scale::same;
    } else if (bgr.rows == 2 * h && bgr.cols == 2 * w) {
        scale_ = Scale::half;
    } else if (2 * bgr.rows == 3 * h && 2 * bgr.cols == 3 * w && threshold_ <= MAX_FAST_THRESHOLD) {
        scale_ = Scale::two_thirds;
    }
}

void SmallDarkMask::cover(int first, int last) {
    const int w = mask_.cols;
    first = std::clamp(first, 0, w);
    last = std::clamp(last, 0, w);
    if (first >= last) {
        return;
    }
    if (scale_ == Scale::two_thirds) {  // whole column pairs
        first &= ~1;
        last = std::min(w, (last + 1) & ~1);
    }
    if (first_ == last_) {
        compute(first, last);
        first_ = first;
        last_ = last;
        return;
    }
    // Keep one range: fill any gap on the way.
    if (first < first_) {
        compute(first, first_);
        first_ = first;
    }
    if (last > last_) {
        compute(last_, last);
        last_ = last;
    }
}

void SmallDarkMask::compute(int first, int last) {
    const int h = SMALL_FRAME_ROWS;
    const int count = last - first;
    if (threshold_ == 0) {
        mask_.colRange(first, last).setTo(0);
        return;
    }
    switch (scale_) {
    case Scale::same:
        for (int y = 0; y < h; ++y) {
            dark_row(bgr_.ptr<std::uint8_t>(y) + 3 * first, count, threshold_, mask_.ptr<std::uint8_t>(y) + first);
        }
        return;
    case Scale::half:
        for (int y = 0; y < h; ++y) {
            dark_row_2_to_1(bgr_.ptr<std::uint8_t>(2 * y) + 6 * first, bgr_.ptr<std::uint8_t>(2 * y + 1) + 6 * first,
                            count, threshold_, mask_.ptr<std::uint8_t>(y) + first);
        }
        return;
    case Scale::two_thirds: {
        const int triples = count / 2;
        const std::size_t stride = static_cast<std::size_t>(triples + 15) / 16 * 16;
        std::vector<std::uint8_t> buffer(3 * 6 * stride);
        std::uint8_t* rows[3] = {buffer.data(), buffer.data() + 6 * stride, buffer.data() + 12 * stride};
        const int limit = sum_limit(threshold_);
        const std::size_t from = static_cast<std::size_t>(9) * (first / 2);
        const std::size_t bytes = static_cast<std::size_t>(9) * triples;
        for (int k = 0; k < h / 2; ++k) {
            for (int i = 0; k + 2 < h / 2 && i < 3; ++i) {
                prefetch(bgr_.ptr<std::uint8_t>(3 * k + 6 + i) + from, bytes);
            }
            for (int i = 0; i < 3; ++i) {
                planes_3_to_2(bgr_.ptr<std::uint8_t>(3 * k + i) + from, triples, i != 1, rows[i], stride);
            }
            dark_row_3_to_2(rows[0], rows[1], triples, stride, limit, mask_.ptr<std::uint8_t>(2 * k) + first);
            dark_row_3_to_2(rows[2], rows[1], triples, stride, limit, mask_.ptr<std::uint8_t>(2 * k + 1) + first);
        }
        return;
    }
    case Scale::other:
        if (small_.empty()) {
            cv::resize(bgr_, small_, mask_.size(), 0, 0, cv::INTER_LINEAR);
        }
        for (int y = 0; y < h; ++y) {
            dark_row(small_.ptr<std::uint8_t>(y) + 3 * first, count, threshold_, mask_.ptr<std::uint8_t>(y) + first);
        }
        return;
    }
}

}  // namespace vantor

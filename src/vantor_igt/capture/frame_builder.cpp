#include "vantor_igt/capture/frame_builder.h"

#include "vantor_core/loading_detection.h"
#include "vantor_igt/capture/frame_memory.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VANTOR_HAVE_SSSE3 1
#else
#define VANTOR_HAVE_SSSE3 0
#endif

namespace vantor {

namespace {

// A pool buffer is written again only after every other holder dropped it, and the acquire in
// is_sole_holder orders those holders' reads before our writes. But cv::Mat counts its holders
// inside libopencv_core, which ThreadSanitizer does not instrument, so it cannot see that order
// and would report each reuse. The writes into pool buffers are therefore left out of its view;
// the pool's tests check that a held frame never changes.
#if defined(__GNUC__)
#define VANTOR_POOL_BUFFER_WRITE __attribute__((no_sanitize("thread")))
#else
#define VANTOR_POOL_BUFFER_WRITE
#endif

// One row: keep bytes 0..2 of every 4-byte pixel. Four pixels at a time through 64-bit words
// (16 bytes in, 12 out).
VANTOR_POOL_BUFFER_WRITE void bgra_row_to_bgr_words(const std::uint8_t* src, std::uint8_t* dst, int width) {
    int x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 4 <= width; x += 4, src += 16, dst += 12) {
            std::uint64_t a = 0;
            std::uint64_t b = 0;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, src + 8, 8);
            // a = pixel 0 | pixel 1 << 32, b = pixel 2 | pixel 3 << 32
            const std::uint64_t first = (a & 0xFFFFFFu) | ((a >> 8) & 0xFFFFFF000000u) | (b << 48);
            const std::uint32_t rest = static_cast<std::uint32_t>((b >> 16) & 0xFFu) |
                                       static_cast<std::uint32_t>((b >> 32) & 0xFFFFFFu) << 8;
            std::memcpy(dst, &first, 8);
            std::memcpy(dst + 8, &rest, 4);
        }
    }
    for (; x < width; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

#if VANTOR_HAVE_SSSE3
// Sixteen pixels at a time (64 bytes in, 48 out) with byte shuffles, so that a full-screen frame
// is built about as fast as its bits can be copied.
VANTOR_POOL_BUFFER_WRITE __attribute__((target("ssse3"))) void bgra_row_to_bgr_ssse3(const std::uint8_t* src,
                                                                                     std::uint8_t* dst, int width) {
    const __m128i keep = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 16 <= width; x += 16, src += 64, dst += 48) {
        // Each holds 12 bytes of B,G,R at its start and zeros after them.
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), keep);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), keep);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32)), keep);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48)), keep);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                         _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32),
                         _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    bgra_row_to_bgr_words(src, dst, width - x);
}
#endif

using RowConverter = void (*)(const std::uint8_t*, std::uint8_t*, int);

VANTOR_POOL_BUFFER_WRITE void copy_bgra_column(Frame& frame, const cv::Rect& area, const std::uint8_t* bits,
                                               std::size_t stride) {
    const std::size_t step = frame.step[0];
    std::uint8_t* dst = frame.ptr<std::uint8_t>(area.y) + 3 * area.x;
    for (int y = 0; y < area.height; ++y, bits += stride, dst += step) {
        dst[0] = bits[0];
        dst[1] = bits[1];
        dst[2] = bits[2];
    }
}

void check_area(const Frame& frame, const cv::Rect& area, const std::uint8_t* bits, std::size_t stride) {
    if (bits == nullptr || stride / 4 < static_cast<std::size_t>(area.width) ||
        (area & cv::Rect(0, 0, frame.cols, frame.rows)) != area) {
        throw std::invalid_argument("cannot copy an area of " + std::to_string(area.width) + " x " +
                                    std::to_string(area.height) + " pixels into a frame of " +
                                    std::to_string(frame.cols) + " x " + std::to_string(frame.rows));
    }
}

RowConverter row_converter() {
#if VANTOR_HAVE_SSSE3
    if (__builtin_cpu_supports("ssse3")) {
        return bgra_row_to_bgr_ssse3;
    }
#endif
    return bgra_row_to_bgr_words;
}

}  // namespace

bool is_sole_holder(const Frame& frame) {
    if (frame.u == nullptr) {
        return false;
    }
    // Other holders drop their references on other threads (a published frame is read there);
    // the acquire pairs with their decrement, so their reads of the pixels come before our writes.
    const int holders = std::atomic_ref<int>(frame.u->refcount).load(std::memory_order_acquire);
    const int device_holders = std::atomic_ref<int>(frame.u->urefcount).load(std::memory_order_acquire);
    return holders == 1 && device_holders == 0;
}

FrameBufferPool::FrameBufferPool(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
    buffers_.reserve(capacity_);
}

Frame FrameBufferPool::take(int height, int width) {
    for (const Frame& buffer : buffers_) {
        if (buffer.rows == height && buffer.cols == width && is_sole_holder(buffer)) {
            return buffer;
        }
    }
    Frame fresh;
    fresh.allocator = frame_allocator();
    fresh.create(height, width, CV_8UC3);
    if (buffers_.size() < capacity_) {
        buffers_.push_back(fresh);
        return fresh;
    }
    // Full: give the slot of a free buffer of another size (the window was resized), else the
    // oldest slot, so buffers that someone keeps for good leave the pool in time.
    for (Frame& buffer : buffers_) {
        if (is_sole_holder(buffer)) {
            buffer = fresh;
            return fresh;
        }
    }
    buffers_[next_evicted_] = fresh;
    next_evicted_ = (next_evicted_ + 1) % capacity_;
    return fresh;
}

Frame build_frame_from_bgra(FrameBufferPool& pool, const std::uint8_t* bits, int width, int height,
                            std::size_t stride) {
    if (width <= 0 || height <= 0 || bits == nullptr || stride / 4 < static_cast<std::size_t>(width)) {
        throw std::invalid_argument("cannot build a frame of " + std::to_string(width) + " x " +
                                    std::to_string(height) + " pixels from rows of " + std::to_string(stride) +
                                    " bytes");
    }
    static const RowConverter convert = row_converter();
    Frame frame = pool.take(height, width);
    for (int y = 0; y < height; ++y) {
        convert(bits + static_cast<std::size_t>(y) * stride, frame.ptr<std::uint8_t>(y), width);
    }
    return frame;
}

Frame take_frame(FrameBufferPool& pool, int width, int height) {
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("cannot make a frame of " + std::to_string(width) + " x " + std::to_string(height) +
                                    " pixels");
    }
    return pool.take(height, width);
}

void copy_bgra_area(Frame& frame, const cv::Rect& area, const std::uint8_t* bits, std::size_t stride) {
    if (area.empty()) return;
    check_area(frame, area, bits, stride);
    if (area.width == 1) {
        // A column: one pixel a row, where a call per row would cost more than the copy.
        copy_bgra_column(frame, area, bits, stride);
        return;
    }
    static const RowConverter convert = row_converter();
    for (int y = 0; y < area.height; ++y) {
        convert(bits + static_cast<std::size_t>(y) * stride, frame.ptr<std::uint8_t>(area.y + y) + 3 * area.x,
                area.width);
    }
}

void copy_bgra_column_ends(Frame& frame, const cv::Rect& column, const std::uint8_t* bits, std::size_t stride) {
    if (column.empty()) return;
    if (column.width != 1) {
        throw std::invalid_argument("the ends of an area " + std::to_string(column.width) +
                                    " pixels wide are not a column's");
    }
    check_area(frame, column, bits, stride);
    // Exactly the pixels loading detection reads of the column, by its own rule; the rows between
    // the ends are left alone, so a column lit at both ends (the game in play) costs two pixels,
    // not a cache line for each of its rows.
    const auto pixel = [bits, stride](int y) {
        const std::uint8_t* p = bits + static_cast<std::size_t>(y) * stride;
        return cv::Vec3b(p[0], p[1], p[2]);
    };
    const auto [top, bottom] = line_black_margins(column.height, pixel);
    if (top == 0 && is_black(pixel(0))) {  // all black: read whole
        copy_bgra_column(frame, column, bits, stride);
        return;
    }
    copy_bgra_column(frame, cv::Rect(column.x, column.y, 1, top + 1), bits, stride);
    const int last = column.height - 1 - bottom;
    copy_bgra_column(frame, cv::Rect(column.x, column.y + last, 1, bottom + 1),
                     bits + static_cast<std::size_t>(last) * stride, stride);
}

void copy_requested_read(Frame& frame, const CaptureRequest& request, std::size_t index, const std::uint8_t* bits,
                         std::size_t stride) {
    if (index < request.areas.size()) {
        copy_bgra_area(frame, request.areas[index], bits, stride);
    } else {
        copy_bgra_column_ends(frame, request.column_ends.at(index - request.areas.size()), bits, stride);
    }
}

}  // namespace vantor

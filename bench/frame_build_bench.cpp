// Building a frame from a full-screen capture's BGRA bits, against a plain copy of those bytes.
#include "vantor_igt/capture/frame_builder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <vector>

namespace {

constexpr int WIDTH = 2560;
constexpr int HEIGHT = 1440;
constexpr std::size_t STRIDE = WIDTH * 4;
constexpr std::size_t BITS_SIZE = STRIDE * HEIGHT;

std::vector<std::uint8_t> make_bits() {
    std::vector<std::uint8_t> bits(BITS_SIZE);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        bits[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return bits;
}

// The reference: a plain copy into a buffer that is reused, of the bytes that the builder reads
// (the first argument) and of as many as the frame holds (3 of every 4, the second).
void BM_memcpy(benchmark::State& state) {
    const auto bits = make_bits();
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> target(size, 1);
    for (auto _ : state) {
        std::memcpy(target.data(), bits.data(), size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_memcpy)->Arg(BITS_SIZE)->Arg(BITS_SIZE / 4 * 3)->Unit(benchmark::kMicrosecond);

// The capture's use: each frame is dropped before the next one is built.
void BM_build_frame(benchmark::State& state) {
    const auto bits = make_bits();
    vantor::FrameBufferPool pool;
    for (auto _ : state) {
        vantor::Frame frame = vantor::build_frame_from_bgra(pool, bits.data(), WIDTH, HEIGHT, STRIDE);
        benchmark::DoNotOptimize(frame.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BITS_SIZE));
}
BENCHMARK(BM_build_frame)->Unit(benchmark::kMicrosecond);

// As the tracking loop holds them: the published frame and the previous one stay alive.
void BM_build_frame_two_held(benchmark::State& state) {
    const auto bits = make_bits();
    std::deque<vantor::Frame> held;
    vantor::FrameBufferPool pool;
    for (auto _ : state) {
        held.push_back(vantor::build_frame_from_bgra(pool, bits.data(), WIDTH, HEIGHT, STRIDE));
        if (held.size() > 2) {
            held.pop_front();
        }
        benchmark::DoNotOptimize(held.back().data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BITS_SIZE));
}
BENCHMARK(BM_build_frame_two_held)->Unit(benchmark::kMicrosecond);

// Without the pool: a fresh frame every time, as a plain allocation would give.
void BM_build_frame_fresh_allocation(benchmark::State& state) {
    const auto bits = make_bits();
    for (auto _ : state) {
        vantor::FrameBufferPool pool(1);
        vantor::Frame frame = vantor::build_frame_from_bgra(pool, bits.data(), WIDTH, HEIGHT, STRIDE);
        benchmark::DoNotOptimize(frame.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BITS_SIZE));
}
BENCHMARK(BM_build_frame_fresh_allocation)->Unit(benchmark::kMicrosecond);

}  // namespace

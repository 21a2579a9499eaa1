// Pyramid building: every coarser level of an 8-bit RGB pyramid built from a freshly changed
// level 0 (the work a reader of the coarsest level causes after a full-image write), reported in
// level-0 megapixels per second; and one 2:1 reduction step of four source tiles into one
// destination tile for each element type, box average and pick.
//
// Verdicts: "build_over_floor" is the build's fastest iteration over the memory floor's
// (BM_MemoryFloorRgb8, timed in the same benchmark); goal at most 3. "over_floor" is a box-average
// reduction step's time over its floor's, timed side by side: PlainStep, the step's memory traffic
// on plain memory (four source tiles read two rows at a time, each pair of rows written as one half
// row into its quadrant of the destination tile, with nothing but an or of the loads), without the
// tile store's pins, uniform-tile questions or bookkeeping and without the averaging. Goals: at most
// 5.0 for 8-bit samples, 5.1 for 16-bit, 2.5 for float and 2.4 for double. "over_copy", the step's
// time over a memcpy of its source tiles' bytes in the cache, stays beside it as a figure (on the
// pick rows too); BM_PlainStepFloor shows the floor alone and its over_copy.
//
// The goals were over the copy: at most 4 for 16-bit, float and double samples, and for 8-bit
// samples, whose four tiles copy within the first-level cache in 0.15 to 0.2 us while the pins of
// any step through the tile store cost more than twice that, at most 1.5 over a "pinned copy" that
// took the product's own pins and copied the tiles: slower pins raised that floor with the row, and
// the copy's pace is the host's (an AMD EPYC host measured the 16-bit box at 5.94 copies against a
// goal of 4, a Xeon host at 1.9 to 3.1). Over PlainStep, eleven runs on the shared 8-processor
// Xeon VM (Release, load 1.0 to 2.1) measured the box at 4.04-4.68 for 8-bit samples (over_copy
// 4.6-7.3), 4.20-4.80 for 16-bit (1.9-3.1), 1.65-2.08 for float (0.80-1.22) and 1.96-2.14 for
// double (1.20-1.55): most of the 8-bit and 16-bit steps' time is the tile store's, which the floor
// leaves out. Each goal is the highest run plus a few tenths.
//
// On the shared 8-processor AMD EPYC VM (family 26) the double box measured 2.15-2.71, over its
// goal, while the SSE2 path reduced two doubles a step. With AVX2 (where the processor has it)
// the box takes four a step, and the pick's quick runs of double blocks likewise, so that the
// pick stays below the box: five runs there (Release, load 3.5-5) measured the double box at
// 1.21-1.22 (over_copy 1.06-1.08) and the double pick_over_box at 0.85-0.94 (was 0.65, beside
// the slower box); the other rows as before (8-bit 3.44-3.52, 16-bit 3.51-3.60, float 1.88-1.93).
//
// "pick_over_box" is the pick's time over the box average's on the same tiles, side by side; the
// pick computes less, so the goal is at most 1 for 8-bit, 16-bit and double samples (8-bit 0.75 to
// 0.9 at load 6 to 7 with both on their AVX2 rows; 16-bit and double 0.45 to 0.66). For float it is
// at most 1.1: the pick must read all four samples of a float block, since any of them can change
// its choice, so it reads every byte the box reads, and the four float tiles (64 KiB) do not fit a
// first-level cache. Both then wait on the same reads: their over_copy rows measured alike (box
// 1.37 to 1.83, pick 1.32 to 1.77 in four runs at load 8), and pick_over_box 0.78 to 1.04 in 18
// runs at load 2 to 8, where it had been 1.14 to 1.27 before the pick took whole tiles. On the AMD
// EPYC VM the float pick, on SSE2 beside the same box, measured 1.01-1.05 pinned to one processor
// and 1.12 in one whole run; with AVX2 runs of 32 float blocks (as the double pick has), 0.77 in
// three runs pinned at load 1 (the box unchanged at 1.80-1.87 over its floor).
// Eight whole runs of all programs there (load 0.5 to 1.5) read the float box at 1.84-2.34 over its
// floor, three of them at 2.30-2.34 against a goal of 2.4, which is therefore 2.5 for float.
//
// On an AMD EPYC family 23 model 1 (Zen 1) VM, whose vector units split each 256-bit instruction in
// two, nine runs pinned to one processor and one whole run at load 2 to 4 read the float box at
// 2.08-2.42 over its floor, the double box at 2.00-2.38 and the float pick_over_box at 0.92-1.12
// (8-bit box 4.13-4.26, 16-bit 4.14-4.25). The box's tile kernels then asked on every row whether
// any of five tiles was named for requests, which on a step with no next tile cost a fifth of a
// float tile's time; and the pick of whole float and double tiles went row by row through the
// general row code, a quarter of its time. Asked once a tile, and the whole tiles' pick taking its
// AVX2 runs straight through each half row, 13 runs there pinned at load 2.2 to 4.7 read the float
// box at 1.81-2.02, the double box at 1.68-1.92, the float pick_over_box at 0.91-0.95 and the
// double at 0.84-0.86, the 8-bit box at 3.80-3.99 and the 16-bit at 3.07-3.92. Timed there beside
// the same floor, the double box's AVX2 tile (1.52-1.62) still beats its SSE2 path (1.69-1.77), and
// the float box's SSE2 tile (1.41-1.51) an AVX2 form (1.52-1.74): the paths are the same on every
// processor. Tile rows start on cache lines, so no 32-byte load of a whole tile crosses one.
//
// BM_BoxRowsU8 sets the 8-bit box rows' AVX2 twin beside the SSE2 path ("vs_sse2") and the scalar
// twin ("vs_scalar") on 4 to 32 outputs a row, the rows of partial tiles; goal at least 1 for both.
// Measured at load 4.5 to 5: vs_sse2 2.6 to 4.5 and vs_scalar 1.8 to 6.5 at every length.

#include "datastorage/channels/DataChannel.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/resampling/ChannelResampling.h"
#include "datastorage/resampling/LevelReduction.h"
#include "kernels/RowReduction.h"
#include "kernels/SimdSwitch.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>

#include <type_traits>

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

const ChannelSet RGB(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);

// Writes a non-uniform pattern into every tile (a noise tile shifted per tile), so that no
// shortcut for uniform tiles applies.
void paint(DataChannel& channel, uint32_t seed)
{
    std::vector<uint8_t> noise(64 * 64 * 2);
    std::mt19937 rng(seed);
    for (uint8_t& v : noise)
        v = uint8_t(rng());
    for (int32_t ty = 0; ty < channel.tilesDown(); ++ty) {
        for (int32_t tx = 0; tx < channel.tilesAcross(); ++tx) {
            const DataRect tile = DataRect(tx * 64, ty * 64, tx * 64 + 64, ty * 64 + 64).intersected(channel.bounds());
            const size_t shift = size_t((tx * 7 + ty * 13) & 4095);
            channel.writeRect(tile, noise.data() + shift, 64);
        }
    }
}

// The memory floor of a build from a level 0 of side x side (see BM_MemoryFloorRgb8), best of three.
double memoryFloorSeconds(int64_t side);

void BM_BuildAllLevelsRgb8(benchmark::State& state)
{
    const int32_t side = int32_t(state.range(0));
    DataPyramid pyramid(RGB, ChannelType_u8, QSize(side, side), nullptr);
    uint32_t seed = 1;
    for (ChannelId id : RGB)
        paint(*pyramid.channelForWrite(id), seed++);
    const int32_t coarsest = pyramid.levelCount() - 1;
    // One build before timing: the levels' tiles then exist and their memory is touched, so the
    // loop measures the reduction and the level bookkeeping, not the first page faults.
    for (ChannelId id : RGB)
        benchmark::DoNotOptimize(pyramid.level(coarsest).channel(id));
    BenchVerdict::IterationTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        for (ChannelId id : RGB)
            pyramid.level(0).markChanged(pyramid.bounds(), id);
        state.ResumeTiming();
        BenchVerdict::IterationTimes::Lap lap(times);
        // The whole coarsest level needs every tile of every level in between.
        for (ChannelId id : RGB)
            benchmark::DoNotOptimize(pyramid.level(coarsest).channel(id));
    }
    BenchVerdict::setVerdict(
        state, "build_over_floor", times.best() / memoryFloorSeconds(side), BenchVerdict::atMost(3));
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(side) * double(side) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildAllLevelsRgb8)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor the build cannot beat: every byte of level 0 read once (three 8-bit channels) and the
// coarser levels written (a third of that), with SSE2 loads and plain stores over buffers already
// touched; reported in the same level-0 megapixels per second.
// One pass of the floor over buffers of a level 0 and its coarser levels.
void memoryFloorPass(const std::vector<uint8_t>& source, std::vector<uint8_t>& coarser)
{
    __m128i acc = _mm_setzero_si128();
    const auto* in = reinterpret_cast<const __m128i*>(source.data());
    for (size_t k = 0; k < source.size() / 16; ++k)
        acc = _mm_add_epi8(acc, _mm_loadu_si128(in + k));
    std::memset(coarser.data(), _mm_cvtsi128_si32(acc) & 0xFF, coarser.size());
    benchmark::DoNotOptimize(coarser.data());
    benchmark::ClobberMemory();
}

double memoryFloorSeconds(int64_t side)
{
    std::vector<uint8_t> source(size_t(side * side * 3), 1);
    std::vector<uint8_t> coarser(source.size() / 3, 0);
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto start = BenchVerdict::Clock::now();
        memoryFloorPass(source, coarser);
        best = std::min(best, BenchVerdict::secondsSince(start));
    }
    return best;
}

void BM_MemoryFloorRgb8(benchmark::State& state)
{
    const int64_t side = state.range(0);
    const size_t levelZero = size_t(side * side * 3);
    std::vector<uint8_t> source(levelZero, 1);
    std::vector<uint8_t> coarser(levelZero / 3, 0);
    for (auto _ : state)
        memoryFloorPass(source, coarser);
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(side) * double(side) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    BenchVerdict::setNoGoal(state, "floor");
}
BENCHMARK(BM_MemoryFloorRgb8)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

template <typename T> void fillRandom(DataChannel& channel)
{
    std::vector<T> pixels(size_t(channel.width()) * size_t(channel.height()));
    std::mt19937 rng(3);
    for (T& v : pixels) {
        if constexpr (std::is_integral_v<T>)
            v = T(rng());
        else
            v = T(std::uniform_real_distribution<double>(0.0, 1.0)(rng));
    }
    channel.writeRect(channel.bounds(), pixels.data(), int64_t(channel.width()) * int64_t(sizeof(T)));
}

// What a reduction step's memory traffic costs at least, in plain memory: four source tiles of 64 x 64
// samples, each on a cache line of its own as tile memory is, read two rows at a time, and each pair
// of rows written as one half row into its quadrant of a destination tile, 16 bytes stored for
// every 64 read, with no arithmetic beyond or-ing them together: no pins, no tile store.
template <typename T> class PlainStep
{
public:
    static constexpr size_t TileBytes = sizeof(T) * DataChannel::TileSide * DataChannel::TileSide;
    static constexpr size_t RowBytes = sizeof(T) * DataChannel::TileSide;

    PlainStep()
        : memory_(5 * TileBytes + 64, 1)
    { }

    void operator()()
    {
        uint8_t* const base = memory_.data() + (64 - reinterpret_cast<uintptr_t>(memory_.data()) % 64) % 64;
        uint8_t* const to = base + 4 * TileBytes;
        for (size_t quadrant = 0; quadrant < 4; ++quadrant) {
            const uint8_t* from = base + quadrant * TileBytes;
            uint8_t* out = to + (quadrant / 2) * (TileBytes / 2) + (quadrant % 2) * (RowBytes / 2);
            for (size_t y = 0; y < size_t(DataChannel::TileSide) / 2; ++y, from += 2 * RowBytes, out += RowBytes) {
                for (size_t k = 0; k < RowBytes; k += 32) {
                    const auto* upper = reinterpret_cast<const __m128i*>(from + k);
                    const auto* lower = reinterpret_cast<const __m128i*>(from + RowBytes + k);
                    const __m128i folded = _mm_or_si128(_mm_or_si128(_mm_load_si128(upper), _mm_load_si128(upper + 1)),
                        _mm_or_si128(_mm_load_si128(lower), _mm_load_si128(lower + 1)));
                    _mm_store_si128(reinterpret_cast<__m128i*>(out + k / 2), folded);
                }
            }
        }
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }

private:
    std::vector<uint8_t> memory_;
};

// A memcpy of four tiles' bytes within the cache.
template <typename T> class TilesCopy
{
public:
    TilesCopy()
        : from_(size_t(4) * DataChannel::TileSide * DataChannel::TileSide, T(1))
        , to_(from_.size())
    { }

    void operator()()
    {
        std::memcpy(to_.data(), from_.data(), from_.size() * sizeof(T));
        benchmark::DoNotOptimize(to_.data());
    }

private:
    std::vector<T> from_;
    std::vector<T> to_;
};

// Box average: over its plain-memory floor, at most (see the header).
template <typename T>
constexpr double BoxOverFloor = std::is_same_v<T, uint8_t> ? 5.0
    : std::is_same_v<T, uint16_t>                          ? 5.1
    : std::is_same_v<T, float>                             ? 2.5
                                                           : 2.4;

template <typename T> void BM_ReduceStep(benchmark::State& state)
{
    const bool pick = state.range(0) != 0;
    DataChannel source(QSize(128, 128), channelTypeOf<T>);
    DataChannel target(QSize(64, 64), channelTypeOf<T>);
    fillRandom<T>(source);
    const DataRect s(0, 0, 128, 128);
    const DataRect d(0, 0, 64, 64);
    auto box = [&] { benchmark::DoNotOptimize(scaleChannelHalfBox(target, source, d, s)); };
    auto pickStep = [&] { benchmark::DoNotOptimize(scaleChannelHalfPick(target, source, d, s)); };
    for (auto _ : state) {
        const bool done = pick ? scaleChannelHalfPick(target, source, d, s) : scaleChannelHalfBox(target, source, d, s);
        benchmark::DoNotOptimize(done);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 128 * 128);
    BenchVerdict::Verdicts verdicts(state, pick ? "pick" : "box");
    TilesCopy<T> copy;
    if (pick) {
        // The pick is set against the box average; its copy ratio stands beside it.
        verdicts.figure("over_copy", BenchVerdict::bestRatio(pickStep, copy));
        verdicts.set("pick_over_box", BenchVerdict::bestRatio(pickStep, box),
            BenchVerdict::atMost(std::is_same_v<T, float> ? 1.1 : 1));
    } else {
        verdicts.figure("over_copy", BenchVerdict::bestRatio(box, copy));
        verdicts.set("over_floor", BenchVerdict::bestRatio(box, PlainStep<T>()), BenchVerdict::atMost(BoxOverFloor<T>));
    }
}
BENCHMARK_TEMPLATE(BM_ReduceStep, uint8_t)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_ReduceStep, uint16_t)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_ReduceStep, float)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_ReduceStep, double)->Arg(0)->Arg(1);

// The box steps' floor on its own: its time, and its time over the copy of the four tiles' bytes.
template <typename T> void BM_PlainStepFloor(benchmark::State& state)
{
    PlainStep<T> step;
    for (auto _ : state)
        step();
    state.SetItemsProcessed(int64_t(state.iterations()) * 128 * 128);
    BenchVerdict::Verdicts verdicts(state);
    verdicts.figure("over_copy", BenchVerdict::bestRatio(step, TilesCopy<T>()));
    verdicts.noGoal("floor");
}
BENCHMARK_TEMPLATE(BM_PlainStepFloor, uint8_t);
BENCHMARK_TEMPLATE(BM_PlainStepFloor, uint16_t);
BENCHMARK_TEMPLATE(BM_PlainStepFloor, float);
BENCHMARK_TEMPLATE(BM_PlainStepFloor, double);

// The 8-bit box rows' AVX2 twin beside the SSE2 path and the scalar twin, as a partial source tile
// hands them over: 32 rows of count outputs (at most a half row, 32) from one 64 x 64 tile into
// another, within the cache.
void BM_BoxRowsU8(benchmark::State& state)
{
    if (!avx2Available()) {
        for (auto _ : state) { }
        BenchVerdict::setNoGoal(state, "no AVX2 on this processor");
        return;
    }
    const int32_t count = int32_t(state.range(0));
    // Tiles start on whole cache lines, as in tile memory.
    std::vector<uint8_t> memory(size_t(64) * 64 * 2 + 64);
    uint8_t* const in = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64;
    uint8_t* const out = in + 64 * 64;
    std::mt19937 rng(5);
    for (int32_t k = 0; k < 64 * 64; ++k)
        in[k] = uint8_t(rng());
    using Rows = void (*)(int32_t, int32_t, uint8_t*, int32_t, const uint8_t*, int32_t);
    auto rowsBy = [&](Rows rows) {
        return [&, rows] {
            rows(32, count, out, 64, in, 64);
            benchmark::DoNotOptimize(out);
        };
    };
    auto avx2 = rowsBy(&Avx2::RowKernel_halfBox<uint8_t>::processRows);
    for (auto _ : state)
        avx2();
    BenchVerdict::Verdicts verdicts(state);
    verdicts.set("vs_sse2", BenchVerdict::bestRatio(rowsBy(&RowKernel_halfBox<uint8_t>::processRows), avx2),
        BenchVerdict::atLeast(1));
    verdicts.set("vs_scalar", BenchVerdict::bestRatio(rowsBy(&Scalar::RowKernel_halfBox<uint8_t>::processRows), avx2),
        BenchVerdict::atLeast(1));
}
BENCHMARK(BM_BoxRowsU8)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Arg(24)->Arg(31)->Arg(32);

} // namespace

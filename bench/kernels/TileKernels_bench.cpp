// Every tile kernel member, SSE2 against its scalar twin (the loop a caller runs when SSE2 may
// not), on one in-cache 64 x 64 tile, side by side in one run: "sse2" with every plane aligned,
// as rectangles that start at a multiple of 16 columns are, "sse2_misaligned" with the
// destination one element off, "scalar" for the twin. The empty call gives the overhead to
// subtract. A separate sweep inverts planes far larger than the caches, next to memcpy of the
// same bytes as the bandwidth yardstick.
//
// Verdicts: "vs_scalar" on the SSE2 rows, the scalar twin's time over the row's on the same tiles,
// timed side by side (goal: at least 1 for every member, an SSE2 path never slower than its twin);
// "vs_memcpy" on the sweeps, their throughput as a fraction of memcpy's over the same bytes (goal:
// at least 0.8, the memory's pace).
//
// A member row takes microseconds a call, so its timed loop runs for MemberRowSeconds rather than
// the library's half second (--benchmark_min_time does not change it), and its verdict is timed
// once, in the call that is reported (see ReportedCall): the whole program, close to three thousand
// rows, then takes a few minutes instead of over half an hour, with the verdicts timed as before.
//
// Filter with --benchmark_filter, e.g. 'ipol3<u8' or '/scalar'.

#include "kernels/TileKernelIndex.h"
#include "kernels/TileKernelInvert.h"

#include "kernels/KernelBenchTiles.h"
#include "kernels/KernelScalars.h"
#include "kernels/ReportedCall.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

// Thousands of calls of an in-cache member: a steady time per call.
constexpr double MemberRowSeconds = 0.01;

enum class Path
{
    Sse2,
    Sse2Misaligned,
    Scalar
};

void runMember(benchmark::State& state, const TileKernelMemberInfo* m, Path path)
{
    MemberTiles tiles(*m);
    const void* pointers[4] = {};
    for (int32_t op = 0; op < m->operandCount; ++op)
        pointers[op] = tiles.operands[op].at(0);
    void* target = tiles.dst.at(path == Path::Sse2Misaligned ? 1 : 0);
    // A whole tile comes as one row of 4096, as the operations pass rectangles that span it.
    const KernelSize size{TileElements, 1};
    const uint32_t k = m->hasScalar ? typicalScalar(m->formats[0]) : 0;
    const TileKernelErasedEntry entry = path == Path::Scalar ? m->scalar : m->sse2;
    const ReportedCall call(MemberRowSeconds);
    for (auto _ : state) {
        entry(&size, k, target, pointers);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TileElements);
    if (path != Path::Scalar && call.mayBeReported()) {
        BenchVerdict::setVerdict(state, "vs_scalar",
            BenchVerdict::bestRatio(
                [&] { m->scalar(&size, k, tiles.dst.at(0), pointers); }, [&] { entry(&size, k, target, pointers); }),
            BenchVerdict::atLeast(1));
    }
}

// The same tile as 64 rectangles of 16 x 4, one call each: the cost of a call per small
// rectangle, as the operations make along the edges of a region.
void runMemberOnSmallRectangles(benchmark::State& state, const TileKernelMemberInfo* m, Path path)
{
    MemberTiles tiles(*m);
    const KernelSize size{16, 4};
    const uint32_t k = m->hasScalar ? typicalScalar(m->formats[0]) : 0;
    const TileKernelErasedEntry entry = path == Path::Scalar ? m->scalar : m->sse2;
    auto pass = [&](TileKernelErasedEntry call, int shift) {
        for (int row = 0; row < 64; row += 4) {
            for (int column = 0; column < 64; column += 16) {
                const int start = row * 64 + column;
                const void* pointers[4] = {};
                for (int32_t op = 0; op < m->operandCount; ++op)
                    pointers[op] = tiles.operands[op].at(start);
                call(&size, k, tiles.dst.at(start + shift), pointers);
            }
        }
    };
    const int shift = path == Path::Sse2Misaligned ? 1 : 0;
    const ReportedCall call(MemberRowSeconds);
    for (auto _ : state) {
        pass(entry, shift);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TileElements);
    if (path != Path::Scalar && call.mayBeReported()) {
        BenchVerdict::setVerdict(state, "vs_scalar",
            BenchVerdict::bestRatio([&] { pass(m->scalar, 0); }, [&] { pass(entry, shift); }),
            BenchVerdict::atLeast(1));
    }
}

void emptyEntry(const KernelSize*, uint32_t, void*, const void* const*) { }

void BM_EmptyCall(benchmark::State& state)
{
    TileKernelErasedEntry entry = &emptyEntry;
    benchmark::DoNotOptimize(entry);
    const KernelSize size{TileElements, 1};
    for (auto _ : state) {
        entry(&size, 0, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EmptyCall);

// Inverting planes far beyond the caches, tile by tile as the invert operation does: it should
// run at the memory's pace, which memcpy of the same bytes shows.
template <typename T> void BM_InvertSweep(benchmark::State& state)
{
    SweepPlane<T> src(0x35);
    SweepPlane<T> dst(0);
    const KernelSize size{TileElements, 1};
    BenchVerdict::IterationTimes times;
    for (auto _ : state) {
        BenchVerdict::IterationTimes::Lap lap(times);
        for (size_t t = 0; t < SweepTiles; ++t)
            TileKernel_invert<T, T>::apply(&size, dst.tile(t), src.tile(t));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * SweepTiles * TileElements * sizeof(T)));
    SweepVerdict(state, times, 2 * SweepTiles * TileElements * sizeof(T));
}
BENCHMARK_TEMPLATE(BM_InvertSweep, u8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_InvertSweep, u16)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_MemcpySweep)
    ->Arg(SweepTiles* TileElements)
    ->Arg(SweepTiles* TileElements * 2)
    ->Unit(benchmark::kMillisecond);

// One benchmark per member and path, registered from the index before main runs.
const bool registered = [] {
    for (const TileKernelFamilyInfo& f : tileKernelFamilies()) {
        // The over-compositing families' 729 members are timed by group in OverKernels_bench.
        if (f.members[0].floatScalar || std::string(f.family) == "over")
            continue;
        for (int32_t i = 0; i < f.count; ++i) {
            const TileKernelMemberInfo* m = &f.members[i];
            const std::string name = tileKernelMemberName(*m);
            // Small rectangles for the members whose formats are all alike.
            bool alike = true;
            for (int32_t j = 1; j < m->formatCount; ++j)
                alike = alike && m->formats[j] == m->formats[0];
            const std::pair<const char*, Path> paths[] = {
                {"sse2", Path::Sse2}, {"sse2_misaligned", Path::Sse2Misaligned}, {"scalar", Path::Scalar}};
            for (const auto& [suffix, path] : paths)
                benchmark::RegisterBenchmark((name + "/" + suffix).c_str(), runMember, m, path)->MinTime(MemberRowSeconds);
            if (alike) {
                for (const auto& [suffix, path] : paths) {
                    benchmark::RegisterBenchmark(
                        (name + "/" + suffix + "_16x4").c_str(), runMemberOnSmallRectangles, m, path)
                        ->MinTime(MemberRowSeconds);
                }
            }
        }
    }
    return true;
}();

} // namespace

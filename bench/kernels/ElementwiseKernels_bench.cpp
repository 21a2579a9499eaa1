// The element-wise tile kernel families (sum, saturated sum, union, maximum, minimum, copy,
// product, difference, clamped difference, scaled add, scaled union, scaling), SSE2 against the
// scalar twin in one run:
//
// - "<family>/<format>/sse2" and ".../scalar": every member of the family that computes in that
//   format, each on one in-cache 64 x 64 tile per iteration, so the two lines of a group compare
//   directly (items are elements);
// - "<member>/sweep": the simple members over planes far larger than the caches, tile by tile,
//   next to memcpy of the same bytes as the bandwidth yardstick (bytes count every plane read or
//   written, as memcpy's count its source and destination).
//
// Verdicts: "vs_scalar" on the SSE2 lines, the scalar group's time over the SSE2 group's, timed side
// by side (goal: at least 1, an SSE2 path never slower than its twin); "vs_memcpy" on the sweeps,
// their throughput as a fraction of memcpy's over the same bytes (goal: at least 0.8).
//
// A group row takes microseconds to a millisecond a call, so its timed loop runs for GroupRowSeconds
// rather than the library's half second (--benchmark_min_time does not change it), and its verdict
// is timed once, in the call that is reported (see ReportedCall).
//
// Filter with --benchmark_filter, e.g. '^add_k/' or 'sweep'.

#include "kernels/TileKernelAdd.h"
#include "kernels/TileKernelCopy.h"
#include "kernels/TileKernelIndex.h"
#include "kernels/TileKernelMax.h"
#include "kernels/TileKernelMin.h"

#include "kernels/KernelBenchTiles.h"
#include "kernels/KernelScalars.h"
#include "kernels/ReportedCall.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

// Dozens of passes over a group even where a pass takes a millisecond.
constexpr double GroupRowSeconds = 0.05;

// The format a member computes in, as its family decides it: the wider operand, float for the
// unions, the wider of factor and plane for the scaling.
int32_t computeFormatOf(const TileKernelMemberInfo& m)
{
    const std::string family = m.family;
    if (family == "union" || family == "union_k")
        return -3;
    int32_t widest = -1;
    const int32_t first = family == "scale_k" ? 0 : m.formatCount - m.operandCount;
    for (int32_t j = first; j < m.formatCount; ++j)
        if (family != "scale_k" || j != 1) // the scaling's destination does not count
            widest = std::min(widest, m.formats[j]);
    return widest;
}

const char* formatName(int32_t channelType)
{
    return channelType == -1 ? "u8" : channelType == -2 ? "u16" : "f32";
}

// One group: its members and, per member, the tiles it reads and writes.
struct MemberRun
{
    const TileKernelMemberInfo* member;
    MemberTiles tiles;
};

void runGroup(benchmark::State& state, std::vector<const TileKernelMemberInfo*> members, bool sse2)
{
    std::vector<MemberRun> runs;
    runs.reserve(members.size());
    for (const TileKernelMemberInfo* m : members)
        runs.push_back({m, MemberTiles(*m)});
    const KernelSize size{TileElements, 1};
    auto pass = [&](bool simd) {
        for (MemberRun& r : runs) {
            const void* pointers[2] = {};
            for (int32_t op = 0; op < r.member->operandCount; ++op)
                pointers[op] = r.tiles.operands[op].data();
            const uint32_t k = r.member->hasScalar ? typicalScalar(r.member->formats[0]) : 0;
            (simd ? r.member->sse2 : r.member->scalar)(&size, k, r.tiles.dst.data(), pointers);
        }
    };
    const ReportedCall call(GroupRowSeconds);
    for (auto _ : state) {
        pass(sse2);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TileElements * int64_t(runs.size()));
    if (sse2 && call.mayBeReported())
        BenchVerdict::setVerdict(state, "vs_scalar", BenchVerdict::bestRatio([&] { pass(false); }, [&] { pass(true); }),
            BenchVerdict::atLeast(1));
}

template <typename Member, typename D, typename A> void BM_CopySweep(benchmark::State& state)
{
    SweepPlane<A> src(0x35);
    SweepPlane<D> dst(0);
    const KernelSize size{TileElements, 1};
    BenchVerdict::IterationTimes times;
    for (auto _ : state) {
        BenchVerdict::IterationTimes::Lap lap(times);
        for (size_t t = 0; t < SweepTiles; ++t)
            Member::apply(&size, dst.tile(t), src.tile(t));
        benchmark::ClobberMemory();
    }
    const size_t moved = SweepTiles * TileElements * (sizeof(D) + sizeof(A));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(moved));
    SweepVerdict(state, times, moved);
}

template <typename Member, typename T> void BM_TwoOperandSweep(benchmark::State& state)
{
    SweepPlane<T> a(0x35);
    SweepPlane<T> b(0x53);
    SweepPlane<T> dst(0);
    const KernelSize size{TileElements, 1};
    BenchVerdict::IterationTimes times;
    for (auto _ : state) {
        BenchVerdict::IterationTimes::Lap lap(times);
        for (size_t t = 0; t < SweepTiles; ++t)
            Member::apply(&size, dst.tile(t), a.tile(t), b.tile(t));
        benchmark::ClobberMemory();
    }
    const size_t moved = SweepTiles * TileElements * 3 * sizeof(T);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(moved));
    SweepVerdict(state, times, moved);
}

BENCHMARK(BM_MemcpySweep)
    ->Name("memcpy/sweep")
    ->Arg(SweepTiles* TileElements)
    ->Arg(SweepTiles* TileElements * 2)
    ->Arg(SweepTiles* TileElements * 4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CopySweep, TileKernel_copy<u8, u8>, u8, u8)
    ->Name("TileKernel_copy<u8,u8>/sweep")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CopySweep, TileKernel_copy<u16, u16>, u16, u16)
    ->Name("TileKernel_copy<u16,u16>/sweep")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CopySweep, TileKernel_copy<f32, f32>, f32, f32)
    ->Name("TileKernel_copy<f32,f32>/sweep")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CopySweep, TileKernel_copy<u16, u8>, u16, u8)
    ->Name("TileKernel_copy<u16,u8>/sweep")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TwoOperandSweep, TileKernel_max<u8, u8, u8>, u8)
    ->Name("TileKernel_max<u8,u8,u8>/sweep")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TwoOperandSweep, TileKernel_min<u16, u16, u16>, u16)
    ->Name("TileKernel_min<u16,u16,u16>/sweep")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TwoOperandSweep, TileKernel_max<f32, f32, f32>, f32)
    ->Name("TileKernel_max<f32,f32,f32>/sweep")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TwoOperandSweep, TileKernel_add<u8, u8, u8>, u8)
    ->Name("TileKernel_add<u8,u8,u8>/sweep")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TwoOperandSweep, TileKernel_add<u16, u16, u16>, u16)
    ->Name("TileKernel_add<u16,u16,u16>/sweep")
    ->Unit(benchmark::kMillisecond);

// One SSE2 and one scalar benchmark per family and computation format, registered from the index
// before main runs.
const bool registered = [] {
    for (const char* name :
        {"add", "add_sat", "union", "max", "min", "copy", "mul", "sub", "sub_clamp", "add_k", "union_k", "scale_k"}) {
        for (const TileKernelFamilyInfo& f : tileKernelFamilies()) {
            if (std::string(f.family) != name)
                continue;
            for (int32_t format : {-1, -2, -3}) {
                std::vector<const TileKernelMemberInfo*> group;
                for (int32_t i = 0; i < f.count; ++i)
                    if (computeFormatOf(f.members[i]) == format)
                        group.push_back(&f.members[i]);
                if (group.empty())
                    continue;
                const std::string prefix = std::string(name) + "/" + formatName(format);
                benchmark::RegisterBenchmark((prefix + "/sse2").c_str(), runGroup, group, true)->MinTime(GroupRowSeconds);
                benchmark::RegisterBenchmark((prefix + "/scalar").c_str(), runGroup, group, false)
                    ->MinTime(GroupRowSeconds);
            }
        }
    }
    return true;
}();

} // namespace

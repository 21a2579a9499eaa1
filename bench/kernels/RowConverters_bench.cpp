// Row converters: the SSE2 path, aligned and misaligned, against the scalar twin, on a short
// 64-element row, one in-cache tile of 4096 elements and a 4M-element run (4 to 16 MiB of target,
// past a core's own cache, where conversions to a pointer aligned to its element take the streaming
// stores), and the copies also on a 32M-element run (32 to 128 MiB of target).
//
// Verdict: "vs_scalar" on the SSE2 rows, the scalar twin's time over the row's on the same elements,
// timed side by side. Goal: at least 1 everywhere (an SSE2 path never slower than its twin, on any
// host). The scalar twin is compiled as any other code, so GCC turns its loop into SSE2 code of its
// own where it can. Where that ran about as fast as the hand-written code or faster on repeated
// measurements (8-bit to float from 1024 elements and 16-bit to float from 64 where they do not
// stream, runs from 8-bit sources that would stream with less than sixteen times a core's cache of
// source and target, 8- to 16-bit widening off a 16-byte boundary from 2048 elements where it does
// not stream, 8- and 16-bit copies of at most 128 bytes, and copies longer than a core's cache;
// RowConverters.h gives the figures), the SSE2 path hands the run to the twin (see
// rowConvertTakesScalarTwin): such a row reads "served by the scalar twin" and states no verdict,
// since both sides run the same code. A core's cache is what the processor reports (its
// second-level cache: 2 MiB on the Xeon host, 1 MiB on the AMD EPYC host): the lengths follow it,
// and no host's figure decides alone. Here that serves the misaligned 8- to 16-bit widening on
// 4096 elements, the 8- and 16-bit copies of 64 elements, 8- to 16-bit widening on 4M elements,
// and every copy of 4M and 32M elements, and, on a processor without AVX2, 16-bit to float on 64
// and 4096 elements and 8-bit to float on 4096. Copies between equal formats otherwise go to the C
// library's copy and never stream, except where the target lies a few bytes past the source
// modulo 4 KiB (CopyPlain): the copy rows "near" put it 17 bytes past, a placement the heap gives
// the other rows' buffers now and then. On the AMD EPYC host, in one whole run the unaligned 8-bit
// copy of 4096 elements read 0.777 of the twin (255 ns where it took 73-78 in the others): the C
// library's copy takes 15 to 30 times as long there for such placements from 2 KiB on. With them
// copied in pieces, the "near" rows read 8-bit 5.64, 3.31, 5.25 and 3.31 of the twin, 16-bit 2.86,
// 2.08, 2.63 and 2.11, float 2.06, 2.29, 2.05 and 2.06 in four whole runs there (load about 1).
//
// Where the processor offers AVX2, widening from 8 and 16 bits to float runs eight lanes a vector
// where it does not stream (rows "avx2 aligned" and "avx2 unaligned"): the SSE2 form of 8-bit to
// float on 64 elements measured 0.85 to 1.23 of the twin in eight whole runs on the AMD EPYC host
// (three of sixteen readings below 1: the same instructions on both sides), the AVX2 form 1.23 to
// 1.65, and 1.2 to 2.5 from 128 to 65536 elements with 8- and 16-bit sources alike.
// Where the processor runs 256-bit vectors as two 128-bit halves (RowVectorsHalved), that widening
// runs four lanes a vector instead (rows "avx2 128-bit"). On an AMD EPYC family 23 model 1 (Zen 1)
// VM, pinned to one processor at load about 1 to 3, the eight-lane form missed there: 8-bit to float
// on 64 elements 0.90 to 0.91, on 4096 unaligned 0.99 to 1.0 (aligned 1.12 to 1.16), 16-bit to
// float on 64 elements 0.80 to 0.91 and on 4096 0.87 to 0.98; the float copy of 64 elements read
// 0.81 to 0.82 unaligned and 0.94 to 0.97 aligned, the aligned 16-bit copy of 4096 elements 0.99 to
// 1.02. There the four-lane form reads 1.27 to 1.37 (aligned) and 1.31 to 1.59 (unaligned) on 8-bit
// sources of 4096 elements and 1.41 to 1.52 on unaligned 16-bit ones; the twin serves the widenings
// of 64 elements, the aligned 16-bit one of 4096, the float copies of 64 elements and the aligned
// 16-bit and float copies of 4096 (see RowConverters.h); the 8-bit copies of 4096 elements and the
// unaligned ones of the other formats keep the C library's copy at 1.8 to 2.1.
//
// The copies of 32M elements used to stream and differed by host: on an 8-processor AMD EPYC
// virtual machine (load 1 to 2) the 8-bit copy measured 0.68 and the 16-bit copy 0.81 to 0.90 of
// the twin (0.80 to 1.13 again there at load 31 to 35, with the float copy, which the C library's
// copy streamed past its own 127 MiB, at 0.85 to 1.05), on the 8-processor Xeon virtual machine
// 1.15 to 1.38 (load 20). Past a core's cache the C library's copy and the twin both go at the
// memory's pace (on the AMD host the twin took 0.86 to 1.13 of the library's copy's time from 16 to
// 64 MiB, load 27 to 28): the twin takes them there, on every host. Within a core's cache the
// library's copy is 2.0 to 2.7 times as fast as the twin on 4096 elements of the AMD host.
//
// The 64-element rows take 5 to 20 ns a call and the 4M-element rows depend on the memory traffic of
// other processes: both swing with the load (at load 6 to 9, 16-bit to float on 64 elements
// measured 0.85 to 1.5, most runs 1.2 to 1.3; at load 29 to 33 on the AMD host 0.93 to 1.12, which
// now goes to the twin), hence the verdicts' long turns (VerdictSeconds). On the AMD host the
// streamed conversions to float of 4M elements (16 and 20 MiB of target) measured 0.86 to 1.1 at
// load 15 to 42 with this code and the code before alike, and 1.01 to 1.09 (one run of 16-bit
// sources 0.94) at load 11 to 16, where every other row met its goal; on the Xeon host streaming
// gained 1.04 to 2.8 there.
//
// A row takes nanoseconds to a few milliseconds a call, so its timed loop runs for RowSeconds rather
// than the library's half second (--benchmark_min_time does not change it), and its verdict is timed
// once, in the call that is reported (see ReportedCall).

#include "kernels/RowConverters.h"

#include "kernels/ReportedCall.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

// A dozen calls even on the 4M-element rows.
constexpr double RowSeconds = 0.05;
// A verdict's two sides take turns for a quarter second, so that the best of each is not a few
// turns' luck: within 0.05 s, the 8-bit to float widening of 4M elements read 0.92 in one whole
// run, where its loop ran 1.27 times as fast as the twin's and runs of its own read 2.0 to 2.8, and
// on 64 elements 0.80 to 1.24 in runs of its own beside 1.12 to 1.15 in most whole runs.
constexpr double VerdictSeconds = 0.25;

enum Path
{
    Sse2Aligned,
    Sse2Misaligned,
    ScalarPath,
    // Copies only: the target 17 bytes past the source modulo 4 KiB, both in one buffer.
    NearPlacement
};

template <typename T> std::vector<unsigned char> randomElements(int count)
{
    std::vector<unsigned char> bytes(count * sizeof(T) + 64);
    std::mt19937 rng(7);
    for (int i = 0; i < count; ++i) {
        T value;
        if constexpr (std::is_same_v<T, f32>)
            value = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        else
            value = T(rng());
        std::memcpy(bytes.data() + 16 + i * sizeof(T), &value, sizeof value);
    }
    return bytes;
}

unsigned char* aligned16(std::vector<unsigned char>& v)
{
    unsigned char* p = v.data();
    return p + ((16 - reinterpret_cast<uintptr_t>(p) % 16) % 16);
}

template <typename D, typename S> void BM_RowConvert(benchmark::State& state)
{
    const int count = int(state.range(0));
    const Path path = Path(state.range(1));
    const std::size_t farApart = (std::size_t(count + 16) * sizeof(S) + 4095) / 4096 * 4096;
    std::vector<unsigned char> sourceBytes = randomElements<S>(count + 16);
    if (path == NearPlacement)
        sourceBytes.resize(farApart + (count + 16) * sizeof(D) + 64);
    std::vector<unsigned char> targetBytes(path == NearPlacement ? 0 : (count + 16) * sizeof(D) + 64);
    const S* src = reinterpret_cast<const S*>(aligned16(sourceBytes));
    D* dst = path == NearPlacement
        ? reinterpret_cast<D*>(aligned16(sourceBytes) + farApart + 17)
        : reinterpret_cast<D*>(aligned16(targetBytes) + (path == Sse2Misaligned ? sizeof(D) : 0));
    const ReportedCall call(RowSeconds);
    for (auto _ : state) {
        int32_t done = path == ScalarPath ? Scalar::RowKernel_convert<D, S>::process(count, dst, src)
                                          : RowKernel_convert<D, S>::process(count, dst, src);
        benchmark::DoNotOptimize(done);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    const bool twinServes = path != ScalarPath && rowConvertTakesScalarTwin(count, dst, src);
    const bool avx2 = rowWidensToFloat<D, S> && RowWideningAvx2 && !rowConvertStreams(count, dst, src);
    const char* vectors = avx2 ? (RowVectorsHalved ? "avx2 128-bit" : "avx2") : "sse2";
    const std::string description = path == ScalarPath
        ? std::string("scalar")
        : std::string(vectors)
            + (path == Sse2Aligned ? " aligned" : path == Sse2Misaligned ? " unaligned" : " near");
    BenchVerdict::Verdicts verdicts(state, description);
    if (twinServes)
        verdicts.noGoal("served by the scalar twin");
    if (path != ScalarPath && !twinServes && call.mayBeReported()) {
        verdicts.set("vs_scalar",
            BenchVerdict::bestRatio([&] { Scalar::RowKernel_convert<D, S>::process(count, dst, src); },
                [&] { RowKernel_convert<D, S>::process(count, dst, src); }, VerdictSeconds),
            BenchVerdict::atLeast(1));
    }
}

void shapes(benchmark::internal::Benchmark* b)
{
    for (int count : {64, 4096, 1 << 22})
        for (int path : {Sse2Aligned, Sse2Misaligned, ScalarPath})
            b->Args({count, path});
    b->MinTime(RowSeconds);
}

// Copies also on a 32M-element run: 32 to 128 MiB of target, past the C library's own streaming
// length on some hosts, which the twin takes as it takes every copy past a core's cache.
void copyShapes(benchmark::internal::Benchmark* b)
{
    shapes(b);
    for (int path : {Sse2Aligned, Sse2Misaligned, ScalarPath})
        b->Args({1 << 25, path});
    b->Args({4096, NearPlacement});
}

} // namespace

BENCHMARK_TEMPLATE(BM_RowConvert, u8, u16)->Apply(shapes);
BENCHMARK_TEMPLATE(BM_RowConvert, u8, f32)->Apply(shapes);
BENCHMARK_TEMPLATE(BM_RowConvert, u16, u8)->Apply(shapes);
BENCHMARK_TEMPLATE(BM_RowConvert, u16, f32)->Apply(shapes);
BENCHMARK_TEMPLATE(BM_RowConvert, f32, u8)->Apply(shapes);
BENCHMARK_TEMPLATE(BM_RowConvert, f32, u16)->Apply(shapes);
BENCHMARK_TEMPLATE(BM_RowConvert, u8, u8)->Apply(copyShapes);
BENCHMARK_TEMPLATE(BM_RowConvert, u16, u16)->Apply(copyShapes);
BENCHMARK_TEMPLATE(BM_RowConvert, f32, f32)->Apply(copyShapes);

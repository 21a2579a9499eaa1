// The 3-byte interleave of one 64 x 64 tile of 8-bit planes into RGB rows: the scalar twin, the
// SSE2 twin row after row and the AVX2 twin's block call (where the processor has AVX2), planes and
// rows in the cache, the rows 192 bytes apart as in a buffer of the tile alone or 24 KiB apart as in
// an 8192-pixel-wide buffer (each row on a page of its own; the same few pages in every iteration,
// so that the row measures the kernel and not the memory).
//
// Verdict: "vs_scalar" on the SIMD rows, the scalar twin's time over the row's on the same tile,
// timed side by side. Goal: at least 1 (a SIMD path never slower than its twin).

#include "kernels/PixelInterleave.h"
#include "kernels/SimdSwitch.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

enum Path
{
    ScalarPath,
    Sse2Path,
    Avx2Path
};

constexpr int32_t Side = 64;

struct Tile
{
    std::vector<uint8_t> planes[3];
    std::vector<uint8_t> rows;
    int64_t pitch;

    explicit Tile(int64_t rowPitch)
        : pitch(rowPitch)
    {
        for (int32_t k = 0; k < 3; ++k) {
            planes[k].resize(Side * Side);
            for (size_t i = 0; i < planes[k].size(); ++i)
                planes[k][i] = uint8_t(i * 7 + size_t(k) * 61 + (i >> 6));
        }
        rows.assign(size_t(pitch * (Side - 1) + 3 * Side), 0);
    }

    void run(Path path)
    {
        const uint8_t* p0 = planes[0].data();
        const uint8_t* p1 = planes[1].data();
        const uint8_t* p2 = planes[2].data();
        if (path == Avx2Path) {
            InterleaveBytes3RowsAvx2(rows.data(), pitch, p0, p1, p2, Side, Side, Side);
            return;
        }
        for (int32_t y = 0; y < Side; ++y) {
            uint8_t* out = rows.data() + y * pitch;
            if (path == Sse2Path)
                InterleaveBytes3Sse2(out, p0 + y * Side, p1 + y * Side, p2 + y * Side, Side);
            else
                InterleaveBytes3Scalar(out, p0 + y * Side, p1 + y * Side, p2 + y * Side, Side);
        }
    }
};

void BM_InterleaveBytes3Tile(benchmark::State& state)
{
    const auto path = Path(state.range(0));
    Tile tile(state.range(1));
    if (path == Avx2Path && !avx2Available()) {
        for (auto _ : state) { }
        BenchVerdict::Verdicts(state, "avx2").noGoal("not on this processor");
        return;
    }
    for (auto _ : state) {
        tile.run(path);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Side * Side);
    const char* description = path == ScalarPath ? "scalar" : path == Sse2Path ? "sse2" : "avx2";
    BenchVerdict::Verdicts verdicts(state, description);
    if (path != ScalarPath) {
        verdicts.set("vs_scalar", BenchVerdict::bestRatio([&] { tile.run(ScalarPath); }, [&] { tile.run(path); }),
            BenchVerdict::atLeast(1));
    }
}

void shapes(benchmark::internal::Benchmark* b)
{
    for (int64_t pitch : {int64_t(3 * Side), int64_t(3 * 8192)})
        for (int path : {ScalarPath, Sse2Path, Avx2Path})
            b->Args({path, pitch});
}

} // namespace

BENCHMARK(BM_InterleaveBytes3Tile)->Apply(shapes);

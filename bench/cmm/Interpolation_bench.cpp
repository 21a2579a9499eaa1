// Curve evaluation and 3-D grid interpolation, timed over one million samples per iteration, with
// inputs drawn from the 8-bit range (expanded to 16 bits as x * 257) and from the full 16-bit range.
//
// Verdicts, each the row's time over its floor's, timed side by side: curve evaluation over
// CurveBlend ("over_blend"), at most 2.9; curve reversal over CurveSearch ("over_search"), at most
// 2.1; the grid rows over Grid3DWeighed ("over_weighed"): trilinear at most 1.4, tetrahedral at
// most 2; the whole LUT over LUTWeighed ("over_weighed"), at most 1.7 with 8-bit input and 2.6 with
// 16-bit input. Every row also shows "over_lookup", its time over a plain table lookup of the same
// input values (one load from a 4096-entry table per value), as a figure.
//
// Floor rows, without goals of their own, show what the rest cannot go below, and set the goals
// (figures over_lookup, Release, on a shared 8-processor VM, load average as given):
// - CurveBlend: two neighbouring entries found by a shift and blended, 2.5-3.6 (load 1 to 6). The
//   engine must also round the input's position onto the table (a multiply and a division), which
//   every result depends on, about as much work again: curve evaluation measures 4.7-6.8.
// - CurveSearch: a binary search of a precomputed table of the curve's 65536 values, nothing
//   evaluated on the way, 210-290 (load 1 to 6): any reversal that searches costs that much (a
//   reversal is a stateless call on a table, with nowhere to keep an inverse). The reversal itself
//   measures 340-450.
// - Grid3DCorners: the corners each routine weighs, loaded and added up, 4-8 for trilinear and
//   2.5-4 for tetrahedral (load 1 to 7): the loads alone do not explain the grid rows' cost.
// - Grid3DWeighed: the same corners weighed and rounded as the routines do, with fractions from
//   the input's low bits and one fixed tetrahedron, 9.5-14.8 for trilinear and 6.9-9.4 for
//   tetrahedral (load 6.5-7.8), 8.2-12.8 and 5.7-11.0 at load 1-1.5. A tetrahedral interpolation
//   that gives exact values must besides round each input's position onto the grid and order the
//   three fractions to find its tetrahedron, which the floor leaves out.
// - LUTWeighed: the whole LUT's floor, each input through CurveBlend, the curves' values through
//   Grid3DWeighed's tetrahedron, each output through CurveBlend, 9.9-14.3 (load 1-1.5).
//
// The grid and LUT goals were fixed over_lookup figures (trilinear 12, tetrahedral 16, LUT 30),
// which the rows miss or meet by the run as the load moves the lookup and the row apart: at load
// 1-2, trilinear 10.2-14.2 (its floor alone up to 12.8), tetrahedral on 33 points 9.8-16.4, the
// LUT with 16-bit input 24.4-34.7. Two other trilinear forms (the three inputs located side by
// side in SSE2 lanes; the nodes above found by adding a stride to those below) and a load-time
// SSE2 flag in place of the guarded one measured no faster. Against their floors, timed side by
// side, the rows are steady: trilinear 0.9-1.25, tetrahedral 1.16-1.64 (its floor skips the
// rounding and the ordering, as said), the LUT with 8-bit input 1.38-1.76 and with 16-bit input
// 1.9-2.7 (it rounds six curve positions and three grid positions that its floor finds by a shift;
// 8-bit input takes its grid cells from a table built with the LUT), all at load 0.8-1. Hence the
// goals for the grid rows: trilinear within 1.4 times its floor, tetrahedral within twice (as its
// over_lookup goal of 16 was set).
//
// Curve evaluation and reversal were judged over the lookup (at most 7 and 500) while their floors
// ran beside them unjudged, and the LUT within three times its floor with either input. Over their
// floors, eight runs on the shared 8-processor Xeon VM (Release, load 1.05 to 2.1, most below 1.5)
// measured: curve evaluation 2.40-2.65 (8-bit input 2.47-2.60, 16-bit 2.40-2.65, on 256 and on 4096
// entries alike), reversal 1.66-1.84, the LUT 1.39-1.53 with 8-bit input and 2.21-2.41 with 16-bit
// input; each goal is the highest run plus a few tenths.
//
// On the shared 8-processor AMD EPYC VM (family 26) the LUT missed both goals: 1.75-1.94 with
// 8-bit input and 2.54-3.04 with 16-bit input (load 1.5-4), the grid tetrahedral row 1.50-1.75.
// There a whole LUT's pixel is one long chain that the processor hardly overlaps with the next,
// so its wait showed: the positions' divisions by 0xFFFF are now an add and shifts, the fused
// step takes their 32-bit form without the jumps around the 64-bit one, its tetrahedron is
// chosen with masks instead of a table whose memory round trip each pixel waited for, and the
// 8-bit input's cells hold grid offsets. Five runs there since (Release, load 3.5-6): the LUT
// 1.415-1.70 (median 1.42) with 8-bit input and 2.16-2.35 (median 2.17) with 16-bit input,
// tetrahedral 1.29-1.50, trilinear 0.82-0.85, curve evaluation 1.98-2.03 (was 2.18-2.31).
//
// On the 8-processor AMD EPYC VM of family 23 model 1 (Zen 1), a whole run of all programs at load
// about 1 read the reversal over 4096 entries at 2.13, a miss, where the row alone read 1.84-1.87
// and over 256 entries 1.74 (what the whole run adds was not found). What set the 4096 entries
// above the 256 was the flat run at the start: every call counts the table's leading zeros and
// trailing full-scale entries before it searches, and the gamma 2.2 curve's first 20 of 4096
// entries round to 0 (2 of 256), twenty loads and tests a call. Those runs are now counted eight
// entries a step (TableRuns.h). Pinned to one processor, in turns with the code before, three runs
// each: 4096 entries 1.75-1.77 against 1.86-1.87, 256 entries 1.74-1.75 against 1.74 (load
// about 1).

#include "cmm/Interpolation.h"
#include "cmm/LUT.h"
#include "cmm/ToneCurve.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace Vemar::CMM;

namespace {

// Each iteration covers exactly one million samples, so the time column is the time per million.
constexpr int Samples = 1000000;

// The grid and LUT rows' goals: their time over their weighed floors', timed side by side.
constexpr double TrilinearOverWeighed = 1.4;
constexpr double TetrahedralOverWeighed = 2;
constexpr double LUTOverWeighed8 = 1.7;
constexpr double LUTOverWeighed16 = 2.6;
// Curve evaluation over its blend, reversal over its search, timed side by side.
constexpr double CurveEvalOverBlend = 2.9;
constexpr double CurveReverseOverSearch = 2.1;

// One million inputs; 8-bit inputs only take the 256 values x * 257.
const std::vector<uint16_t>& Inputs(bool eightBit)
{
    static const std::vector<uint16_t> eight = [] {
        std::vector<uint16_t> v(Samples * 3);
        std::mt19937 rng(1u);
        std::uniform_int_distribution<int> dist(0, 255);
        for (uint16_t& x : v)
            x = uint16_t(dist(rng) * 257);
        return v;
    }();
    static const std::vector<uint16_t> sixteen = [] {
        std::vector<uint16_t> v(Samples * 3);
        std::mt19937 rng(2u);
        std::uniform_int_distribution<int> dist(0, 65535);
        for (uint16_t& x : v)
            x = uint16_t(dist(rng));
        return v;
    }();
    return eightBit ? eight : sixteen;
}

// Seeded random 16-bit values, for grids.
void RandomWords(std::vector<uint16_t>& v, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(0, 65535);
    for (uint16_t& x : v)
        x = uint16_t(dist(rng));
}

// The floor: values inputs looked up in a table of 4096 entries.
class PlainLookup
{
public:
    explicit PlainLookup(size_t values)
        : table_(4096)
        , out_(values)
    {
        for (size_t i = 0; i < table_.size(); ++i)
            table_[i] = uint16_t(i * 16);
    }

    void operator()(const std::vector<uint16_t>& in)
    {
        for (size_t i = 0; i < out_.size(); ++i)
            out_[i] = table_[in[i] >> 4];
        benchmark::DoNotOptimize(out_.data());
        benchmark::ClobberMemory();
    }

private:
    std::vector<uint16_t> table_;
    std::vector<uint16_t> out_;
};

// Times pass, which covers the million samples, then shows its time over the lookup of values of in
// ("over_lookup", a figure on every row).
template <typename Pass>
void timeSamples(benchmark::State& state, BenchVerdict::Verdicts& verdicts, Pass pass, const std::vector<uint16_t>& in,
    size_t values)
{
    for (auto _ : state)
        pass();
    state.SetItemsProcessed(state.iterations() * Samples);
    PlainLookup lookup(values);
    verdicts.figure("over_lookup",
        BenchVerdict::bestRatio(
            pass, [&] { lookup(in); }, 0.3));
}

// The floor of curve evaluation: two neighbouring entries of a 4096-entry table (found by a shift,
// no rounding) blended by the input's low bits.
class CurveBlendPass
{
public:
    CurveBlendPass()
    {
        const float gamma = 2.2f;
        curve_.BuildParametric(4097, 1, &gamma);
    }

    void operator()(const std::vector<uint16_t>& in, std::vector<uint16_t>& out) const
    {
        const uint16_t* table = curve_.Data();
        for (int i = 0; i < Samples; ++i) {
            const uint32_t x = in[size_t(i)], k = x >> 4;
            out[size_t(i)] = uint16_t(Lerp16((x & 15u) << 12, table[k], table[k + 1]));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }

private:
    cToneCurve curve_;
};

// The floor of curve reversal: a binary search (std::lower_bound) for each value among the curve's
// values at all 65536 inputs, worked out beforehand, so that no step evaluates the curve.
class CurveSearchPass
{
public:
    explicit CurveSearchPass(const cToneCurve& curve)
        : values_(0x10000)
    {
        for (size_t x = 0; x < values_.size(); ++x)
            values_[x] = EvalCurve16(uint16_t(x), curve.Data(), curve.Domain());
    }

    void operator()(const std::vector<uint16_t>& in, std::vector<uint16_t>& out) const
    {
        for (int i = 0; i < Samples; ++i)
            out[size_t(i)]
                = uint16_t(std::lower_bound(values_.begin(), values_.end(), in[size_t(i)]) - values_.begin());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }

private:
    std::vector<uint16_t> values_;
};

void CurveEval(benchmark::State& state)
{
    const bool eightBit = state.range(0) == 8;
    const int entries = int(state.range(1));
    cToneCurve curve;
    const float gamma = 2.2f;
    curve.BuildParametric(entries, 1, &gamma);
    const std::vector<uint16_t>& in = Inputs(eightBit);
    std::vector<uint16_t> out(Samples);
    auto pass = [&] {
        const uint16_t* table = curve.Data();
        const int domain = curve.Domain();
        for (int i = 0; i < Samples; ++i)
            out[size_t(i)] = EvalCurve16(in[size_t(i)], table, domain);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    };
    BenchVerdict::Verdicts verdicts(state);
    timeSamples(state, verdicts, pass, in, Samples);
    const CurveBlendPass blend;
    std::vector<uint16_t> floorOut(Samples);
    verdicts.set("over_blend",
        BenchVerdict::bestRatio(
            pass, [&] { blend(in, floorOut); }, 0.3),
        BenchVerdict::atMost(CurveEvalOverBlend));
}

void CurveReverse(benchmark::State& state)
{
    cToneCurve curve;
    const float gamma = 2.2f;
    curve.BuildParametric(int(state.range(0)), 1, &gamma);
    const std::vector<uint16_t>& in = Inputs(false);
    std::vector<uint16_t> out(Samples);
    auto pass = [&] {
        for (int i = 0; i < Samples; ++i)
            out[size_t(i)] = ReverseCurve16(in[size_t(i)], curve.Data(), curve.Domain());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    };
    BenchVerdict::Verdicts verdicts(state);
    timeSamples(state, verdicts, pass, in, Samples);
    const CurveSearchPass search(curve);
    std::vector<uint16_t> floorOut(Samples);
    verdicts.set("over_search",
        BenchVerdict::bestRatio(
            pass, [&] { search(in, floorOut); }, 0.3),
        BenchVerdict::atMost(CurveReverseOverSearch));
}

// The floor rows of curve reversal, on their own.
void CurveSearch(benchmark::State& state)
{
    cToneCurve curve;
    const float gamma = 2.2f;
    curve.BuildParametric(int(state.range(0)), 1, &gamma);
    const CurveSearchPass search(curve);
    const std::vector<uint16_t>& in = Inputs(false);
    std::vector<uint16_t> out(Samples);
    BenchVerdict::Verdicts verdicts(state);
    timeSamples(
        state, verdicts, [&] { search(in, out); }, in, Samples);
    verdicts.noGoal("floor");
}

// A grid for the floor rows: one more node a side than points, so that the corners above the last
// cell stay inside, with the shift that finds a cell and the offsets of the corners each routine
// weighs (eight for trilinear, four along one fixed path for tetrahedral).
struct FloorGrid
{
    std::vector<uint16_t> nodes;
    int shift;
    size_t sy, sx;
    size_t corners[8];
    int count;

    FloorGrid(int points, bool tetrahedral)
        : nodes(size_t(points + 1) * (points + 1) * (points + 1) * 3)
        , shift(points == 17 ? 12 : 11)
        , sy(3 * size_t(points + 1))
        , sx(sy * size_t(points + 1))
        , count(tetrahedral ? 4 : 8)
    {
        RandomWords(nodes, 3u);
        const size_t sz = 3;
        const size_t trilinear[8] = {0, sz, sy, sy + sz, sx, sx + sz, sx + sy, sx + sy + sz};
        const size_t path[4] = {0, sx, sx + sy, sx + sy + sz};
        std::copy(tetrahedral ? path : trilinear, (tetrahedral ? path : trilinear) + count, corners);
    }

    const uint16_t* cell(const uint16_t* px) const
    {
        return nodes.data() + size_t(px[0] >> shift) * sx + size_t(px[1] >> shift) * sy + size_t(px[2] >> shift) * 3;
    }
};

// What any grid interpolation costs at least: each pixel's cell found by a shift (no rounding)
// and the corners the routine weighs loaded and added up, output by output, with no weights.
void Grid3DCorners(benchmark::State& state)
{
    const bool eightBit = state.range(0) == 8;
    const bool tetrahedral = state.range(2) != 0;
    const FloorGrid grid(int(state.range(1)), tetrahedral);
    const std::vector<uint16_t>& in = Inputs(eightBit);
    std::vector<uint16_t> out(size_t(Samples) * 3);
    auto pass = [&] {
        for (int i = 0; i < Samples; ++i) {
            const uint16_t* base = grid.cell(&in[size_t(i) * 3]);
            for (int o = 0; o < 3; ++o) {
                uint32_t sum = 0;
                for (int k = 0; k < grid.count; ++k)
                    sum += base[grid.corners[k] + size_t(o)];
                out[size_t(i) * 3 + size_t(o)] = uint16_t(sum);
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    };
    BenchVerdict::Verdicts verdicts(state, tetrahedral ? "tetrahedral corners" : "trilinear corners");
    timeSamples(state, verdicts, pass, in, size_t(Samples) * 3);
    verdicts.noGoal("floor");
}

// What any exact grid interpolation costs at least: the corners of Grid3DCorners weighed and
// rounded as the routines do, with fractions taken from the input's low bits (no rounding of the
// position) and, for tetrahedral, the one fixed path and its weights (no ordering of the
// fractions): trilinear blends seven times an output, tetrahedral weighs four corners an output
// and rounds their sum (RoundTetrahedral16).
inline void WeighCell(const FloorGrid& grid, bool tetrahedral, const uint16_t* px, uint16_t* result)
{
    const uint32_t mask = (1u << grid.shift) - 1, up = 16 - uint32_t(grid.shift);
    const uint16_t* base = grid.cell(px);
    const uint32_t fx = (px[0] & mask) << up, fy = (px[1] & mask) << up, fz = (px[2] & mask) << up;
    const size_t* c = grid.corners;
    if (tetrahedral) {
        const uint32_t w0 = 0xFFFFu - fx, w1 = fx - fy, w2 = fy - fz, w3 = fz;
        for (int o = 0; o < 3; ++o) {
            const uint16_t* b = base + o;
            result[o]
                = uint16_t(RoundTetrahedral16(w0 * b[c[0]] + w1 * b[c[1]] + w2 * b[c[2]] + w3 * b[c[3]], b[c[0]]));
        }
    } else {
        for (int o = 0; o < 3; ++o) {
            const uint16_t* b = base + o;
            const uint32_t e0 = Lerp16(fz, b[c[0]], b[c[1]]), e1 = Lerp16(fz, b[c[2]], b[c[3]]);
            const uint32_t e2 = Lerp16(fz, b[c[4]], b[c[5]]), e3 = Lerp16(fz, b[c[6]], b[c[7]]);
            result[o] = uint16_t(Lerp16(fx, Lerp16(fy, e0, e1), Lerp16(fy, e2, e3)));
        }
    }
}

void WeighCells(const FloorGrid& grid, bool tetrahedral, const std::vector<uint16_t>& in, std::vector<uint16_t>& out)
{
    for (int i = 0; i < Samples; ++i)
        WeighCell(grid, tetrahedral, &in[size_t(i) * 3], &out[size_t(i) * 3]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
}

void Grid3DWeighed(benchmark::State& state)
{
    const bool eightBit = state.range(0) == 8;
    const bool tetrahedral = state.range(2) != 0;
    const FloorGrid grid(int(state.range(1)), tetrahedral);
    const std::vector<uint16_t>& in = Inputs(eightBit);
    std::vector<uint16_t> out(size_t(Samples) * 3);
    BenchVerdict::Verdicts verdicts(state, tetrahedral ? "tetrahedral weighed" : "trilinear weighed");
    timeSamples(
        state, verdicts, [&] { WeighCells(grid, tetrahedral, in, out); }, in, size_t(Samples) * 3);
    verdicts.noGoal("floor");
}

void Grid3D(benchmark::State& state)
{
    const bool eightBit = state.range(0) == 8;
    const int points = int(state.range(1));
    const bool tetrahedral = state.range(2) != 0;
    sInterpolation p;
    p.Set(points, 3, 3, tetrahedral);
    std::vector<uint16_t> grid(size_t(points) * points * points * 3);
    RandomWords(grid, 3u);
    const InterpolationFn fn = SelectInterpolation(p);
    const std::vector<uint16_t>& in = Inputs(eightBit);
    std::vector<uint16_t> out(size_t(Samples) * 3);
    auto pass = [&] {
        for (int i = 0; i < Samples; ++i)
            fn(&in[size_t(i) * 3], &out[size_t(i) * 3], grid.data(), p);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    };
    BenchVerdict::Verdicts verdicts(state, tetrahedral ? "tetrahedral" : "trilinear");
    timeSamples(state, verdicts, pass, in, size_t(Samples) * 3);
    const FloorGrid floor(points, tetrahedral);
    std::vector<uint16_t> floorOut(size_t(Samples) * 3);
    const double ratio = BenchVerdict::bestRatio(
        pass, [&] { WeighCells(floor, tetrahedral, in, floorOut); }, 0.3);
    verdicts.set(
        "over_weighed", ratio, BenchVerdict::atMost(tetrahedral ? TetrahedralOverWeighed : TrilinearOverWeighed));
}

// The floor rows of curve evaluation, on their own.
void CurveBlend(benchmark::State& state)
{
    const bool eightBit = state.range(0) == 8;
    const CurveBlendPass blend;
    const std::vector<uint16_t>& in = Inputs(eightBit);
    std::vector<uint16_t> out(Samples);
    BenchVerdict::Verdicts verdicts(state);
    timeSamples(
        state, verdicts, [&] { blend(in, out); }, in, Samples);
    verdicts.noGoal("floor");
}

// What any whole LUT of LUTEval costs at least: each input through a curve as CurveBlend does, the
// curves' values through the tetrahedral grid as Grid3DWeighed weighs it, each output through a
// curve again.
class FloorLUT
{
public:
    FloorLUT()
        : grid_(17, true)
    {
        const float gamma = 1.8f;
        curve_.BuildParametric(4097, 1, &gamma);
    }

    void operator()(const std::vector<uint16_t>& in, std::vector<uint16_t>& out) const
    {
        for (int i = 0; i < Samples; ++i) {
            const uint16_t* px = &in[size_t(i) * 3];
            const uint16_t curved[3] = {blend(px[0]), blend(px[1]), blend(px[2])};
            uint16_t weighed[3];
            WeighCell(grid_, true, curved, weighed);
            uint16_t* result = &out[size_t(i) * 3];
            for (int o = 0; o < 3; ++o)
                result[o] = blend(weighed[o]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }

private:
    uint16_t blend(uint32_t x) const
    {
        const uint16_t* table = curve_.Data();
        const uint32_t k = x >> 4;
        return uint16_t(Lerp16((x & 15u) << 12, table[k], table[k + 1]));
    }

    cToneCurve curve_;
    FloorGrid grid_;
};

void LUTWeighed(benchmark::State& state)
{
    const bool eightBit = state.range(0) == 8;
    const FloorLUT floor;
    const std::vector<uint16_t>& in = Inputs(eightBit);
    std::vector<uint16_t> out(size_t(Samples) * 3);
    BenchVerdict::Verdicts verdicts(state, "curves, weighed, curves");
    timeSamples(
        state, verdicts, [&] { floor(in, out); }, in, size_t(Samples) * 3);
    verdicts.noGoal("floor");
}

// A profile-like LUT: input curves, a 17-point grid, output curves, through the full pipeline.
void LUTEval(benchmark::State& state)
{
    const bool eightBit = state.range(0) == 8;
    cLUT lut(17, 3, 3, true);
    std::vector<uint16_t> grid(lut.Grid().size());
    RandomWords(grid, 4u);
    std::copy(grid.begin(), grid.end(), lut.GridData());
    cToneCurve curves[3];
    const float gamma = 1.8f;
    for (cToneCurve& c : curves)
        c.BuildParametric(4096, 1, &gamma);
    lut.SetCurves(1, curves);
    lut.SetCurves(2, curves);
    const std::vector<uint16_t>& in = Inputs(eightBit);
    std::vector<uint16_t> out(size_t(Samples) * 3);
    auto pass = [&] {
        for (int i = 0; i < Samples; ++i)
            lut.Eval(&in[size_t(i) * 3], &out[size_t(i) * 3]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    };
    BenchVerdict::Verdicts verdicts(state);
    timeSamples(state, verdicts, pass, in, size_t(Samples) * 3);
    const FloorLUT floor;
    std::vector<uint16_t> floorOut(size_t(Samples) * 3);
    verdicts.set("over_weighed",
        BenchVerdict::bestRatio(
            pass, [&] { floor(in, floorOut); }, 0.3),
        BenchVerdict::atMost(eightBit ? LUTOverWeighed8 : LUTOverWeighed16));
}

// The grid rows' and their floors' cases: trilinear on 17 points, tetrahedral on 17 and 33.
void GridArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bits", "points", "tetra"});
    for (const int64_t tetra : {0, 1})
        for (const int64_t points : {17, 33})
            for (const int64_t bits : {8, 16})
                if (tetra || points == 17)
                    b->Args({bits, points, tetra});
}

} // namespace

BENCHMARK(CurveEval)->ArgNames({"bits", "entries"})->Args({8, 256})->Args({16, 256})->Args({8, 4096})->Args({16, 4096});
BENCHMARK(CurveBlend)->ArgNames({"bits"})->Arg(8)->Arg(16);
BENCHMARK(CurveReverse)->ArgNames({"entries"})->Arg(256)->Arg(4096);
BENCHMARK(CurveSearch)->ArgNames({"entries"})->Arg(256)->Arg(4096);
BENCHMARK(Grid3D)->Apply(GridArgs);
BENCHMARK(Grid3DCorners)->Apply(GridArgs);
BENCHMARK(Grid3DWeighed)->Apply(GridArgs);
BENCHMARK(LUTEval)->ArgNames({"bits"})->Arg(8)->Arg(16);
BENCHMARK(LUTWeighed)->ArgNames({"bits"})->Arg(8)->Arg(16);

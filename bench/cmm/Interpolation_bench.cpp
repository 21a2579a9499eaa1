// Curve evaluation and 3-D grid interpolation, timed over one million samples per iteration, with
// inputs drawn from the 8-bit range (expanded to 16 bits as x * 257) and from the full 16-bit range.
//
// Verdict: "over_lookup", the row's time over a plain table lookup of the same input values (one
// load from a 4096-entry table per value), the least any table evaluation costs, timed side by side.
// Goals: curve evaluation (two entries and a blend) at most 4, curve reversal (a search of the
// table) at most 50, trilinear grid interpolation (eight corners of three outputs) at most 12,
// tetrahedral (four corners) at most 8, the whole LUT (curves, grid, curves) at most 30.

#include "cmm/Interpolation.h"
#include "cmm/LUT.h"
#include "cmm/ToneCurve.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

using namespace Vemar::CMM;

namespace {

// Each iteration covers exactly one million samples, so the time column is the time per million.
constexpr int Samples = 1000000;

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

template <typename Pass>
void reportOverLookup(benchmark::State& state, Pass pass, const std::vector<uint16_t>& in, size_t values,
    BenchVerdict::Goal goal, const std::string& description = {})
{
    PlainLookup lookup(values);
    BenchVerdict::Verdicts(state, description)
        .set("over_lookup",
            BenchVerdict::bestRatio(
                pass, [&] { lookup(in); }, 0.3),
            goal);
}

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
    for (auto _ : state)
        pass();
    state.SetItemsProcessed(state.iterations() * Samples);
    reportOverLookup(state, pass, in, Samples, BenchVerdict::atMost(4));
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
    for (auto _ : state)
        pass();
    state.SetItemsProcessed(state.iterations() * Samples);
    reportOverLookup(state, pass, in, Samples, BenchVerdict::atMost(50));
}

void Grid3D(benchmark::State& state)
{
    const bool eightBit = state.range(0) == 8;
    const int points = int(state.range(1));
    const bool tetrahedral = state.range(2) != 0;
    sInterpolation p;
    p.Set(points, 3, 3, tetrahedral);
    std::vector<uint16_t> grid(size_t(points) * points * points * 3);
    std::mt19937 rng(3u);
    std::uniform_int_distribution<int> dist(0, 65535);
    for (uint16_t& v : grid)
        v = uint16_t(dist(rng));
    const InterpolationFn fn = SelectInterpolation(p);
    const std::vector<uint16_t>& in = Inputs(eightBit);
    std::vector<uint16_t> out(size_t(Samples) * 3);
    auto pass = [&] {
        for (int i = 0; i < Samples; ++i)
            fn(&in[size_t(i) * 3], &out[size_t(i) * 3], grid.data(), p);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    };
    for (auto _ : state)
        pass();
    state.SetItemsProcessed(state.iterations() * Samples);
    reportOverLookup(state, pass, in, size_t(Samples) * 3, BenchVerdict::atMost(tetrahedral ? 8 : 12),
        tetrahedral ? "tetrahedral" : "trilinear");
}

// A profile-like LUT: input curves, a 17-point grid, output curves, through the full pipeline.
void LUTEval(benchmark::State& state)
{
    const bool eightBit = state.range(0) == 8;
    cLUT lut(17, 3, 3, true);
    std::mt19937 rng(4u);
    std::uniform_int_distribution<int> dist(0, 65535);
    for (size_t i = 0; i < lut.Grid().size(); ++i)
        lut.GridData()[i] = uint16_t(dist(rng));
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
    for (auto _ : state)
        pass();
    state.SetItemsProcessed(state.iterations() * Samples);
    reportOverLookup(state, pass, in, size_t(Samples) * 3, BenchVerdict::atMost(30));
}

} // namespace

BENCHMARK(CurveEval)->ArgNames({"bits", "entries"})->Args({8, 256})->Args({16, 256})->Args({8, 4096})->Args({16, 4096});
BENCHMARK(CurveReverse)->ArgNames({"entries"})->Arg(256)->Arg(4096);
BENCHMARK(Grid3D)
    ->ArgNames({"bits", "points", "tetra"})
    ->Args({8, 17, 0})
    ->Args({16, 17, 0})
    ->Args({8, 17, 1})
    ->Args({16, 17, 1})
    ->Args({8, 33, 1})
    ->Args({16, 33, 1});
BENCHMARK(LUTEval)->ArgNames({"bits"})->Arg(8)->Arg(16);

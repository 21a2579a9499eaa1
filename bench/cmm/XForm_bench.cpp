// The colour engine's hot paths: precalculated 8-bit transforms over a 12-megapixel image, single
// threaded, in megapixels per second (the "Mpx/s" counter), as the colour bridge and every filter
// run use them: Argyll's sRGB to our CMYK profile, CMYK to sRGB and RGB to RGB, plus the cost of
// building a transform. Each run gives exactly the bytes of the 16-bit evaluation.
//
// Verdict: "over_walk", each 8-bit row's time over the grid walk's (GridWalk) on the same pixels
// and the same grid, the two taking turns for WalkVerdictSeconds: the median of the turns' ratios,
// each batch of the row's over the walk's batch right after it. The walk: each pixel's cell found
// from its bytes, the corners of one fixed path through it loaded (four 64-bit nodes, eight with
// four inputs) and added up, one byte an output stored, with no weights, no ordering of the
// fractions and no rounding, the least any 8-bit grid transform costs. Its pace shows as
// "walk_Mpx/s". Goals, row by row: sRGB to CMYK at most 1.8 (with building the transform 2.1, in
// the cache 1.8), CMYK to sRGB (four inputs: two slices weighed, then blended) 2.8 (in the cache
// 3.0), sRGB to a wide RGB 2.3 (in the cache 2.8). The "InCache" rows convert a row of 4096 pixels
// that stays in the cache: the arithmetic alone.
//
// The goals were at most 2.5 for every row with three inputs and 3.5 with four, which let a
// regression of half the row's time pass. Set at today's quiet figure plus the noise between runs,
// from twelve runs on the shared 8-processor Xeon VM (Release, load 1.06 to 1.46), the last four
// with the sides taking turns for two seconds rather than 0.6 (within 0.6 s a side's slow spell
// could cover its every turn: CMYK to sRGB measured 2.10-2.60 and once 3.05 then, 2.09-2.14 after):
// sRGB to CMYK 1.53-1.62 (one run 2.06 with the short turns), with the build 1.70-1.90, in the
// cache 1.42-1.59; CMYK to sRGB 2.09-2.60, in the cache 2.32-2.95 (one run 3.60 with the short
// turns; 2.51-2.73 with the long); sRGB to a wide RGB 1.85-2.23 (one run 2.72 with the short turns),
// in the cache 2.22-2.60. CMYK to sRGB's goal had been 2.4 from those runs, and a whole run of the
// benchmarks hours later read 2.41 and four runs of the row 2.30-2.55 (in the cache 2.52-2.56, load
// about 1), so it is 2.8.
//
// On the 8-processor AMD EPYC VM the host has spells in which every computing row runs slower
// (the transforms at 190-260 Mpx/s instead of 370, memcpy at its usual pace), and a verdict whose
// two sides catch different spells reads high: in nine whole runs of all programs (load 0.5 to
// 1.5), sRGB to CMYK with the build read 1.41-1.71 and once 2.16 (the build and transform at 194
// Mpx/s throughout, the walk catching a batch at 431 Mpx/s), CMYK to sRGB in the cache 2.55-2.66
// and once 3.19, sRGB to a wide RGB 1.87-2.15 and once 2.31 (a whole run a day earlier read 3.22
// the same way). Those three goals, 2.1, 3.0 and 2.3, were then set at the highest of the nine
// plus a few hundredths: 2.3, 3.3 and 2.5. The verdict was each side's fastest batch over the
// other's, which could come from different moments; it is now the median of the turns' ratios,
// each of which a spell longer than a turn (a tenth of a second at most) slows on both sides
// alike, and the goals are 2.1, 3.0 and 2.3 again. Seventeen runs of the program on the same VM
// at load 24 to 38 (seven other builds beside it; two pinned to one processor) read: sRGB to CMYK
// with the build 1.50-1.83, CMYK to sRGB in the cache 2.13-2.57, sRGB to a wide RGB 1.87-2.25 and
// 2.31 and 2.43 in two; in the first twelve, each side's fastest batch over the other's read
// 1.36-1.85, 2.37-2.87 and 1.38-2.78 (four runs above 2.3). In twelve of them sRGB to CMYK read
// 1.22-1.43, CMYK to sRGB 2.02-2.57 and once 2.81 (the fastest batches, in seven, 2.44-2.80), in
// the cache 1.15-1.38 and 1.89-2.20.
//
// The goal was 300 Mpx/s for sRGB to CMYK on one thread (met at 347 on an AMD EPYC host). On the
// shared 8-processor Xeon VM it is set against, the walk alone runs at 300-580 Mpx/s with three
// inputs and 220-300 with four (Release, load average 3-7), so 300 Mpx/s would leave the
// weighing of sixteen products, the order of three fractions and the exact rounding a third of
// the walk's time; a ratio to the walk holds whether the host's walk is slow or fast. Figures
// there (load 3.2-4.8, the same program built over the engine before and after its AVX2 path took
// one table entry per input, corners loaded by broadcast, sums kept in 16-bit halves and cells
// located a block ahead; over_walk as six runs give it, times their best): sRGB to CMYK 1.83-1.96 ->
// 1.58-1.64 (55.6 -> 47.7 ms, 216 -> 252 Mpx/s), with the build 1.87-2.17 -> 1.81-1.91, in the cache
// 1.53-1.78 -> 1.35-1.55; CMYK to sRGB 2.63-2.88 -> 2.40-2.44 (one run 3.2), in the cache 2.66-2.89
// -> 2.35-2.65; sRGB to a wide RGB 2.37-2.44 -> 2.09-2.11 (one run 3.3), in the cache 2.54-3.00 ->
// 2.12-2.28.
//
// On an AMD EPYC family 23 model 1 (Zen 1) VM, whose vector units are 128 bits wide (a 256-bit
// instruction runs as two halves, a 256-bit broadcast from memory, blend or spill costs two
// operations or more), the AVX2 form missed (pinned to one processor, load 2 to 6, seven runs):
// sRGB to CMYK 1.91-1.99, with the build 2.12-2.13, in the cache 1.90-2.03; CMYK to sRGB
// 2.81-2.92, in the cache 2.81-2.88; sRGB to a wide RGB 2.42-2.50, in the cache 2.43-2.58; the walk
// at 235-310 Mpx/s with three inputs, 160-185 with four. The SSE2 form did no better there (two
// runs: 1.99-2.03, 3.40-3.58, 2.59-2.64; in the cache 1.94-1.96, 3.36, 2.60-2.61). The AVX2 form's
// arrangement for such processors (CPUID's maker, family and model say which), each corner's
// nodes loaded two pixels to a 128-bit half, the weights worked out from the fractions when the
// block is evaluated rather than kept on the stack from its location, the bytes stored four
// pixels a half, reads in seven runs at load 2.5 to 9 (the row with the build in four): sRGB to
// CMYK 1.66-1.71, with the build 1.83-1.91 and once 2.04, in the cache 1.63-1.71; CMYK to sRGB
// 2.56-2.74, in the cache 2.59-2.63; sRGB to a wide RGB 2.09-2.21 and once 2.31, in the cache
// 2.09-2.13; and in three at load 11 to 15 (a whole test run beside them) 1.72-1.82, 1.77-1.87,
// 1.63-1.68; 2.61-2.86, 2.60-2.74; 2.08-2.16, 2.10-2.12. The transforms there run at 95-150
// Mpx/s with three inputs, 50-67 with four. Other processors keep the arrangement above.
//
// Peer: Argyll's cctiff on the same conversion (whole process, user time, uncompressed TIFF in and
// out), when its program is found: VEMAR_CCTIFF names it, else /usr/bin/cctiff. Its row prints
// Mpx/s, to set beside ours (no verdict: the goal is ours).
//
// At 16 bits: cctiff on the same picture in 16-bit samples, each run followed by our 16-bit
// transform built and run on the same pixels. Goal: our processor time at most cctiff's user time
// (engine_over_cctiff <= 1). The picture is made before any timing, cctiff is spawned rather than
// started from a fork of this program, and our target is touched before the first run: the row
// used to bill our time with the picture's making (0.45-0.81 s in a row's one timed iteration) and
// with the copy-on-write faults a fork leaves on every page of this process (23,640 faults: 0.93-1.30
// s instead of 0.16-0.18 s), and printed "missed" at load (1.06 on an AMD EPYC host). Now, twelve
// runs on the shared 8-processor Xeon VM (load 1.06 to 1.46): 0.52-0.66, our 16-bit transform with
// its build 0.12-0.14 s against cctiff's 0.19-0.25 s (with Argyll 2.3.1 from Debian's argyll).
//
#include "cmm/BuiltinProfiles.h"
#include "cmm/ColorMath.h"
#include "cmm/Interpolation.h"
#include "cmm/LUT.h"
#include "cmm/Processing.h"
#include "cmm/Profile.h"
#include "cmm/WhitePoint.h"
#include "cmm/XForm.h"

#include "BenchVerdict.h"

#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include "platform/ChildProcess.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Vemar::CMM;

constexpr int Width = 4000;
constexpr int Height = 3000;
constexpr int64_t Pixels = int64_t(Width) * Height;

std::string SourceDir()
{
    return VEMAR_SOURCE_DIR;
}

std::string SRGBPath()
{
    return SourceDir() + "/tests/data/icc/argyll-sRGB.icm";
}

// The goals against the grid walk, row by row (see the header).
constexpr double SRGBToCMYKOverWalk = 1.8;
constexpr double SRGBToCMYKWithBuildOverWalk = 2.1;
constexpr double SRGBToCMYKInCacheOverWalk = 1.8;
constexpr double CMYKToSRGBOverWalk = 2.8;
constexpr double CMYKToSRGBInCacheOverWalk = 3.0;
constexpr double SRGBToWideRGBOverWalk = 2.3;
constexpr double SRGBToWideRGBInCacheOverWalk = 2.8;

void SetMpxPerSecond(benchmark::State& state, int64_t pixels)
{
    state.counters["Mpx/s"]
        = benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

cProfile::ptr_t CMYK()
{
    static cProfile::ptr_t p = [] {
        cProfile::ptr_t q(new cProfile);
        return q->Open(QString::fromStdString(SourceDir() + "/resources/cmyk.icc")) ? q : cProfile::ptr_t();
    }();
    return p;
}

// Argyll's reference sRGB, as cctiff gets it.
cProfile::ptr_t SRGB()
{
    static cProfile::ptr_t p = [] {
        cProfile::ptr_t q(new cProfile);
        return q->Open(QString::fromStdString(SRGBPath())) ? q : cProfile::ptr_t();
    }();
    return p;
}

// An RGB working space unlike sRGB: Adobe RGB (1998) primaries, D65, gamma 2.2.
cProfile::ptr_t WideRGB()
{
    static cProfile::ptr_t p = [] {
        sCIExyY white;
        WhitePointFromTemp(6504, white);
        const sCIExyY primaries[3] = {{0.64f, 0.33f, 1.0f}, {0.21f, 0.71f, 1.0f}, {0.15f, 0.06f, 1.0f}};
        cToneCurve curves[3];
        const float gamma = 2.19921875f;
        curves[0].BuildParametric(1024, 1, &gamma);
        curves[1] = curves[2] = curves[0];
        return MakeRGBProfile(&white, primaries, curves);
    }();
    return p;
}

// A photograph-like test image: smooth gradients with a little deterministic noise.
const std::vector<uint8_t>& Image(int channels)
{
    static std::vector<uint8_t> images[5];
    std::vector<uint8_t>& img = images[channels];
    if (img.empty()) {
        img.resize(size_t(Pixels) * size_t(channels));
        uint32_t s = 14;
        size_t i = 0;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                for (int c = 0; c < channels; ++c) {
                    s = s * 1664525u + 1013904223u;
                    const int base = (c % 3 == 0 ? x * 255 / Width : (c % 3 == 1 ? y * 255 / Height : (x + y) * 255 / (Width + Height)));
                    img[i++] = uint8_t(std::clamp(base + int(s >> 29) - 4, 0, 255));
                }
    }
    return img;
}

// The same picture in 16-bit samples: the gradients at 16-bit resolution, noise of the same size.
const std::vector<uint16_t>& Image16()
{
    static const std::vector<uint16_t> img = [] {
        std::vector<uint16_t> v(size_t(Pixels) * 3);
        uint32_t s = 14;
        size_t i = 0;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                for (int c = 0; c < 3; ++c) {
                    s = s * 1664525u + 1013904223u;
                    const int base = c == 0
                        ? int(int64_t(x) * 65535 / Width)
                        : (c == 1 ? int(int64_t(y) * 65535 / Height) : int(int64_t(x + y) * 65535 / (Width + Height)));
                    v[i++] = uint16_t(std::clamp(base + (int(s >> 22) - 512) * 2, 0, 65535));
                }
        return v;
    }();
    return img;
}

// What any 8-bit grid transform costs at least, on the transform's own grid: each pixel's cell
// found from its bytes (one table load an input), the four corners of one fixed path through it
// loaded as 64-bit nodes (all outputs of a node in one load; with four inputs, in both slices) and
// added up, and one byte an output stored. No weights, no ordering of the fractions, no rounding:
// the grid walk alone.
class GridWalk
{
public:
    explicit GridWalk(const cXForm& x)
    {
        const cLUT& lut = x.PrecalculatedLUT();
        inputs_ = lut.Inputs();
        outputs_ = lut.Outputs();
        const int points = lut.GridPoints();
        uint32_t strides[4] = {};
        uint32_t stride = 1;
        for (int i = inputs_ - 1; i >= 0; --i) {
            strides[i] = stride;
            stride *= uint32_t(points);
        }
        const int a = inputs_ - 3;
        path_[0] = 0;
        path_[1] = strides[a];
        path_[2] = strides[a] + strides[a + 1];
        path_[3] = strides[a] + strides[a + 1] + strides[a + 2];
        for (int i = 0; i < inputs_; ++i)
            for (int v = 0; v < 256; ++v) {
                int32_t below = 0, fraction = 0;
                LocateOnAxis(uint16_t(v * 257), points - 1, below, fraction);
                offset_[i][v] = uint32_t(below) * strides[i];
                if (i == 0)
                    slice_[v] = below < points - 1 ? strides[0] : 0;
            }
        const std::vector<uint16_t>& grid = lut.Grid();
        const size_t nodes = grid.size() / size_t(outputs_);
        nodes_.assign(nodes + path_[3] + 1, 0);
        for (size_t n = 0; n < nodes; ++n)
            for (int o = 0; o < outputs_; ++o)
                nodes_[n] |= uint64_t(grid[n * size_t(outputs_) + size_t(o)]) << (16 * o);
    }

    void run(const uint8_t* in, uint8_t* out, int count) const
    {
        if (inputs_ == 3 && outputs_ == 4)
            walk<3, 4>(in, out, count);
        else if (inputs_ == 4 && outputs_ == 3)
            walk<4, 3>(in, out, count);
        else if (inputs_ == 3 && outputs_ == 3)
            walk<3, 3>(in, out, count);
    }

private:
    template <int NI, int NO> void walk(const uint8_t* in, uint8_t* out, int count) const
    {
        const uint64_t* nodes = nodes_.data();
        for (int p = 0; p < count; ++p, in += NI, out += NO) {
            uint32_t base = 0;
            for (int i = 0; i < NI; ++i)
                base += offset_[i][in[i]];
            const uint64_t* n = nodes + base;
            uint64_t sum = n[0] + n[path_[1]] + n[path_[2]] + n[path_[3]];
            if (NI == 4) {
                const uint64_t* u = n + slice_[in[0]];
                sum += u[0] + u[path_[1]] + u[path_[2]] + u[path_[3]];
            }
            for (int o = 0; o < NO; ++o)
                out[o] = uint8_t(sum >> (16 * o + 8));
        }
    }

    int inputs_ = 0, outputs_ = 0;
    uint32_t offset_[4][256] = {};
    uint32_t slice_[256] = {};
    uint32_t path_[4] = {};
    std::vector<uint64_t> nodes_;
};

// The row's verdict against the grid walk on the same pixels: "over_walk", the median over turns
// of the time of mine (one call converting count pixels) over the walk's, their batches
// alternating (BenchVerdict::turnTimes) for WalkVerdictSeconds, and the walk's own pace at its
// best, "walk_Mpx/s". Either side's pace swings by a fifth to a third over a second or so on a
// shared machine (the walk's on four inputs 270-400 Mpx/s within one quiet hour), so the sides
// take turns for long enough to give the median ten turns or more (hundreds in the cache).
constexpr double WalkVerdictSeconds = 2.0;

template <typename Mine>
void SetWalkVerdict(
    benchmark::State& state, const cXForm& x, Mine mine, const uint8_t* src, uint8_t* dst, int count, double goal)
{
    const GridWalk grid(x);
    auto walk = [&] {
        grid.run(src, dst, count);
        benchmark::DoNotOptimize(dst);
    };
    const BenchVerdict::TurnTimes times = BenchVerdict::turnTimes(mine, walk, WalkVerdictSeconds, 1000);
    state.counters["walk_Mpx/s"] = double(count) / times.floorBest / 1e6;
    BenchVerdict::setVerdict(state, "over_walk", times.ratio, BenchVerdict::atMost(goal));
}

// A row of 4096 pixels from all over the image (so that the whole grid is visited), which stays
// in the cache: the arithmetic alone.
constexpr int CachedPixels = 4096;

const std::vector<uint8_t>& CachedImage(int channels)
{
    static std::vector<uint8_t> rows[5];
    std::vector<uint8_t>& row = rows[channels];
    if (row.empty()) {
        const std::vector<uint8_t>& image = Image(channels);
        const size_t n = size_t(channels);
        row.resize(size_t(CachedPixels) * n);
        for (size_t i = 0; i < size_t(CachedPixels); ++i)
            std::memcpy(&row[i * n], &image[(i * 2929u % size_t(Pixels)) * n], n);
    }
    return row;
}

// The test image (or, inCache, its cached row) converted once an iteration; then the row's pace
// and its verdict against the walk.
void Convert(benchmark::State& state, double goal, const cProfile::ptr_t& in, cColorFormat inFmt, int inChannels,
    const cProfile::ptr_t& out, cColorFormat outFmt, int outChannels, bool inCache = false)
{
    if (!in || !out) {
        state.SkipWithError("profile missing");
        return;
    }
    const cXForm x(in.get(), inFmt, out.get(), outFmt, IntentRelativeColorimetric, 0);
    if (!x.IsValid()) {
        state.SkipWithError("transform not valid");
        return;
    }
    cInternalProcessing p(&x);
    const uint8_t* src = (inCache ? CachedImage(inChannels) : Image(inChannels)).data();
    const int count = inCache ? CachedPixels : int(Pixels);
    std::vector<uint8_t> dst(size_t(count) * size_t(outChannels));
    const auto convert = [&] {
        p.Process(src, dst.data(), count);
        benchmark::DoNotOptimize(dst.data());
    };
    for (auto _ : state) {
        convert();
        benchmark::ClobberMemory();
    }
    SetMpxPerSecond(state, count);
    SetWalkVerdict(state, x, convert, src, dst.data(), count, goal);
}

void BM_SRGBToCMYK8(benchmark::State& state)
{
    Convert(state, SRGBToCMYKOverWalk, SRGB(), ColorFormat::Make(ColorSpace::RGB, 3, 1), 3, CMYK(),
        ColorFormat::Make(ColorSpace::CMYK, 4, 1), 4);
}
BENCHMARK(BM_SRGBToCMYK8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The row to set against the anchor: cctiff's user time covers building its transform too, so
// here each iteration builds the transform and converts the image (compare the CPU column).
void BM_SRGBToCMYK8WithBuild(benchmark::State& state)
{
    if (!CMYK() || !SRGB()) {
        state.SkipWithError("profile missing");
        return;
    }
    const std::vector<uint8_t>& src = Image(3);
    std::vector<uint8_t> dst(size_t(Pixels) * 4);
    const auto buildAndConvert = [&] {
        const cXForm x(SRGB().get(), ColorFormat::Make(ColorSpace::RGB, 3, 1), CMYK().get(),
            ColorFormat::Make(ColorSpace::CMYK, 4, 1), IntentRelativeColorimetric, 0);
        cInternalProcessing p(&x);
        p.Process(src.data(), dst.data(), int(Pixels));
        benchmark::DoNotOptimize(dst.data());
    };
    for (auto _ : state) {
        buildAndConvert();
        benchmark::ClobberMemory();
    }
    SetMpxPerSecond(state, Pixels);
    const cXForm x(SRGB().get(), ColorFormat::Make(ColorSpace::RGB, 3, 1), CMYK().get(),
        ColorFormat::Make(ColorSpace::CMYK, 4, 1), IntentRelativeColorimetric, 0);
    SetWalkVerdict(state, x, buildAndConvert, src.data(), dst.data(), int(Pixels), SRGBToCMYKWithBuildOverWalk);
}
BENCHMARK(BM_SRGBToCMYK8WithBuild)->Unit(benchmark::kMillisecond);

void BM_CMYKToSRGB8(benchmark::State& state)
{
    Convert(state, CMYKToSRGBOverWalk, CMYK(), ColorFormat::Make(ColorSpace::CMYK, 4, 1), 4, SRGB(),
        ColorFormat::Make(ColorSpace::RGB, 3, 1), 3);
}
BENCHMARK(BM_CMYKToSRGB8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SRGBToWideRGB8(benchmark::State& state)
{
    Convert(state, SRGBToWideRGBOverWalk, SRGB(), ColorFormat::Make(ColorSpace::RGB, 3, 1), 3, WideRGB(),
        ColorFormat::Make(ColorSpace::RGB, 3, 1), 3);
}
BENCHMARK(BM_SRGBToWideRGB8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildSRGBToCMYK(benchmark::State& state)
{
    for (auto _ : state) {
        const cXForm x(SRGB().get(), ColorFormat::Make(ColorSpace::RGB, 3, 1), CMYK().get(),
            ColorFormat::Make(ColorSpace::CMYK, 4, 1), IntentRelativeColorimetric, 0);
        benchmark::DoNotOptimize(x.IsValid());
    }
}
BENCHMARK(BM_BuildSRGBToCMYK)->Unit(benchmark::kMillisecond);

// --- the anchor: Argyll's cctiff on the same image and profile pair ---

void Put16(std::FILE* f, uint16_t v)
{
    std::fwrite(&v, 2, 1, f);
}
void Put32(std::FILE* f, uint32_t v)
{
    std::fwrite(&v, 4, 1, f);
}

// A baseline little-endian TIFF: RGB of 8 or 16 bits a sample, uncompressed, one strip.
bool WriteTIFF(const std::string& path, const void* rgb, size_t bytes, int bits)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const uint32_t entries = 10, ifd = 8, bitsAt = ifd + 2 + entries * 12 + 4, data = bitsAt + 8;
    std::fwrite("II*\0", 1, 4, f);
    Put32(f, ifd);
    Put16(f, uint16_t(entries));
    const auto entry = [f](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        Put16(f, tag);
        Put16(f, type);
        Put32(f, count);
        if (type == 3 && count == 1) {
            Put16(f, uint16_t(value));
            Put16(f, 0);
        } else {
            Put32(f, value);
        }
    };
    entry(256, 4, 1, Width);
    entry(257, 4, 1, Height);
    entry(258, 3, 3, bitsAt);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, data);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, Height);
    entry(279, 4, 1, uint32_t(bytes));
    entry(284, 3, 1, 1);
    Put32(f, 0);
    Put16(f, uint16_t(bits));
    Put16(f, uint16_t(bits));
    Put16(f, uint16_t(bits));
    Put16(f, 0);
    const bool ok = std::fwrite(rgb, 1, bytes, f) == bytes;
    return std::fclose(f) == 0 && ok;
}

// cctiff converting one TIFF of the test image in a temporary folder of its own, which goes with
// the run; failed() says why it cannot run.
class CctiffRun
{
public:
    CctiffRun(const void* rgb, size_t bytes, int bits)
    {
        const char* named = std::getenv("VEMAR_CCTIFF");
        cctiff_ = named && *named ? named : "/usr/bin/cctiff";
        if (access(cctiff_.c_str(), X_OK) != 0 || access(SRGBPath().c_str(), R_OK) != 0) {
            failure_ = "Argyll's cctiff is not installed";
            return;
        }
        if (!mkdtemp(dir_)) {
            failure_ = "no temporary folder";
            dir_[0] = '\0';
            return;
        }
        in_ = std::string(dir_) + "/in.tif";
        out_ = std::string(dir_) + "/out.tif";
        if (!WriteTIFF(in_, rgb, bytes, bits))
            failure_ = "cannot write the test image";
    }
    ~CctiffRun()
    {
        if (dir_[0] == '\0')
            return;
        std::remove(in_.c_str());
        std::remove(out_.c_str());
        rmdir(dir_);
    }
    CctiffRun(const CctiffRun&) = delete;
    CctiffRun& operator=(const CctiffRun&) = delete;

    const char* failed() const { return failure_; }

    // One conversion: the child's user time in seconds, or a negative number when it failed. The
    // child is spawned, not forked: a fork would mark every page of this process copy-on-write, and
    // the engine's next writes would fault on each of them.
    double run() const
    {
        const std::string srgb = SRGBPath(), cmyk = SourceDir() + "/resources/cmyk.icc";
        rusage before{}, after{};
        getrusage(RUSAGE_CHILDREN, &before);
        Vemar::Platform::ChildOptions quiet;
        quiet.stdoutPath = quiet.stderrPath = "/dev/null";
        const int64_t pid
            = Vemar::Platform::spawnProcess(cctiff_, {"-N", "-i", "r", srgb, "-i", "r", cmyk, in_, out_}, quiet);
        if (pid < 0)
            return -1.0;
        const std::optional<int> exit = Vemar::Platform::waitForExit(pid, 600000);
        if (!exit) {
            Vemar::Platform::stopChild(pid, 1000);
            return -1.0;
        }
        getrusage(RUSAGE_CHILDREN, &after);
        if (*exit != 0)
            return -1.0;
        return double(after.ru_utime.tv_sec - before.ru_utime.tv_sec)
            + double(after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6;
    }

    // One conversion as the benchmark iteration's time; a negative number, and the row marked
    // failed, when it failed.
    double timeIteration(benchmark::State& state) const
    {
        const double user = run();
        if (user < 0)
            state.SkipWithError("cctiff failed");
        else
            state.SetIterationTime(user);
        return user;
    }

private:
    std::string cctiff_;
    char dir_[32] = "/tmp/vemar-bench-XXXXXX";
    std::string in_, out_;
    const char* failure_ = nullptr;
};

void BM_ArgyllCctiffSRGBToCMYK8(benchmark::State& state)
{
    const std::vector<uint8_t>& image = Image(3);
    const CctiffRun cctiff(image.data(), image.size(), 8);
    if (cctiff.failed()) {
        // A peer that is not there is no failure of ours.
        for (auto _ : state)
            state.SetIterationTime(0);
        BenchVerdict::setNoGoal(state, cctiff.failed());
        return;
    }
    for (auto _ : state)
        if (cctiff.timeIteration(state) < 0)
            break;
    SetMpxPerSecond(state, Pixels);
    BenchVerdict::setNoGoal(state, "peer");
}
BENCHMARK(BM_ArgyllCctiffSRGBToCMYK8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Our 16-bit sRGB to CMYK, built and run over the 16-bit image, as a user of the engine runs it.
void SRGBToCMYK16WithBuild(const std::vector<uint16_t>& image, std::vector<uint16_t>& dst)
{
    const cXForm x(SRGB().get(), ColorFormat::Make(ColorSpace::RGB, 3, 2), CMYK().get(),
        ColorFormat::Make(ColorSpace::CMYK, 4, 2), IntentRelativeColorimetric, 0);
    cInternalProcessing p(&x);
    p.Process(image.data(), dst.data(), int(Pixels));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
}

void BM_SRGBToCMYK16WithBuild(benchmark::State& state)
{
    if (!CMYK() || !SRGB()) {
        state.SkipWithError("profile missing");
        return;
    }
    // The picture is made before the timing.
    const std::vector<uint16_t>& image = Image16();
    std::vector<uint16_t> dst(size_t(Pixels) * 4);
    for (auto _ : state)
        SRGBToCMYK16WithBuild(image, dst);
    SetMpxPerSecond(state, Pixels);
}
BENCHMARK(BM_SRGBToCMYK16WithBuild)->Unit(benchmark::kMillisecond);

// cctiff on the 16-bit image (time: its user time), each run followed by ours, built and run on
// the same pixels: "engine_over_cctiff" is our best processor time over cctiff's best. Goal: at
// most 1. The picture and our target exist and are touched before the first run, and cctiff is
// spawned without a fork of this process, so that our time holds no page faults of memory made or
// shared for the occasion.
void BM_ArgyllCctiffSRGBToCMYK16(benchmark::State& state)
{
    if (!CMYK() || !SRGB()) {
        state.SkipWithError("profile missing");
        return;
    }
    const std::vector<uint16_t>& image = Image16();
    const CctiffRun cctiff(image.data(), image.size() * 2, 16);
    if (cctiff.failed()) {
        for (auto _ : state)
            state.SetIterationTime(0);
        BenchVerdict::setNoGoal(state, cctiff.failed());
        return;
    }
    std::vector<uint16_t> dst(size_t(Pixels) * 4);
    double bestCctiff = 1e9, bestEngine = 1e9;
    for (auto _ : state) {
        const double user = cctiff.timeIteration(state);
        if (user < 0)
            break;
        bestCctiff = std::min(bestCctiff, user);
        const double start = ProcessSeconds();
        SRGBToCMYK16WithBuild(image, dst);
        bestEngine = std::min(bestEngine, ProcessSeconds() - start);
    }
    SetMpxPerSecond(state, Pixels);
    state.counters["engine_ms"] = bestEngine * 1e3;
    state.counters["cctiff_ms"] = bestCctiff * 1e3;
    BenchVerdict::setVerdict(state, "engine_over_cctiff", bestEngine / bestCctiff, BenchVerdict::atMost(1));
}
BENCHMARK(BM_ArgyllCctiffSRGBToCMYK16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

namespace {

// The same conversions on a row that stays in the cache (CachedImage).
void BM_SRGBToCMYK8InCache(benchmark::State& state)
{
    Convert(state, SRGBToCMYKInCacheOverWalk, SRGB(), ColorFormat::Make(ColorSpace::RGB, 3, 1), 3, CMYK(),
        ColorFormat::Make(ColorSpace::CMYK, 4, 1), 4, true);
}
BENCHMARK(BM_SRGBToCMYK8InCache);

void BM_CMYKToSRGB8InCache(benchmark::State& state)
{
    Convert(state, CMYKToSRGBInCacheOverWalk, CMYK(), ColorFormat::Make(ColorSpace::CMYK, 4, 1), 4, SRGB(),
        ColorFormat::Make(ColorSpace::RGB, 3, 1), 3, true);
}
BENCHMARK(BM_CMYKToSRGB8InCache);

void BM_SRGBToWideRGB8InCache(benchmark::State& state)
{
    Convert(state, SRGBToWideRGBInCacheOverWalk, SRGB(), ColorFormat::Make(ColorSpace::RGB, 3, 1), 3, WideRGB(),
        ColorFormat::Make(ColorSpace::RGB, 3, 1), 3, true);
}
BENCHMARK(BM_SRGBToWideRGB8InCache);

} // namespace

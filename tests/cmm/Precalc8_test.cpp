// The 8-bit fast path of precalculated transforms against the 16-bit evaluation of the same grid.

#include "TransformTestSupport.h"

#include "cmm/Precalc8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>

using namespace XFormTest;

namespace {

struct FastCase
{
    const char* name;
    cProfile::ptr_t (*in)();
    int inSpace, inChannels;
    cProfile::ptr_t (*out)();
    int outSpace, outChannels;
};

cProfile::ptr_t GammaRGB()
{
    static cProfile::ptr_t p = D50RGBOfGamma(1.8f);
    return p;
}

// The same primaries with a linear response: sRGB to it bends the grey response.
cProfile::ptr_t LinearRGB()
{
    static cProfile::ptr_t p = D50RGBOfGamma(1.0f);
    return p;
}

const FastCase Cases[] = {
    {"sRGB -> CMYK", &SRGB, ColorSpace::RGB, 3, &CMYKProfile, ColorSpace::CMYK, 4},
    {"CMYK -> sRGB", &CMYKProfile, ColorSpace::CMYK, 4, &SRGB, ColorSpace::RGB, 3},
    {"CMYK -> CMYK", &CMYKProfile, ColorSpace::CMYK, 4, &CMYKProfile, ColorSpace::CMYK, 4},
    {"sRGB -> Gray", &SRGB, ColorSpace::RGB, 3, &Gray22, ColorSpace::Gray, 1},
    {"CMYK -> Gray", &CMYKProfile, ColorSpace::CMYK, 4, &Gray22, ColorSpace::Gray, 1},
    {"sRGB -> gamma 1.8 RGB", &SRGB, ColorSpace::RGB, 3, &GammaRGB, ColorSpace::RGB, 3},
    {"gamma 1.8 -> linear RGB", &GammaRGB, ColorSpace::RGB, 3, &LinearRGB, ColorSpace::RGB, 3},
};

class Fast8 : public testing::TestWithParam<FastCase>
{ };

} // namespace

TEST_P(Fast8, GivesTheBytesOfTheSixteenBitEvaluation)
{
    const FastCase& c = GetParam();
    ASSERT_TRUE(CMYKProfile());
    const cColorFormat in8 = ColorFormat::Make(c.inSpace, c.inChannels, 1);
    const cColorFormat out8 = ColorFormat::Make(c.outSpace, c.outChannels, 1);
    const cXForm x(c.in().get(), in8, c.out().get(), out8, 1, 0);
    ASSERT_TRUE(x.IsValid());
    ASSERT_NE(x.Fast8(), nullptr);
    // Random pixels plus every combination of 0, 1, 127, 128, 254 and 255.
    std::mt19937 rng(14);
    std::vector<uint8_t> src;
    const uint8_t special[] = {0, 1, 127, 128, 254, 255};
    const int combos = c.inChannels == 3 ? 216 : 1296;
    for (int i = 0; i < combos; ++i)
        for (int ch = 0, r = i; ch < c.inChannels; ++ch, r /= 6)
            src.push_back(special[r % 6]);
    for (int i = 0; i < 20000 * c.inChannels; ++i)
        src.push_back(uint8_t(rng()));
    const int n = int(src.size()) / c.inChannels;
    std::vector<uint8_t> fast(size_t(n) * size_t(c.outChannels));
    Convert(x, src.data(), fast.data(), n);
    // The 16-bit evaluation of the same grid, packed to 8 bits.
    std::vector<uint16_t> src16(src.begin(), src.end());
    for (uint16_t& v : src16)
        v = uint16_t(v * 257);
    std::vector<uint16_t> out16(fast.size());
    EvaluateEachPixel(x, src16.data(), c.inChannels, out16.data(), c.outChannels, n);
    int differing = 0;
    for (size_t i = 0; i < fast.size(); ++i)
        if (fast[i] != (out16[i] + 127) / 257 && differing++ < 3)
            ADD_FAILURE() << "pixel " << i / size_t(c.outChannels) << ", output " << i % size_t(c.outChannels);
    EXPECT_EQ(differing, 0);
}

TEST_P(Fast8, WritesNothingPastTheLastPixel)
{
    const FastCase& c = GetParam();
    const cXForm x(c.in().get(), ColorFormat::Make(c.inSpace, c.inChannels, 1), c.out().get(),
        ColorFormat::Make(c.outSpace, c.outChannels, 1), 1, 0);
    ASSERT_NE(x.Fast8(), nullptr);
    const uint8_t src[9 * 4] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180};
    for (int count = 1; count <= 9; ++count) {
        std::vector<uint8_t> dst(size_t(count * c.outChannels) + 8, 0xEE);
        x.Fast8()->Convert(src, dst.data(), count);
        for (size_t i = size_t(count * c.outChannels); i < dst.size(); ++i)
            EXPECT_EQ(dst[i], 0xEE) << count;
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, Fast8, testing::ValuesIn(Cases), NameOfCase());

TEST(Fast8Use, WordsWithExtrasGiveTheSameColours)
{
    // With an alpha channel the colour goes through the same grid and the alpha is carried.
    const cXForm x(SRGB().get(), ColorFormat::Make(ColorSpace::RGB, 3, 1, 1), CMYKProfile().get(),
        ColorFormat::Make(ColorSpace::CMYK, 4, 1, 1), 1, 0);
    ASSERT_NE(x.Fast8(), nullptr);
    const uint8_t rgba[4] = {200, 100, 50, 77};
    uint8_t cmyka[5];
    Convert(x, rgba, cmyka);
    EXPECT_EQ(cmyka[4], 77);
    uint8_t cmyk[4];
    x.Fast8()->Convert(rgba, cmyk, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cmyka[i], cmyk[i]);
    // Transforms evaluated per pixel have no fast path.
    const cXForm pipeline(SRGB().get(), ColorFormat::Make(ColorSpace::RGB, 3, 1), CMYKProfile().get(),
        ColorFormat::Make(ColorSpace::CMYK, 4, 1), 1, XFormFlag::NoPrecalculation);
    EXPECT_EQ(pipeline.Fast8(), nullptr);
}

TEST(Fast8Use, SSE2AndScalarGiveTheSameBytes)
{
    // The last step of a cell against the 16-bit interpolation's own formula: the first corner plus
    // the weighed steps from it, divided by 0xFFFF toward zero after adding 0x7FFF, clamped, then
    // packed. Sums near every multiple of 0xFFFF and random ones, with first corners around them.
    std::mt19937_64 rng(14);
    const auto reference = [](uint32_t sum, uint16_t c0) {
        const int64_t s = int64_t(sum) - int64_t(c0) * 0xFFFF;
        const int64_t v = std::clamp<int64_t>(c0 + (s + 0x7FFF) / 0xFFFF, 0, 0xFFFF);
        return uint32_t((v + 127) / 257);
    };
    for (int k = 0; k < 400000; ++k) {
        uint32_t sums[4];
        uint16_t first[4];
        uint32_t want = 0;
        for (int o = 0; o < 4; ++o) {
            const uint64_t r = rng();
            const uint32_t q = uint32_t(r & 0xFFFF);
            sums[o] = (k & 1) ? uint32_t(std::min<uint64_t>(uint64_t(q) * 0xFFFF + ((r >> 16) % 0x10000) - 0x8000 * ((r >> 40) & 1),
                                    uint64_t(0xFFFF) * 0xFFFF))
                              : uint32_t((r >> 16) % (uint64_t(0xFFFF) * 0xFFFF + 1));
            first[o] = uint16_t(std::clamp<int64_t>(int64_t(sums[o] / 0xFFFF) + int64_t((r >> 48) % 5) - 2, 0, 0xFFFF));
            want |= reference(sums[o], first[o]) << (8 * o);
        }
        ASSERT_EQ(FinishScalar(sums, first), want) << "case " << k;
        ASSERT_EQ(FinishSSE2(sums, first), want) << "case " << k;
    }
    for (const FastCase& c : Cases) {
        const cXForm x(c.in().get(), ColorFormat::Make(c.inSpace, c.inChannels, 1), c.out().get(),
            ColorFormat::Make(c.outSpace, c.outChannels, 1), 1, 0);
        ASSERT_NE(x.Fast8(), nullptr);
        std::vector<uint8_t> src(size_t(5000 * c.inChannels));
        for (uint8_t& v : src)
            v = uint8_t(rng());
        std::vector<uint8_t> a(size_t(5000 * c.outChannels)), b(a.size());
        x.Fast8()->Convert(src.data(), a.data(), 5000);
        x.Fast8()->ConvertWith(cPrecalc8::Form::Scalar, src.data(), b.data(), 5000);
        EXPECT_EQ(a, b) << c.name;
    }
}

TEST(Fast8Use, SSE2AndScalarAgreeOnEveryRowLength)
{
    // The SSE2 form takes four pixels a step and the rest one by one: every split of a row, from
    // odd addresses, with nothing written past the last pixel by either form.
    std::mt19937 rng(14);
    for (const FastCase& c : Cases) {
        const cXForm x(c.in().get(), ColorFormat::Make(c.inSpace, c.inChannels, 1), c.out().get(),
            ColorFormat::Make(c.outSpace, c.outChannels, 1), 1, 0);
        ASSERT_NE(x.Fast8(), nullptr);
        for (int count = 1; count <= 19; ++count) {
            std::vector<uint8_t> src(size_t(count * c.inChannels) + 1);
            for (uint8_t& v : src)
                v = uint8_t(rng());
            const size_t end = size_t(count * c.outChannels) + 1;
            std::vector<uint8_t> a(end + 8, 0xEE), b(a);
            x.Fast8()->Convert(src.data() + 1, a.data() + 1, count);
            x.Fast8()->ConvertWith(cPrecalc8::Form::Scalar, src.data() + 1, b.data() + 1, count);
            EXPECT_EQ(a, b) << c.name << ", " << count << " pixels";
            for (size_t i = end; i < a.size(); ++i)
                EXPECT_EQ(a[i], 0xEE) << c.name << ", " << count << " pixels";
            EXPECT_EQ(a[0], 0xEE);
        }
    }
}

TEST(Fast8Use, EachFormGivesTheScalarTwinsBytes)
{
    // Each wider form on its own, whichever the processor would choose: every row length around
    // their blocks of four and eight pixels, from odd addresses, then a long random row; nothing
    // written outside the row.
    const bool avx2 = cPrecalc8::Runs(cPrecalc8::Form::AVX2);
    std::mt19937 rng(28);
    for (const cPrecalc8::Form form : {cPrecalc8::Form::SSE2, cPrecalc8::Form::AVX2, cPrecalc8::Form::AVX2Halves}) {
        if (!cPrecalc8::Runs(form))
            continue;
        for (const FastCase& c : Cases) {
            const cXForm x(c.in().get(), ColorFormat::Make(c.inSpace, c.inChannels, 1), c.out().get(),
                ColorFormat::Make(c.outSpace, c.outChannels, 1), 1, 0);
            ASSERT_NE(x.Fast8(), nullptr);
            for (const int count : {1, 3, 4, 5, 7, 8, 9, 10, 11, 15, 16, 17, 23, 24, 25, 33, 4099}) {
                std::vector<uint8_t> src(size_t(count * c.inChannels) + 1);
                for (uint8_t& v : src)
                    v = uint8_t(rng());
                const size_t end = size_t(count * c.outChannels) + 1;
                std::vector<uint8_t> a(end + 32, 0xEE), b(a);
                x.Fast8()->ConvertWith(form, src.data() + 1, a.data() + 1, count);
                x.Fast8()->ConvertWith(cPrecalc8::Form::Scalar, src.data() + 1, b.data() + 1, count);
                EXPECT_EQ(a, b) << c.name << ", form " << int(form) << ", " << count << " pixels";
            }
        }
    }
    if (!avx2)
        GTEST_SKIP() << "the AVX2 form does not run here";
}

TEST(Fast8Use, GridsWithInputCurvesTakeItToo)
{
    // Gamma 1.8 to linear bends the grey response: the grid gets prelinearisation curves, which
    // the fast path folds into its cell tables (checked within a step above).
    const cXForm x(GammaRGB().get(), ColorFormat::Make(ColorSpace::RGB, 3, 1), LinearRGB().get(),
        ColorFormat::Make(ColorSpace::RGB, 3, 1), 1, 0);
    EXPECT_TRUE(x.PrecalculatedLUT().Flags() & cLUT::StageInputCurves);
    EXPECT_NE(x.Fast8(), nullptr);
}

TEST(Fast8Use, WordsAreTheSixteenBitEvaluationInEveryForm)
{
    // The words before the pack, Lab outputs among them (their callers pack Lab by rules of their
    // own): every form against the 16-bit evaluation of each byte x 257, on every row length
    // around the blocks of four and eight pixels from odd addresses, then a long random row, with
    // nothing written outside the row.
    std::vector<FastCase> cases(std::begin(Cases), std::end(Cases));
    cases.push_back({"sRGB -> Lab", &SRGB, ColorSpace::RGB, 3, &LabD50, ColorSpace::Lab, 3});
    cases.push_back({"CMYK -> Lab", &CMYKProfile, ColorSpace::CMYK, 4, &LabD50, ColorSpace::Lab, 3});
    const unsigned seed = 2109;
    std::printf("[ words ] seed %u\n", seed);
    std::mt19937 rng(seed);
    for (const FastCase& c : cases) {
        const cXForm x(c.in().get(), ColorFormat::Make(c.inSpace, c.inChannels, 1), c.out().get(),
            ColorFormat::Make(c.outSpace, c.outChannels, 1), 1, 0);
        ASSERT_NE(x.Fast8(), nullptr) << c.name;
        for (const int count : {1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 16, 17, 25, 100003}) {
            std::vector<uint8_t> src(size_t(count * c.inChannels) + 1);
            for (uint8_t& v : src)
                v = uint8_t(rng());
            std::vector<uint16_t> src16(src.begin() + 1, src.end()), want(size_t(count * c.outChannels));
            for (uint16_t& v : src16)
                v = uint16_t(v * 257);
            EvaluateEachPixel(x, src16.data(), c.inChannels, want.data(), c.outChannels, count);
            for (const cPrecalc8::Form form : {cPrecalc8::Form::Scalar, cPrecalc8::Form::SSE2, cPrecalc8::Form::AVX2,
                     cPrecalc8::Form::AVX2Halves}) {
                if (!cPrecalc8::Runs(form))
                    continue;
                std::vector<uint16_t> got(want.size() + 17, 0xEEEE);
                x.Fast8()->ConvertWordsWith(form, src.data() + 1, got.data() + 1, count);
                EXPECT_EQ(got[0], 0xEEEE);
                for (size_t i = want.size() + 1; i < got.size(); ++i)
                    ASSERT_EQ(got[i], 0xEEEE) << c.name << ", form " << int(form) << ", " << count << " pixels";
                EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 1))
                    << c.name << ", form " << int(form) << ", " << count << " pixels, seed " << seed;
            }
        }
    }
}

TEST(Fast8Use, LabBytesInOnePassAreTheWordsPackedByTheLabRule)
{
    // The words packed to bytes as the pass makes them: the scalar words of each pixel by
    // (min(v, 0xFF00) + 127) / 256, in blocks of eight from odd addresses where the AVX2 form runs
    // (none elsewhere, where the caller packs), nothing written past the blocks; in place too, a
    // pixel's three bytes over its own three or four. Each arrangement of the AVX2 form on its own,
    // and the one the processor takes.
    const FastCase cases[] = {{"sRGB -> Lab", &SRGB, ColorSpace::RGB, 3, &LabD50, ColorSpace::Lab, 3},
        {"CMYK -> Lab", &CMYKProfile, ColorSpace::CMYK, 4, &LabD50, ColorSpace::Lab, 3}};
    std::mt19937 rng(4411);
    for (const FastCase& c : cases) {
        const cXForm x(c.in().get(), ColorFormat::Make(c.inSpace, c.inChannels, 1), c.out().get(),
            ColorFormat::Make(c.outSpace, c.outChannels, 1), 1, 0);
        ASSERT_NE(x.Fast8(), nullptr) << c.name;
        for (const int count : {0, 1, 7, 8, 9, 15, 16, 17, 100003}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << count << " pixels");
            std::vector<uint8_t> src(size_t(count * c.inChannels) + 1);
            for (uint8_t& v : src)
                v = uint8_t(rng());
            std::vector<uint16_t> words(size_t(count) * 3);
            x.Fast8()->ConvertWordsWith(cPrecalc8::Form::Scalar, src.data() + 1, words.data(), count);
            std::vector<uint8_t> want(words.size());
            for (size_t i = 0; i < words.size(); ++i)
                want[i] = uint8_t((std::min<int>(words[i], 0xFF00) + 127) / 256);
            const int blocks = cPrecalc8::Runs(cPrecalc8::Form::AVX2) ? count - count % 8 : 0;
            for (const cPrecalc8::Form form : {CMMForm(), cPrecalc8::Form::AVX2, cPrecalc8::Form::AVX2Halves}) {
                SCOPED_TRACE(testing::Message() << "form " << int(form));
                std::vector<uint8_t> got(want.size() + 18, 0xEE);
                EXPECT_EQ(form == CMMForm()
                        ? x.Fast8()->ConvertHigh8Blocks(src.data() + 1, got.data() + 1, count)
                        : x.Fast8()->ConvertHigh8BlocksWith(form, src.data() + 1, got.data() + 1, count),
                    blocks);
                EXPECT_EQ(got[0], 0xEE);
                EXPECT_TRUE(std::equal(want.begin(), want.begin() + blocks * 3, got.begin() + 1));
                EXPECT_TRUE(
                    std::all_of(got.begin() + 1 + blocks * 3, got.end(), [](uint8_t v) { return v == 0xEE; }));
                std::vector<uint8_t> inPlace = src;
                ASSERT_EQ(
                    x.Fast8()->ConvertHigh8BlocksWith(form, inPlace.data() + 1, inPlace.data() + 1, count), blocks);
                EXPECT_TRUE(std::equal(want.begin(), want.begin() + blocks * 3, inPlace.begin() + 1));
            }
        }
    }
}

TEST_P(Fast8, SixteenBitPixelsAreTheSixteenBitEvaluation)
{
    // 16-bit pixels find their cells per sample: every form against the transform's own evaluation
    // on the grid's nodes and their neighbours, the ends of the range and random pixels, on row
    // lengths around the blocks of four from odd addresses, with nothing written outside the row;
    // then through the processing, with and without alpha.
    const FastCase& c = GetParam();
    const cColorFormat in16 = ColorFormat::Make(c.inSpace, c.inChannels, 2);
    const cColorFormat out16 = ColorFormat::Make(c.outSpace, c.outChannels, 2);
    const cXForm x(c.in().get(), in16, c.out().get(), out16, 1, 0);
    ASSERT_TRUE(x.IsValid());
    ASSERT_NE(x.Fast8(), nullptr);
    const int domain = x.PrecalculatedLUT().GridPoints() - 1;
    std::vector<uint16_t> values = {0, 1, 2, 0x7FFF, 0x8000, 0xFFFD, 0xFFFE, 0xFFFF};
    for (int k = 1; k < domain; ++k) {
        const int node = (k * 0xFFFF + domain / 2) / domain;
        for (int d = -1; d <= 1; ++d)
            values.push_back(uint16_t(node + d));
    }
    const unsigned seed = 4521;
    std::mt19937 rng(seed);
    std::vector<uint16_t> src(1);
    for (int i = 0; i < 30000 * c.inChannels; ++i)
        src.push_back(i % 3 == 0 ? uint16_t(rng()) : values[rng() % values.size()]);
    const int n = (int(src.size()) - 1) / c.inChannels;
    std::vector<uint16_t> want(size_t(n) * size_t(c.outChannels));
    EvaluateEachPixel(x, src.data() + 1, c.inChannels, want.data(), c.outChannels, n);
    for (const cPrecalc8::Form form :
        {cPrecalc8::Form::Scalar, cPrecalc8::Form::SSE2, cPrecalc8::Form::AVX2, cPrecalc8::Form::AVX2Halves}) {
        if (!cPrecalc8::Runs(form))
            continue;
        for (const int count : {1, 2, 3, 4, 5, 7, 8, 9, 13, 17, n}) {
            std::vector<uint16_t> got(size_t(count * c.outChannels) + 9, 0xEEEE);
            x.Fast8()->Convert16With(form, src.data() + 1, got.data() + 1, count);
            EXPECT_EQ(got[0], 0xEEEE);
            for (size_t i = size_t(count * c.outChannels) + 1; i < got.size(); ++i)
                ASSERT_EQ(got[i], 0xEEEE) << c.name << ", form " << int(form) << ", " << count << " pixels";
            for (size_t i = 0; i < size_t(count * c.outChannels); ++i)
                ASSERT_EQ(got[i + 1], want[i])
                    << c.name << ", form " << int(form) << ", pixel " << i / size_t(c.outChannels) << ", seed " << seed;
        }
    }
    std::vector<uint16_t> processed(want.size());
    Convert(x, src.data() + 1, processed.data(), n);
    EXPECT_EQ(processed, want) << c.name;
    // An alpha after the colour is carried; one the input lacks comes out opaque.
    const cXForm alpha(c.in().get(), ColorFormat::Make(c.inSpace, c.inChannels, 2, 1), c.out().get(),
        ColorFormat::Make(c.outSpace, c.outChannels, 2, 2), 1, 0);
    const int m = 300;
    std::vector<uint16_t> srcA, gotA(size_t(m) * size_t(c.outChannels + 2));
    for (int p = 0; p < m; ++p) {
        srcA.insert(srcA.end(), src.begin() + 1 + p * c.inChannels, src.begin() + 1 + (p + 1) * c.inChannels);
        srcA.push_back(uint16_t(p * 211));
    }
    Convert(alpha, srcA.data(), gotA.data(), m);
    for (int p = 0; p < m; ++p) {
        const uint16_t* px = gotA.data() + size_t(p) * size_t(c.outChannels + 2);
        EXPECT_TRUE(std::equal(px, px + c.outChannels, want.begin() + p * c.outChannels)) << c.name << ", " << p;
        EXPECT_EQ(px[c.outChannels], uint16_t(p * 211));
        EXPECT_EQ(px[c.outChannels + 1], 0xFFFF);
    }
}

TEST(Fast8Use, EveryFormGivesTheScalarTwinsBytesOverWholePlanesOfInputs)
{
    // Large images that hold every byte in two inputs at once (so every node, both edges of every
    // cell and every corner of the grid, under every tetrahedron) with the other inputs stepping
    // through a few values, each pair of inputs in turn: every wider form, bytes and words, against
    // the scalar twin on every pixel. The row shapes the engine meets (3 to 4, 4 to 3, 3 to 3), on
    // normal grids and on a finer one whose offsets need more than 16 bits.
    struct Shape
    {
        FastCase c;
        uint32_t flags;
    };
    const Shape shapes[] = {
        {Cases[0], 0},
        {Cases[1], 0},
        {Cases[5], 0},
        {Cases[0], XFormFlag::HighResolution},
    };
    for (const Shape& s : shapes) {
        const FastCase& c = s.c;
        const cXForm x(c.in().get(), ColorFormat::Make(c.inSpace, c.inChannels, 1), c.out().get(),
            ColorFormat::Make(c.outSpace, c.outChannels, 1), 1, s.flags);
        ASSERT_NE(x.Fast8(), nullptr) << c.name;
        const int ni = c.inChannels, no = c.outChannels;
        const std::vector<int> steps = ni == 3 ? std::vector<int>{0, 128, 255} : std::vector<int>{0, 255};
        std::vector<uint8_t> src;
        for (int i = 0; i < ni; ++i)
            for (int j = i + 1; j < ni; ++j) {
                // Inputs i and j take every byte; the others every combination of the steps.
                int others = 1;
                for (int k = 0; k < ni - 2; ++k)
                    others *= int(steps.size());
                for (int o = 0; o < others; ++o)
                    for (int a = 0; a < 256; ++a)
                        for (int b = 0; b < 256; ++b) {
                            uint8_t px[4];
                            for (int k = 0, r = o; k < ni; ++k) {
                                if (k == i) {
                                    px[k] = uint8_t(a);
                                } else if (k == j) {
                                    px[k] = uint8_t(b);
                                } else {
                                    px[k] = uint8_t(steps[size_t(r) % steps.size()]);
                                    r /= int(steps.size());
                                }
                            }
                            src.insert(src.end(), px, px + ni);
                        }
            }
        const int n = int(src.size()) / ni;
        std::vector<uint8_t> want(size_t(n) * size_t(no));
        std::vector<uint16_t> wantWords(want.size());
        x.Fast8()->ConvertWith(cPrecalc8::Form::Scalar, src.data(), want.data(), n);
        x.Fast8()->ConvertWordsWith(cPrecalc8::Form::Scalar, src.data(), wantWords.data(), n);
        for (const cPrecalc8::Form form : {cPrecalc8::Form::SSE2, cPrecalc8::Form::AVX2, cPrecalc8::Form::AVX2Halves}) {
            if (!cPrecalc8::Runs(form))
                continue;
            std::vector<uint8_t> got(want.size());
            std::vector<uint16_t> gotWords(want.size());
            x.Fast8()->ConvertWith(form, src.data(), got.data(), n);
            x.Fast8()->ConvertWordsWith(form, src.data(), gotWords.data(), n);
            if (got == want && gotWords == wantWords)
                continue;
            for (size_t p = 0; p < size_t(n); ++p) {
                const size_t at = p * size_t(no);
                ASSERT_TRUE(
                    std::equal(got.begin() + long(at), got.begin() + long(at + size_t(no)), want.begin() + long(at))
                    && std::equal(gotWords.begin() + long(at), gotWords.begin() + long(at + size_t(no)),
                        wantWords.begin() + long(at)))
                    << c.name << (s.flags ? ", fine grid" : "") << ", form " << int(form) << ", pixel " << p << " ("
                    << int(src[p * size_t(ni)]) << " " << int(src[p * size_t(ni) + 1]) << " "
                    << int(src[p * size_t(ni) + 2]) << ")";
            }
        }
    }
}

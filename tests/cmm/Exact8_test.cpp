// 8-bit runs give exactly the bytes of the slow road: every 8-bit RGB value, without and with an
// alpha channel and through the fast path's scalar twin and each arrangement of its AVX2 form,
// against unpacking (x 257), the 16-bit evaluation of the same transform and packing
// ((v + 127) / 257), and the fast path's words before the pack against that 16-bit evaluation,
// for Argyll's sRGB to our CMYK profile and to ProPhoto. The pixels go through in runs of 65536, as
// callers pass them, on four threads, so that the test stays quick under the sanitizers.

#include "TransformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace XFormTest;

namespace {

struct ExactCase
{
    const char* name;
    const char* output; // profile, relative to the source tree
    int space, channels;
};

const ExactCase Cases[] = {
    {"sRGB to CMYK", "resources/cmyk.icc", ColorSpace::CMYK, 4},
    {"sRGB to ProPhoto", "tests/data/icc/argyll-ProPhoto.icm", ColorSpace::RGB, 3},
};

class Exact8 : public testing::TestWithParam<ExactCase>
{ };

// The first differing pixel of a run, or -1.
int FirstDifference(const uint8_t* a, int aStride, const uint8_t* b, int bStride, int channels, int count)
{
    for (int p = 0; p < count; ++p)
        for (int c = 0; c < channels; ++c)
            if (a[size_t(p) * size_t(aStride) + size_t(c)] != b[size_t(p) * size_t(bStride) + size_t(c)])
                return p;
    return -1;
}

} // namespace

TEST_P(Exact8, EveryRGBValueGivesTheBytesOfTheSixteenBitEvaluation)
{
    const ExactCase& c = GetParam();
    const cProfile::ptr_t in = SourceProfile("tests/data/icc/argyll-sRGB.icm");
    const cProfile::ptr_t out = SourceProfile(c.output);
    ASSERT_TRUE(in && out);
    const int no = c.channels;
    const cColorFormat rgb8 = ColorFormat::Make(ColorSpace::RGB, 3, 1), out8 = ColorFormat::Make(c.space, no, 1);
    const cColorFormat rgba8 = ColorFormat::Make(ColorSpace::RGB, 3, 1, 1);
    const cColorFormat outa8 = ColorFormat::Make(c.space, no, 1, 1);
    const cXForm plain(in.get(), rgb8, out.get(), out8, IntentRelativeColorimetric, 0);
    const cXForm alpha(in.get(), rgba8, out.get(), outa8, IntentRelativeColorimetric, 0);
    ASSERT_TRUE(plain.IsValid() && alpha.IsValid());
    ASSERT_NE(plain.Fast8(), nullptr) << "no fast path to test";
    // Four threads of 64 reds each, every one with its own processings and buffers.
    std::atomic<int> differing{0}, differingA{0}, differingS{0}, differingN{0}, differingW{0}, differingO{0};
    const auto check = [&](int firstRed, int endRed) {
        cInternalProcessing fast(&plain), fastAlpha(&alpha);
        constexpr int Run = 1 << 16;
        std::vector<uint8_t> src(Run * 3), srcA(Run * 4), got(size_t(Run) * size_t(no));
        std::vector<uint8_t> gotA(size_t(Run) * size_t(no + 1)), want(got.size()), scalar(got.size()),
            narrow(got.size());
        std::vector<uint16_t> src16(Run * 3), out16(got.size()), words(got.size());
        const auto report = [&](std::atomic<int>& count, int pixel, int r, const char* road) {
            if (pixel >= 0 && count++ < 3)
                ADD_FAILURE() << c.name << road << ": RGB " << r << " " << (pixel >> 8) << " " << (pixel & 255)
                              << " differs";
        };
        for (int r = firstRed; r < endRed; ++r) {
            for (int i = 0; i < Run; ++i) {
                const uint8_t rgb[3] = {uint8_t(r), uint8_t(i >> 8), uint8_t(i)};
                for (int k = 0; k < 3; ++k) {
                    src[size_t(i) * 3 + size_t(k)] = srcA[size_t(i) * 4 + size_t(k)] = rgb[k];
                    src16[size_t(i) * 3 + size_t(k)] = uint16_t(rgb[k] * 257);
                }
                srcA[size_t(i) * 4 + 3] = uint8_t(i * 7);
            }
            EvaluateEachPixel(plain, src16.data(), 3, out16.data(), no, Run);
            for (size_t k = 0; k < out16.size(); ++k)
                want[k] = uint8_t((out16[k] + 127) / 257);
            fast.Process(src.data(), got.data(), Run);
            fastAlpha.Process(srcA.data(), gotA.data(), Run);
            // Where the AVX2 form runs above, the SSE2 form too.
            plain.Fast8()->ConvertWith(cPrecalc8::Form::SSE2, src.data(), narrow.data(), Run);
            // And the AVX2 form's arrangement the processor did not take.
            if (cPrecalc8::Runs(cPrecalc8::Form::AVX2)) {
                const cPrecalc8::Form other = CMMForm() == cPrecalc8::Form::AVX2 ? cPrecalc8::Form::AVX2Halves
                                                                                  : cPrecalc8::Form::AVX2;
                plain.Fast8()->ConvertWith(other, src.data(), scalar.data(), Run);
                report(differingO, FirstDifference(scalar.data(), no, want.data(), no, no, Run), r, ", other AVX2");
            }
            report(differing, FirstDifference(got.data(), no, want.data(), no, no, Run), r, "");
            plain.Fast8()->ConvertWith(cPrecalc8::Form::Scalar, src.data(), scalar.data(), Run);
            report(differingS, FirstDifference(scalar.data(), no, want.data(), no, no, Run), r, ", scalar");
            report(differingN, FirstDifference(narrow.data(), no, want.data(), no, no, Run), r, ", SSE2");
            report(differingA, FirstDifference(gotA.data(), no + 1, want.data(), no, no, Run), r, " with alpha");
            // The words before the pack, in every form that runs here.
            for (const cPrecalc8::Form form : {cPrecalc8::Form::Scalar, cPrecalc8::Form::SSE2, cPrecalc8::Form::AVX2,
                     cPrecalc8::Form::AVX2Halves}) {
                if (!cPrecalc8::Runs(form))
                    continue;
                plain.Fast8()->ConvertWordsWith(form, src.data(), words.data(), Run);
                const auto miss = std::mismatch(words.begin(), words.end(), out16.begin()).first;
                report(differingW, miss == words.end() ? -1 : int((miss - words.begin()) / no), r, ", words");
            }
            for (int i = 0; i < Run; ++i)
                if (gotA[size_t(i) * size_t(no + 1) + size_t(no)] != uint8_t(i * 7)) {
                    ADD_FAILURE() << c.name << ": the alpha of pixel " << i << " changed";
                    break;
                }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(check, 64 * t, 64 * t + 64);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(differing.load(), 0) << "runs with a differing pixel";
    EXPECT_EQ(differingA.load(), 0) << "runs with a differing pixel, with alpha";
    EXPECT_EQ(differingS.load(), 0) << "runs with a differing pixel, scalar";
    EXPECT_EQ(differingN.load(), 0) << "runs with a differing pixel, SSE2";
    EXPECT_EQ(differingO.load(), 0) << "runs with a differing pixel, the other arrangement of the AVX2 form";
    EXPECT_EQ(differingW.load(), 0) << "runs with a differing pixel, words before the pack";
}

INSTANTIATE_TEST_SUITE_P(Pairs, Exact8, testing::ValuesIn(Cases), NameOfCase());

TEST(Exact8Use, BlackToCMYKIsTheSameWithAndWithoutAlpha)
{
    // The pixel that used to come out 230 221 131 250 without alpha and 230 220 131 250 with it.
    const cProfile::ptr_t in = SourceProfile("tests/data/icc/argyll-sRGB.icm");
    const cProfile::ptr_t out = SourceProfile("resources/cmyk.icc");
    ASSERT_TRUE(in && out);
    const cXForm plain(in.get(), 0x60019, out.get(), 0x80021, IntentRelativeColorimetric, 0);
    const cXForm alpha(in.get(), 0x60099, out.get(), 0x800A1, IntentRelativeColorimetric, 0);
    const cXForm wide(in.get(), 0x60019, out.get(), 0x80022, IntentRelativeColorimetric, 0);
    const uint8_t black[4] = {0, 0, 0, 0};
    uint8_t a[4] = {}, b[5] = {};
    uint16_t w[4] = {};
    Convert(plain, black, a);
    Convert(alpha, black, b);
    Convert(wide, black, w);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(a[k], (w[k] + 127) / 257) << k;
        EXPECT_EQ(b[k], a[k]) << k;
    }
    EXPECT_EQ(b[4], 0);
}

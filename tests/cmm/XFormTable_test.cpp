// A table of profile pairs x intents x flags: each precalculated transform against the same
// transform evaluated through its pipeline, compared in Lab.

#include "TransformTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using namespace XFormTest;

namespace {

// Compares precalculated transforms with the same transforms run through their pipeline, over a
// table of profile pairs and settings. For each pair a fixed set of pixels is made once, then each
// setting builds two cXForm objects that differ only in NoPrecalculation. Both outputs go through
// ToLab, and the DE00 differences between them collect in Stats. The reference is the pipeline
// itself, so an error common to both paths does not show here.
constexpr cColorFormat RGB16 = ColorFormat::Make(ColorSpace::RGB, 3, 2);
constexpr cColorFormat CMYK16 = FMT_CMYK_16;
constexpr cColorFormat Gray16 = ColorFormat::Make(ColorSpace::Gray, 1, 2);

} // namespace

// --- pairs x intents x flags against the pipeline ---

namespace {

struct PairCase
{
    const char* name;
    // Functions rather than profiles: the table stores only pointers, and the test loop calls them
    // when it reaches the pair.
    cProfile::ptr_t (*in)();
    cColorFormat inFmt;
    cProfile::ptr_t (*out)();
    cColorFormat outFmt;
};

// Fills n pixels from a seeded generator, so equal arguments give equal pixels on each run, then
// overwrites the first 2^channels pixels with the corners of the space. Bit c of the pixel index
// sets channel c: RGB pixel 5, binary 101, becomes 0xFFFF, 0, 0xFFFF. If n is smaller than the
// number of corners, only the first n are written.
std::vector<uint16_t> RandomPixels(int n, int channels, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint16_t> v(size_t(n) * size_t(channels));
    for (uint16_t& s : v)
        s = uint16_t(rng());
    // The corners matter most: white, black and the primaries.
    for (int i = 0; i < std::min(n, 1 << channels); ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i * channels + c)] = (i >> c) & 1 ? 0xFFFF : 0;
    return v;
}

// Gives the Lab profile the plain function signature that PairCase stores.
cProfile::ptr_t LabProfile()
{
    return LabD50();
}

// Lab of output pixels through the output profile (pipeline, relative colorimetric).
std::vector<float> ToLab(const cProfile& profile, cColorFormat fmt, const std::vector<uint16_t>& px, int n)
{
    std::vector<float> lab(size_t(n) * 3);
    // Skips precalculation so that the measurement adds no grid error of its own to the difference
    // being measured.
    const cXForm x(&profile, fmt, LabD50().get(), FMT_LAB_FLOAT, 1, XFormFlag::NoPrecalculation);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(x.IsValid());
    Convert(x, px.data(), lab.data(), n);
    return lab;
}

} // namespace

TEST(XFormTable, PrecalculatedTransformsFollowThePipeline)
{
    ASSERT_TRUE(CMYKProfile());
    const PairCase pairs[] = {
        {"sRGB -> CMYK", &SRGB, RGB16, &CMYKProfile, CMYK16},
        {"CMYK -> sRGB", &CMYKProfile, CMYK16, &SRGB, RGB16},
        {"CMYK -> CMYK", &CMYKProfile, CMYK16, &CMYKProfile, CMYK16},
        {"sRGB -> sRGB", &SRGB, RGB16, &SRGB, RGB16},
        {"sRGB -> Gray", &SRGB, RGB16, &Gray22, Gray16},
        {"Gray -> sRGB", &Gray22, Gray16, &SRGB, RGB16},
        {"Lab -> CMYK", &LabProfile, FMT_LAB_16, &CMYKProfile, CMYK16},
        {"sRGB -> Lab", &SRGB, RGB16, &LabProfile, FMT_LAB_16},
    };
    struct Setting
    {
        int intent;
        uint32_t flags;
    };
    // The first four rows walk through the intents without flags; the other six add one flag each
    // at intent 0 or 1. With eight pairs that makes 80 comparisons.
    const Setting settings[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, XFormFlag::BlackPointCompensation},
        {0, XFormFlag::BlackPointCompensation}, {1, XFormFlag::HighResolution}, {1, XFormFlag::LowResolution},
        {1, XFormFlag::NoPrelinearization}, {1, XFormFlag::NoWhiteFixup}};
    constexpr int N = 300;
    for (const PairCase& pc : pairs) {
        // These owners live through the settings loop, which hands out raw pointers to both
        // profiles.
        const cProfile::ptr_t in = pc.in(), out = pc.out();
        const int ci = ColorFormat::Channels(pc.inFmt), co = ColorFormat::Channels(pc.outFmt);
        std::vector<uint16_t> src = RandomPixels(N, ci, 14);
        // Only L is folded. The remainder leaves 0..0xFF00 unchanged and wraps what lies above, so
        // a corner value of 0xFFFF becomes 0x00FE; a and b keep their full range.
        if (pc.inFmt == FMT_LAB_16) // Lab within L 0..100
            for (int i = 0; i < N; ++i)
                src[size_t(3 * i)] = uint16_t(src[size_t(3 * i)] % 0xFF01);
        for (const Setting& st : settings) {
            SCOPED_TRACE(testing::Message() << pc.name << " intent " << st.intent << " flags " << st.flags);
            const cXForm precalc(in.get(), pc.inFmt, out.get(), pc.outFmt, st.intent, st.flags);
            const cXForm exact(in.get(), pc.inFmt, out.get(), pc.outFmt, st.intent,
                st.flags | XFormFlag::NoPrecalculation);
            ASSERT_TRUE(precalc.IsValid());
            ASSERT_TRUE(exact.IsValid());
            // Sized by the output channels, which differ from the input channels in pairs such as
            // sRGB to Gray.
            std::vector<uint16_t> a(size_t(N) * size_t(co)), b(size_t(N) * size_t(co));
            Convert(precalc, src.data(), a.data(), N);
            Convert(exact, src.data(), b.data(), N);
            // Measuring both outputs in Lab lets one pair of limits serve RGB, CMYK, Gray and Lab
            // outputs alike.
            const std::vector<float> la = ToLab(*out, pc.outFmt, a, N), lb = ToLab(*out, pc.outFmt, b, N);
            Stats s;
            for (int i = 0; i < N; ++i)
                s.Add(DE00(sCIELab{la[size_t(3 * i)], la[size_t(3 * i + 1)], la[size_t(3 * i + 2)]},
                    sCIELab{lb[size_t(3 * i)], lb[size_t(3 * i + 1)], lb[size_t(3 * i + 2)]}));
            std::printf("[ table ] %-14s intent %d flags %#5x: mean dE00 %.3f max %.3f\n", pc.name, st.intent,
                st.flags, s.mean, s.max);
            // The largest differences lie near black, where sRGB output is steepest, in the 17-point
            // grids of CMYK input.
            EXPECT_LT(s.mean, 0.5);
            EXPECT_LT(s.max, 4.0);
        }
    }
}

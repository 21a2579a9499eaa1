// Accuracy of transforms: against the closed-form colour maths for the built-in profiles and
// against the Argyll reference table for our CMYK profile.

#include "TransformTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace XFormTest;

namespace {

// Measures how far transforms stray from reference colours, as DE00 differences in Lab. A test
// builds its cXForm objects, runs pixel data through Convert, and feeds the distance from the
// reference into Stats, whose mean and maximum are then held to limits; the gray test compares L*,
// a*, b* and device codes directly instead. The reference is a formula, the Lab values a round
// trip started from, or the table filled by ReadReference. Several tests run twice, precalculated
// and with NoPrecalculation, to tell grid error from pipeline error. Pixels lie interleaved in
// flat vectors, so colour i starts at index channels * i.
constexpr cColorFormat RGB8 = ColorFormat::Make(ColorSpace::RGB, 3, 1);
constexpr cColorFormat RGB16 = ColorFormat::Make(ColorSpace::RGB, 3, 2);
constexpr cColorFormat CMYK8 = ColorFormat::Make(ColorSpace::CMYK, 4, 1);
constexpr cColorFormat LabF = FMT_LAB_FLOAT;

// Every sixteenth code value of each channel plus the extremes: 18^3 colours.
std::vector<uint16_t> RGBCube16()
{
    std::vector<uint16_t> v;
    for (int r = 0; r <= 17; ++r)
        for (int g = 0; g <= 17; ++g)
            for (int b = 0; b <= 17; ++b) {
                // 3855 is 65535 / 17, so index 0 gives 0, index 1 gives 3855 and index 17 lands
                // exactly on 65535. Blue changes fastest, and three pushes make one pixel.
                v.push_back(uint16_t(std::min(65535, r * 3855)));
                v.push_back(uint16_t(std::min(65535, g * 3855)));
                v.push_back(uint16_t(std::min(65535, b * 3855)));
            }
    return v;
}

void Report(const char* what, const Stats& s)
{
    // Only prints the figures for the test log; passing or failing is decided by the limits in the
    // callers.
    std::printf("[ accuracy ] %-44s n=%4d mean dE00 %.3f max %.3f\n", what, s.count, s.mean, s.max);
}

} // namespace

TEST(XFormAccuracy, SRGBToLabFollowsTheClosedFormForEveryIntentAndPath)
{
    const std::vector<uint16_t> cube = RGBCube16();
    const int n = int(cube.size() / 3);
    // Flags 0 gives the precalculated transform, the other value the pipeline. The cast gives both
    // elements of the braced list one type, which the range-for needs to deduce it.
    for (uint32_t flags : {0u, uint32_t(XFormFlag::NoPrecalculation)}) {
        // Intents 0 to 2 are held to the same closed form. Intent 3, absolute colorimetric, is
        // left out.
        for (int intent = 0; intent < 3; ++intent) {
            const cXForm x(SRGB().get(), RGB16, LabD50().get(), LabF, intent, flags);
            // A failed ASSERT leaves the test at once, so Convert is not reached with an invalid
            // transform.
            ASSERT_TRUE(x.IsValid());
            std::vector<float> lab(size_t(n) * 3);
            Convert(x, cube.data(), lab.data(), n);
            Stats s;
            for (int i = 0; i < n; ++i) {
                // The formula takes channels as 0..1: code 3855 becomes 3855 / 65535, about 0.059.
                const float rgb[3] = {cube[size_t(3 * i)] / 65535.0f, cube[size_t(3 * i + 1)] / 65535.0f,
                    cube[size_t(3 * i + 2)] / 65535.0f};
                const sCIELab ref = SRGBToLabClosedForm(rgb);
                s.Add(DE00(ref, sCIELab{lab[size_t(3 * i)], lab[size_t(3 * i + 1)], lab[size_t(3 * i + 2)]}));
            }
            // Names the flags and intent in any failure reported until the end of this loop body.
            SCOPED_TRACE(testing::Message() << "flags " << flags << " intent " << intent);
            // One line per path is enough in the log, so only intent 1 is printed; the limits
            // below still apply to the three intents.
            if (intent == 1)
                Report(flags ? "sRGB -> Lab, pipeline" : "sRGB -> Lab, precalculated", s);
            // Interpolating between grid points costs accuracy, so the precalculated path gets the
            // wider limits: mean 0.2 and maximum 1.0, against 0.05 and 0.3 for the pipeline.
            EXPECT_LT(s.mean, flags ? 0.05 : 0.2);
            EXPECT_LT(s.max, flags ? 0.3 : 1.0);
        }
    }
}

TEST(XFormAccuracy, LabToSRGBAndBackIsClose)
{
    // Lab -> sRGB (16-bit) -> Lab for in-gamut colours taken from sRGB itself. The pipeline is
    // exact; the precalculated 33-point Lab grid is within interpolation error.
    const std::vector<uint16_t> cube = RGBCube16();
    const int n = int(cube.size() / 3);
    // This one pipeline transform both produces the Lab input and measures the result, so the
    // precalculated run differs from the pipeline run only in toRGB.
    const cXForm toLab(SRGB().get(), RGB16, LabD50().get(), LabF, 1, XFormFlag::NoPrecalculation);
    ASSERT_TRUE(toLab.IsValid());
    std::vector<float> lab(size_t(n) * 3);
    Convert(toLab, cube.data(), lab.data(), n);
    for (uint32_t flags : {uint32_t(XFormFlag::NoPrecalculation), 0u}) {
        const cXForm toRGB(LabD50().get(), LabF, SRGB().get(), RGB16, 1, flags);
        ASSERT_TRUE(toRGB.IsValid());
        std::vector<float> back(size_t(n) * 3);
        std::vector<uint16_t> rgb(size_t(n) * 3);
        // The order matters: toRGB fills rgb, which toLab then reads to fill back. The comparison
        // therefore includes the rounding to 16-bit RGB in between.
        Convert(toRGB, lab.data(), rgb.data(), n);
        Convert(toLab, rgb.data(), back.data(), n);
        Stats s;
        for (int i = 0; i < n; ++i)
            s.Add(DE00(sCIELab{lab[size_t(3 * i)], lab[size_t(3 * i + 1)], lab[size_t(3 * i + 2)]},
                sCIELab{back[size_t(3 * i)], back[size_t(3 * i + 1)], back[size_t(3 * i + 2)]}));
        Report(flags ? "Lab -> sRGB -> Lab, pipeline" : "Lab -> sRGB -> Lab, precalculated", s);
        // The pipeline run is left with little more than rounding, hence 0.01 on the mean; the
        // grid run is allowed 0.3, with single colours up to 2.5.
        EXPECT_LT(s.mean, flags ? 0.01 : 0.3);
        EXPECT_LT(s.max, flags ? 0.2 : 2.5);
    }
}

TEST(XFormAccuracy, GrayRoundTripsAndFollowsItsCurve)
{
    constexpr cColorFormat Gray16 = ColorFormat::Make(ColorSpace::Gray, 1, 2);
    const cXForm toLab(Gray22().get(), Gray16, LabD50().get(), LabF, 1, XFormFlag::NoPrecalculation);
    const cXForm fromLab(LabD50().get(), LabF, Gray22().get(), Gray16, 1, XFormFlag::NoPrecalculation);
    ASSERT_TRUE(toLab.IsValid() && fromLab.IsValid());
    // Largest round-trip error in 16-bit codes, gathered over the loop and checked once after it.
    int worst = 0;
    // 65535 / 257 is 255, so this visits 256 codes, the 8-bit levels widened to 16 bits, and ends
    // exactly on 65535. The counter is an int because a uint16_t would wrap before the loop could
    // end.
    for (int g = 0; g <= 65535; g += 257) {
        const uint16_t in = uint16_t(g);
        float lab[3];
        uint16_t back = 0;
        Convert(toLab, &in, lab, 1);
        const double y = std::pow(g / 65535.0, 2.2);
        // CIE L* from Y, with the linear branch for dark values. For g = 32896, y is about 0.22
        // and L about 54.
        const double L = y > 0.008856 ? 116.0 * std::cbrt(y) - 16.0 : 903.3 * y;
        EXPECT_NEAR(lab[0], L, 0.05) << g;
        // A gray input must come out neutral, so a* and b* stay near zero.
        EXPECT_NEAR(lab[1], 0.0, 0.15);
        EXPECT_NEAR(lab[2], 0.0, 0.15);
        Convert(fromLab, lab, &back, 1);
        // Below L* 0.75 the 1.15 XYZ encoding of the connection space cannot tell the codes apart.
        if (lab[0] > 0.75f)
            worst = std::max(worst, std::abs(int(back) - g));
    }
    // The gray output divides Y by the illuminant's Y: dividing by its X drifted mid-gray by ~540.
    EXPECT_LE(worst, 100);
}

TEST(XFormAccuracy, SRGBToOurCMYKAgreesWithTheReferenceTable)
{
    std::vector<RGBReference> rgbRef;
    std::vector<CMYKReference> cmykRef;
    // Fills both tables in one call; this test uses only the RGB rows, the next one only the CMYK
    // rows.
    ASSERT_TRUE(ReadReference(rgbRef, cmykRef));
    ASSERT_TRUE(CMYKProfile());
    const int n = int(rgbRef.size());
    std::vector<uint8_t> rgb;
    for (const RGBReference& r : rgbRef)
        rgb.insert(rgb.end(), r.rgb, r.rgb + 3);

    // sRGB -> Lab: the built-in profile against Argyll's sRGB reference profile.
    {
        // Run on 8-bit input, precalculated, so the limits match those of the precalculated case
        // in the closed-form test, with a little more room in the mean.
        const cXForm x(SRGB().get(), RGB8, LabD50().get(), LabF, 1, 0);
        std::vector<float> lab(size_t(n) * 3);
        Convert(x, rgb.data(), lab.data(), n);
        Stats s;
        for (int i = 0; i < n; ++i)
            s.Add(DE00(rgbRef[size_t(i)].lab, sCIELab{lab[size_t(3 * i)], lab[size_t(3 * i + 1)], lab[size_t(3 * i + 2)]}));
        Report("8-bit sRGB -> Lab vs Argyll sRGB", s);
        EXPECT_LT(s.mean, 0.3);
        EXPECT_LT(s.max, 1.0);
    }
    // sRGB -> CMYK -> Lab, each step precalculated as the colour bridge uses it, against Argyll's
    // round trip through the same profile.
    for (uint32_t flags : {0u, uint32_t(XFormFlag::NoPrecalculation)}) {
        // The two transforms meet in an 8-bit CMYK buffer, so the Lab result carries the rounding
        // of the inks as well as the error of both steps.
        const cXForm toCMYK(SRGB().get(), RGB8, CMYKProfile().get(), CMYK8, 1, flags);
        const cXForm toLab(CMYKProfile().get(), CMYK8, LabD50().get(), LabF, 1, flags);
        ASSERT_TRUE(toCMYK.IsValid() && toLab.IsValid());
        std::vector<uint8_t> cmyk(size_t(n) * 4);
        std::vector<float> lab(size_t(n) * 3);
        Convert(toCMYK, rgb.data(), cmyk.data(), n);
        Convert(toLab, cmyk.data(), lab.data(), n);
        // s gathers one colour difference per pixel, ink four differences per pixel, one for each
        // channel.
        Stats s, ink;
        for (int i = 0; i < n; ++i) {
            s.Add(DE00(rgbRef[size_t(i)].roundTrip,
                sCIELab{lab[size_t(3 * i)], lab[size_t(3 * i + 1)], lab[size_t(3 * i + 2)]}));
            // The ink difference is in percentage points: code 128 against a reference of 0.5
            // gives |0.502 - 0.5| * 100, about 0.2.
            for (int c = 0; c < 4; ++c)
                ink.Add(std::fabs(cmyk[size_t(4 * i + c)] / 255.0 - rgbRef[size_t(i)].cmyk[c]) * 100.0);
        }
        Report(flags ? "sRGB -> CMYK -> Lab vs Argyll, pipeline" : "sRGB -> CMYK -> Lab vs Argyll, 8-bit precalc", s);
        // The ink figures are printed without a limit. Different ink mixes can print the same
        // colour, so the test is decided by the Lab result.
        std::printf("[ accuracy ] %-44s mean %.3f%% max %.3f%% ink\n", "  CMYK values vs Argyll", ink.mean, ink.max);
        EXPECT_LT(s.mean, 1.0);
        EXPECT_LT(s.max, 5.0);
    }
}

TEST(XFormAccuracy, OurCMYKToLabAgreesWithTheReferenceTable)
{
    std::vector<RGBReference> rgbRef;
    std::vector<CMYKReference> cmykRef;
    ASSERT_TRUE(ReadReference(rgbRef, cmykRef));
    ASSERT_TRUE(CMYKProfile());
    const int n = int(cmykRef.size());
    std::vector<uint8_t> cmyk;
    // Packs the table rows into consecutive groups of four bytes, the layout CMYK8 describes.
    for (const CMYKReference& r : cmykRef)
        cmyk.insert(cmyk.end(), r.cmyk, r.cmyk + 4);
    for (uint32_t flags : {0u, uint32_t(XFormFlag::NoPrecalculation)}) {
        const cXForm x(CMYKProfile().get(), CMYK8, LabD50().get(), LabF, 1, flags);
        ASSERT_TRUE(x.IsValid());
        std::vector<float> lab(size_t(n) * 3);
        Convert(x, cmyk.data(), lab.data(), n);
        Stats s;
        for (int i = 0; i < n; ++i)
            s.Add(DE00(cmykRef[size_t(i)].lab, sCIELab{lab[size_t(3 * i)], lab[size_t(3 * i + 1)], lab[size_t(3 * i + 2)]}));
        Report(flags ? "CMYK -> Lab vs Argyll, pipeline" : "CMYK -> Lab vs Argyll, precalculated", s);
        // Only one conversion is measured here, so the limits are tighter than for the round trip
        // above: 0.5 and 3.0 instead of 1.0 and 5.0.
        EXPECT_LT(s.mean, 0.5);
        EXPECT_LT(s.max, 3.0);
    }
}

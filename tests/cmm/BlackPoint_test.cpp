// Black-point detection for the built-in profiles, our CMYK profile and gray profiles.

#include "TransformTestSupport.h"

#include "cmm/BlackPoint.h"

#include <gtest/gtest.h>

using namespace XFormTest;

namespace {

sCIELab LabOf(const sCIEXYZ& xyz)
{
    return LabFromXYZ(xyz);
}

// Changes the version on a copy, so that the profile handed in keeps its own for the other tests.
// The top byte holds the major version, 4.
cProfile::ptr_t AsVersion4(const cProfile& p)
{
    cProfile::ptr_t q(new cProfile(p));
    q->SetVersion(0x04200000u);
    return q;
}

} // namespace

TEST(BlackPoint, SRGBBlackIsZero)
{
    // Starts at 1 so that a result never written would show.
    sCIEXYZ b{1, 1, 1};
    EXPECT_TRUE(DetectBlackPoint(b, *SRGB(), 1, false, *LabD50()));
    EXPECT_NEAR(b.X, 0.0f, 1e-4);
    EXPECT_NEAR(b.Y, 0.0f, 1e-4);
    EXPECT_NEAR(b.Z, 0.0f, 1e-4);
}

TEST(BlackPoint, Version4MatrixShaperPerceptualEqualsRelative)
{
    // Version 4 alone does not bring in the fixed perceptual black that the CMYK profile gets
    // below: a matrix-shaper profile has the same black for both intents.
    const cProfile::ptr_t v4 = AsVersion4(*SRGB());
    sCIEXYZ perceptual, relative;
    EXPECT_TRUE(DetectBlackPoint(perceptual, *v4, 0, false, *LabD50()));
    EXPECT_TRUE(DetectBlackPoint(relative, *v4, 1, false, *LabD50()));
    EXPECT_FLOAT_EQ(perceptual.X, relative.X);
    EXPECT_FLOAT_EQ(perceptual.Y, relative.Y);
    EXPECT_FLOAT_EQ(perceptual.Z, relative.Z);
}

TEST(BlackPoint, Version4CMYKPerceptualIsTheReferenceMediumBlack)
{
    ASSERT_TRUE(CMYKProfile());
    const cProfile::ptr_t v4 = AsVersion4(*CMYKProfile());
    sCIEXYZ b;
    EXPECT_TRUE(DetectBlackPoint(b, *v4, 0, true, *LabD50()));
    // The fixed black of the ICC perceptual intent, whatever the inks reach: Y 0.0034731 is about
    // L* 3.1, while the next test finds the same profile's own black between 5 and 15.
    EXPECT_FLOAT_EQ(b.X, 0.00336f);
    EXPECT_FLOAT_EQ(b.Y, 0.0034731f);
    EXPECT_FLOAT_EQ(b.Z, 0.00287f);
}

TEST(BlackPoint, OurCMYKProfileHasANeutralInkBlack)
{
    ASSERT_TRUE(CMYKProfile());
    for (int intent : {0, 1}) {
        sCIEXYZ b;
        EXPECT_TRUE(DetectBlackPoint(b, *CMYKProfile(), intent, true, *LabD50())) << intent;
        const sCIELab lab = LabOf(b);
        // The profile's darkest black (all inks) lies near L* 10 (Argyll gives 9.8).
        EXPECT_GT(lab.L, 5.0f) << intent;
        EXPECT_LT(lab.L, 15.0f) << intent;
        EXPECT_NEAR(lab.a, 0.0f, 0.05f);
        EXPECT_NEAR(lab.b, 0.0f, 0.05f);
    }
}

TEST(BlackPoint, GrayBlackFollowsTheCurveAndStopsAtLStar50)
{
    const sCIExyY d50 = xyYFromXYZ(D50XYZ);
    sCIEXYZ b;
    EXPECT_TRUE(DetectBlackPoint(b, *Gray22(), 1, false, *LabD50()));
    EXPECT_NEAR(b.Y, 0.0f, 1e-4);
    // A gray whose darkest value reaches L* 60 gives the XYZ of L* 50.
    cToneCurve light;
    // Two entries make a straight line from 0.2784 to 1, so black has a Y of 0.2784. L* 50 is a Y
    // of about 0.184, and the result is held down to that.
    light.SetTable({uint16_t(0.2784f * 65535), 65535});
    const cProfile::ptr_t pale = MakeGrayProfile(&d50, &light);
    EXPECT_TRUE(DetectBlackPoint(b, *pale, 1, true, *LabD50()));
    const sCIEXYZ l50 = XYZFromLab(sCIELab{50.0f, 0.0f, 0.0f});
    EXPECT_NEAR(b.X, l50.X, 1e-4);
    EXPECT_NEAR(b.Y, l50.Y, 1e-4);
    EXPECT_NEAR(b.Z, l50.Z, 1e-4);
}

TEST(BlackPoint, UnsupportedIntentGivesZeroAndFalse)
{
    // The abstract Lab profile has no A2B1 and is no matrix-shaper.
    const cProfile::ptr_t abstract = MakeBCHSWProfile(0.0f, 1.0f, 0.0f, 0.0f, 5000, 5000);
    ASSERT_TRUE(abstract);
    // Not zero beforehand, so the zeros below show that the result is cleared on failure too.
    sCIEXYZ b{1, 1, 1};
    EXPECT_FALSE(DetectBlackPoint(b, *abstract, 1, false, *LabD50()));
    EXPECT_EQ(b.X, 0.0f);
    EXPECT_EQ(b.Y, 0.0f);
    EXPECT_EQ(b.Z, 0.0f);
}

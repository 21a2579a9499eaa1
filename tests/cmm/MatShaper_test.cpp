// Matrix-shaper stages and the connection-space conversion.

#include "CapturedMessages.h"

#include "cmm/BuiltinProfiles.h"
#include "cmm/ColorMath.h"
#include "cmm/MatShaper.h"
#include "cmm/Profile.h"

#include <gtest/gtest.h>

using namespace Vemar::CMM;

namespace {

cProfile::ptr_t LinearRGB(const sMatrix3& colorants)
{
    cProfile::ptr_t p(new cProfile);
    p->SetDeviceClass(MakeSignature("mntr"));
    const char* const names[3] = {"rXYZ", "gXYZ", "bXYZ"};
    for (int c = 0; c < 3; ++c)
        p->SetTag(int32_t(MakeSignature(names[c][0], names[c][1], names[c][2], names[c][3])),
            sCIEXYZ{colorants.m[0][c], colorants.m[1][c], colorants.m[2][c]});
    cToneCurve linear;
    linear.SetTable({0, 65535});
    p->SetTag(TagSig("rTRC"), linear);
    p->SetTag(TagSig("gTRC"), linear);
    p->SetTag(TagSig("bTRC"), linear);
    return p;
}

} // namespace

TEST(MatShaper, LinearIdentityInputHalvesIntoTheConnectionSpace)
{
    const cProfile::ptr_t p = LinearRGB(MatrixIdentity());
    const sMatShaper s = BuildInputShaper(*p);
    ASSERT_TRUE(s.IsUsable());
    EXPECT_EQ(s.flags, uint32_t(sMatShaper::Input));
    const uint16_t white[3] = {0xFFFF, 0xFFFF, 0xFFFF}, black[3] = {0, 0, 0};
    uint16_t out[3];
    s.Eval(white, out);
    EXPECT_EQ(out[0], 0x8000);
    EXPECT_EQ(out[2], 0x8000);
    s.Eval(black, out);
    EXPECT_EQ(out[0], 0);
}

TEST(MatShaper, OutputClipsAboveTwo)
{
    const cProfile::ptr_t p = LinearRGB(MatrixIdentity());
    const sMatShaper s = BuildOutputShaper(*p);
    ASSERT_TRUE(s.IsUsable());
    const uint16_t big[3] = {0xFFFF, 0x9000, 0x4000};
    uint16_t out[3];
    s.Eval(big, out);
    EXPECT_EQ(out[0], 0xFFFF);
    EXPECT_EQ(out[1], 0xFFFF);
    EXPECT_NEAR(out[2], 0x8000, 1);
}

TEST(MatShaper, MissingTagsOrASingularMatrixGiveAnUnusableStage)
{
    cProfile::ptr_t noTRC(new cProfile);
    noTRC->SetDeviceClass(MakeSignature("mntr"));
    EXPECT_FALSE(BuildInputShaper(*noTRC).IsUsable());
    EXPECT_FALSE(BuildOutputShaper(*noTRC).IsUsable());
    sMatrix3 singular;
    singular.m[0][0] = singular.m[1][0] = singular.m[2][0] = 1.0f;
    const cProfile::ptr_t flat = LinearRGB(singular);
    EXPECT_TRUE(BuildInputShaper(*flat).IsUsable());
    EXPECT_FALSE(BuildOutputShaper(*flat).IsUsable());
    EXPECT_FALSE(BuildJointShaper(*MakeSRGBProfile(), *flat).IsUsable());
}

TEST(MatShaper, ImpossibleFlagCombinationsHaveNoRoutine)
{
    for (uint32_t flags : {0u, 1u, 4u | 8u, 4u | 16u, 2u}) {
        CriticalLog log;
        sMatShaper s;
        s.flags = flags;
        s.SelectRoutine();
        EXPECT_FALSE(s.IsUsable()) << flags;
        EXPECT_TRUE(log.contains(QStringLiteral("Unexpected flag combination: %1\n").arg(flags, 0, 16)));
    }
}

TEST(MatShaper, CurvesOfDifferentLengthsShareOneCount)
{
    // A 'para'-like long red curve beside short green and blue tables.
    cProfile::ptr_t p = LinearRGB(MatrixIdentity());
    cToneCurve red, green, blue;
    const float g = 2.2f;
    red.BuildParametric(4096, 1, &g);
    green.BuildParametric(256, 1, &g);
    blue.SetTable({0, 10000, 65535});
    p->SetTag(TagSig("rTRC"), red);
    p->SetTag(TagSig("gTRC"), green);
    p->SetTag(TagSig("bTRC"), blue);
    const sMatShaper s = BuildInputShaper(*p);
    ASSERT_TRUE(s.IsUsable());
    EXPECT_EQ(s.first.entries, 4096);
    for (const auto& t : s.first.tables)
        EXPECT_EQ(t.size(), 4096u);
    for (int v = 0; v <= 0xFFFF; v += 0x1111) {
        const uint16_t in[3] = {uint16_t(v), uint16_t(v), uint16_t(v)};
        uint16_t out[3];
        s.Eval(in, out);
        EXPECT_NEAR(out[0], (red.Eval(uint16_t(v)) + 1) / 2, 2) << v;
        EXPECT_NEAR(out[1], (green.Eval(uint16_t(v)) + 1) / 2, 4) << v;
        EXPECT_NEAR(out[2], (blue.Eval(uint16_t(v)) + 1) / 2, 2) << v;
    }
}

TEST(MatShaper, GrayOutputDividesYByTheIlluminantY)
{
    const sCIExyY d50 = xyYFromXYZ(D50XYZ);
    cToneCurve linear;
    linear.SetTable({0, 65535});
    const cProfile::ptr_t gray = MakeGrayProfile(&d50, &linear);
    const sMatShaper in = BuildInputShaper(*gray), out = BuildOutputShaper(*gray);
    ASSERT_TRUE(in.IsUsable() && out.IsUsable());
    for (int v = 0; v <= 0xFFFF; v += 0x0FFF) {
        const uint16_t g[3] = {uint16_t(v), uint16_t(v), uint16_t(v)};
        uint16_t xyz[3], back[3];
        in.Eval(g, xyz);
        out.Eval(xyz, back);
        EXPECT_NEAR(back[0], v, 2) << v;
    }
}

// --- connection-space conversion ---

TEST(PCSConversion, KindsChooseTheRoutine)
{
    sPCSConversion::Side xyz, lab;
    lab.kind = sPCSConversion::Lab;
    sPCSConversion c;
    c.Setup(false, xyz, xyz, false, 0.0f);
    EXPECT_FALSE(c.HasRoutine());
    c.Setup(false, lab, lab, false, 0.0f);
    EXPECT_FALSE(c.HasRoutine());
    c.Setup(false, xyz, lab, false, 0.0f);
    ASSERT_TRUE(c.HasRoutine());
    const uint16_t zero[3] = {0, 0, 0};
    uint16_t out[3];
    c.Eval(zero, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0x8000);
    EXPECT_EQ(out[2], 0x8000);
    // D50 white in 1.15 is Lab 100, 0, 0.
    const uint16_t white[3] = {uint16_t(0.9642f * 32768 + 0.5f), 0x8000, uint16_t(0.8249f * 32768 + 0.5f)};
    c.Eval(white, out);
    EXPECT_NEAR(out[0], 0xFF00, 2);
    EXPECT_NEAR(out[1], 0x8000, 2);
    EXPECT_NEAR(out[2], 0x8000, 2);
    c.Setup(false, lab, xyz, false, 0.0f);
    EXPECT_TRUE(c.HasRoutine());
    CriticalLog log;
    sPCSConversion::Side bad;
    bad.kind = 7;
    c.Setup(false, bad, xyz, false, 0.0f);
    EXPECT_FALSE(c.HasRoutine());
    EXPECT_TRUE(log.contains(QStringLiteral("(internal) phase error\n")));
}

TEST(PCSConversion, BlackPointCompensationMapsBlackToBlackAndWhiteToWhite)
{
    sPCSConversion::Side in, out;
    in.blackPoint = sCIEXYZ{0.0f, 0.0f, 0.0f};
    out.blackPoint = sCIEXYZ{0.02f, 0.0207f, 0.017f};
    sPCSConversion c;
    c.Setup(false, in, out, true, 0.0f);
    ASSERT_TRUE(c.HasRoutine());
    const uint16_t black[3] = {0, 0, 0};
    uint16_t r[3];
    c.Eval(black, r);
    EXPECT_NEAR(r[0], 0.02f * 32768, 2);
    EXPECT_NEAR(r[1], 0.0207f * 32768, 2);
    const uint16_t white[3] = {uint16_t(0.9642f * 32768 + 0.5f), 0x8000, uint16_t(0.8249f * 32768 + 0.5f)};
    c.Eval(white, r);
    EXPECT_NEAR(r[0], white[0], 2);
    EXPECT_NEAR(r[1], white[1], 2);
    EXPECT_NEAR(r[2], white[2], 2);
    // Equal black points: no routine for XYZ to XYZ.
    c.Setup(false, out, out, true, 0.0f);
    EXPECT_FALSE(c.HasRoutine());
}

TEST(PCSConversion, AbsoluteIntentScalesByTheMediaWhites)
{
    sPCSConversion::Side in, out;
    out.mediaWhite = sCIEXYZ{0.9f, 0.95f, 0.8f};
    sMatrix3 m;
    EXPECT_TRUE(ComputeAbsoluteIntent(m, in, out, 1.0f));
    EXPECT_NEAR(m.m[0][0], 0.9642f / 0.9f, 1e-5);
    EXPECT_NEAR(m.m[1][1], 1.0f / 0.95f, 1e-5);
    EXPECT_FLOAT_EQ(m.m[0][1], 0.0f);
    // A singular adaptation matrix cannot be inverted: the bare whites are used, with no garbage.
    in.adaptation = sMatrix3();
    EXPECT_FALSE(ComputeAbsoluteIntent(m, in, out, 0.0f));
    EXPECT_NEAR(m.m[1][1], 1.0f / 0.95f, 1e-5);
}

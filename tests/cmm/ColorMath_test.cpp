#include "cmm/ColorMath.h"
#include "cmm/Signatures.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vemar::CMM;
using Vemar::Testing::MessageCapture;

namespace {

// The CIE 1976 formulas with their exact constants, in double precision: an independent oracle.
sCIELab ReferenceLab(double X, double Y, double Z, double Xw, double Yw, double Zw)
{
    auto f = [](double t) {
        const double eps = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
        return t > eps ? std::cbrt(t) : (kappa * t + 16.0) / 116.0;
    };
    const double fx = f(X / Xw), fy = f(Y / Yw), fz = f(Z / Zw);
    return sCIELab{float(116.0 * fy - 16.0), float(500.0 * (fx - fy)), float(200.0 * (fy - fz))};
}

} // namespace

TEST(Signatures, ColorSpaceCodesGiveTheirSignatures)
{
    struct Case
    {
        int code;
        const char* signature;
    };
    const Case cases[] = {{1, "GRAY"}, {2, "RGB "}, {3, "XYZ "}, {4, "Lab "}, {5, "GRAY"}, {6, "RGB "}, {7, "CMY "},
        {8, "CMYK"}, {9, "YCbr"}, {10, "Luv "}, {11, "LuvK"}, {12, "HSV "}, {13, "HLS "}, {14, "Yxy "}, {15, "MCH6"},
        {18, "MCH9"}, {19, "MCHA"}, {24, "MCHF"}};
    for (const Case& c : cases) {
        const char* s = c.signature;
        EXPECT_EQ(SignatureFromColorSpace(c.code), MakeSignature(s[0], s[1], s[2], s[3])) << c.code;
    }
    EXPECT_EQ(SignatureFromColorSpace(0), 0xFFFFFFFFu);
    EXPECT_EQ(SignatureFromColorSpace(25), 0xFFFFFFFFu);
    EXPECT_EQ(SignatureFromColorSpace(-1), 0xFFFFFFFFu);
}

TEST(Signatures, SignaturesGiveTheirCodes)
{
    // Every produced signature of codes 3..24 maps back to its code (the aliases 1, 2 map to 5, 6).
    for (int code = 3; code <= 24; ++code)
        EXPECT_EQ(ColorSpaceFromSignature(SignatureFromColorSpace(code)), code) << code;
    EXPECT_EQ(ColorSpaceFromSignature(SignatureFromColorSpace(1)), 5);
    EXPECT_EQ(ColorSpaceFromSignature(SignatureFromColorSpace(2)), 6);

    struct Case
    {
        const char* signature;
        int code;
    };
    const Case cases[] = {{"MCH6", 15}, {"6CLR", 15}, {"9CLR", 18}, {"ACLR", 19}, {"FCLR", 24}, {"MCHF", 24},
        {"MCH5", 0}, {"5CLR", 0}, {"GCLR", 0}, {"rgb ", 0}, {"\0\0\0\0", 0}};
    for (const Case& c : cases) {
        const char* s = c.signature;
        EXPECT_EQ(ColorSpaceFromSignature(MakeSignature(s[0], s[1], s[2], s[3])), c.code) << s;
    }
}

TEST(ColorMath, CubeRootMatchesTheLibraryCubeRoot)
{
    for (double t = 0.0089; t < 1e6; t *= 1.013) {
        const float r = CubeRoot(float(t));
        EXPECT_NEAR(r, std::cbrt(double(float(t))), 2e-6 * std::cbrt(t)) << t;
    }
}

TEST(ColorMath, CubeRootHoldsAtTheEndsOfTheFloatRange)
{
    // Normal numbers take the exponent from the bits, the rest go through frexp: both ends of
    // the normal range, the subnormals below it, and every residue of the exponent modulo 3.
    const float values[] = {std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
        std::numeric_limits<float>::denorm_min(), 1e-40f, 1e-30f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 0.125f, 1e30f};
    for (const float t : values) {
        const double expected = std::cbrt(double(t));
        EXPECT_NEAR(CubeRoot(t), expected, 2e-6 * expected) << t;
    }
}

TEST(ColorMath, LabFromXYZFollowsTheCIEFormulas)
{
    const float values[] = {0.0f, 0.002f, 0.008f, 0.0095f, 0.05f, 0.18f, 0.5f, 0.9f, 1.0f, 1.3f};
    for (float X : values) {
        for (float Y : values) {
            for (float Z : values) {
                if (X == 0.0f && Y == 0.0f && Z == 0.0f)
                    continue;
                const sCIELab lab = LabFromXYZ(sCIEXYZ{X, Y, Z});
                const sCIELab ref = ReferenceLab(X, Y, Z, 0.9642, 1.0, 0.8249);
                EXPECT_NEAR(lab.L, ref.L, 2e-3) << X << " " << Y << " " << Z;
                EXPECT_NEAR(lab.a, ref.a, 5e-3) << X << " " << Y << " " << Z;
                EXPECT_NEAR(lab.b, ref.b, 5e-3) << X << " " << Y << " " << Z;
            }
        }
    }
}

TEST(ColorMath, KnownLightnesses)
{
    struct Case
    {
        float Y;
        float L;
    };
    // Neutral greys relative to D50.
    const Case cases[] = {{1.0f, 100.0f}, {0.5f, 76.0693f}, {0.18f, 49.4961f}, {0.008856452f, 8.0f}, {0.001f, 0.9033f}};
    for (const Case& c : cases) {
        const sCIELab lab = LabFromXYZ(sCIEXYZ{0.9642f * c.Y, c.Y, 0.8249f * c.Y});
        EXPECT_NEAR(lab.L, c.L, 2e-3) << c.Y;
        EXPECT_NEAR(lab.a, 0.0f, 1e-3) << c.Y;
        EXPECT_NEAR(lab.b, 0.0f, 1e-3) << c.Y;
    }
}

TEST(ColorMath, LabXYZRoundTrips)
{
    const sCIEXYZ whites[] = {D50XYZ, {0.95047f, 1.0f, 1.08883f}};
    for (const sCIEXYZ& white : whites) {
        for (float L = 0.0f; L <= 100.0f; L += 12.5f) {
            for (float a = -100.0f; a <= 100.0f; a += 25.0f) {
                for (float b = -100.0f; b <= 100.0f; b += 25.0f) {
                    const sCIELab lab{L, a, b};
                    const sCIEXYZ xyz = XYZFromLab(lab, white);
                    // Colours outside the real gamut clip a negative component to 0.
                    if (xyz.X <= 0.0f || xyz.Y <= 0.0f || xyz.Z <= 0.0f)
                        continue;
                    const sCIELab back = LabFromXYZ(xyz, white);
                    EXPECT_NEAR(back.L, L, 2e-3) << L << " " << a << " " << b;
                    EXPECT_NEAR(back.a, a, 5e-3) << L << " " << a << " " << b;
                    EXPECT_NEAR(back.b, b, 5e-3) << L << " " << a << " " << b;
                }
            }
        }
    }
    // The forms without a white use D50.
    const sCIELab lab{63.0f, 21.0f, -34.0f};
    const sCIEXYZ a = XYZFromLab(lab);
    const sCIEXYZ b = XYZFromLab(lab, D50XYZ);
    EXPECT_FLOAT_EQ(a.X, b.X);
    EXPECT_FLOAT_EQ(a.Y, b.Y);
    EXPECT_FLOAT_EQ(a.Z, b.Z);
}

TEST(ColorMath, DegenerateLabAndXYZ)
{
    const sCIELab tiny = LabFromXYZ(sCIEXYZ{0.0f, 0.0f, 1e-6f});
    EXPECT_EQ(tiny.L, 0.0f);
    EXPECT_EQ(tiny.a, 0.0f);
    EXPECT_EQ(tiny.b, 0.0f);
    const sCIEXYZ dark = XYZFromLab(sCIELab{-0.5f, 20.0f, 20.0f});
    EXPECT_EQ(dark.X, 0.0f);
    EXPECT_EQ(dark.Y, 0.0f);
    EXPECT_EQ(dark.Z, 0.0f);
    const sCIELab white = LabFromXYZ(D50XYZ);
    EXPECT_NEAR(white.L, 100.0f, 1e-4);
    EXPECT_NEAR(white.a, 0.0f, 1e-4);
    EXPECT_NEAR(white.b, 0.0f, 1e-4);
}

TEST(ColorMath, LChFromLab)
{
    struct Case
    {
        sCIELab lab;
        sCIELCh lch;
    };
    const Case cases[] = {
        {{50, 0, 0}, {50, 0, 0}},
        {{50, -1, 0}, {50, 1, 180}},
        {{50, 0, 10}, {50, 10, 90}},
        {{50, 0, -10}, {50, 10, 270}},
        {{50, 3, 4}, {50, 5, 53.130102f}},
        {{150, 300, 0}, {100, 127.9961f, 0}},
        {{-5, -300, -300}, {0, 181.019336f, 225}},
    };
    for (const Case& c : cases) {
        const sCIELCh lch = LChFromLab(c.lab);
        EXPECT_NEAR(lch.L, c.lch.L, 1e-4) << c.lab.L << " " << c.lab.a << " " << c.lab.b;
        EXPECT_NEAR(lch.C, c.lch.C, 1e-3) << c.lab.L << " " << c.lab.a << " " << c.lab.b;
        EXPECT_NEAR(lch.h, c.lch.h, 1e-3) << c.lab.L << " " << c.lab.a << " " << c.lab.b;
        EXPECT_GE(lch.h, 0.0f);
        EXPECT_LT(lch.h, 360.0f);
    }
}

TEST(ColorMath, LChRoundTrips)
{
    for (float a = -120.0f; a <= 120.0f; a += 15.0f) {
        for (float b = -120.0f; b <= 120.0f; b += 15.0f) {
            const sCIELab back = LabFromLCh(LChFromLab(sCIELab{40.0f, a, b}));
            EXPECT_NEAR(back.L, 40.0f, 1e-5);
            EXPECT_NEAR(back.a, a, 2e-3) << a << " " << b;
            EXPECT_NEAR(back.b, b, 2e-3) << a << " " << b;
        }
    }
    // The result is clamped into the Lab box.
    const sCIELab clipped = LabFromLCh(sCIELCh{120.0f, 200.0f, 0.0f});
    EXPECT_EQ(clipped.L, 100.0f);
    EXPECT_NEAR(clipped.a, 127.9961f, 1e-4);
}

TEST(ColorMath, xyYRoundTrips)
{
    const sCIEXYZ values[] = {{0.9642f, 1.0f, 0.8249f}, {0.4124f, 0.2126f, 0.0193f}, {0.1f, 0.5f, 0.9f}};
    for (const sCIEXYZ& v : values) {
        const sCIExyY xyY = xyYFromXYZ(v);
        EXPECT_NEAR(xyY.x + xyY.y, (v.X + v.Y) / (v.X + v.Y + v.Z), 1e-6);
        EXPECT_EQ(xyY.Y, v.Y);
        const sCIEXYZ back = XYZFromxyY(xyY);
        EXPECT_NEAR(back.X, v.X, 1e-6);
        EXPECT_NEAR(back.Y, v.Y, 1e-6);
        EXPECT_NEAR(back.Z, v.Z, 1e-6);
    }
    // Degenerate input gives zeros instead of a division by zero.
    const sCIExyY none = xyYFromXYZ(sCIEXYZ{0, 0, 0});
    EXPECT_EQ(none.x, 0.0f);
    const sCIEXYZ flat = XYZFromxyY(sCIExyY{0.3f, 0.0f, 1.0f});
    EXPECT_EQ(flat.X, 0.0f);
}

TEST(ColorMath, Encodings)
{
    struct XYZCase
    {
        sCIEXYZ value;
        uint16_t encoded[3];
    };
    const XYZCase xyzCases[] = {
        {{0.5f, -0.1f, 0.5f}, {0, 0, 0}},
        {{2.5f, 1.0f, 0.0f}, {65535, 32768, 0}},
        {{0.9642f, 1.0f, 0.8249f}, {31595, 32768, 27030}},
        {{-0.2f, 0.5f, 1.99996f}, {0, 16384, 65535}},
    };
    for (const XYZCase& c : xyzCases) {
        uint16_t out[3] = {1, 1, 1};
        EncodeXYZ(c.value, out);
        EXPECT_EQ(out[0], c.encoded[0]) << c.value.X;
        EXPECT_EQ(out[1], c.encoded[1]) << c.value.Y;
        EXPECT_EQ(out[2], c.encoded[2]) << c.value.Z;
    }

    struct LabCase
    {
        sCIELab value;
        uint16_t v2[3];
        uint16_t v4[3];
    };
    const LabCase labCases[] = {
        {{100, 0, 0}, {65280, 32768, 32768}, {65535, 32896, 32896}},
        {{120, 200, -200}, {65280, 65535, 0}, {65535, 65535, 0}},
        {{0, -128, 127}, {0, 0, 65280}, {0, 0, 65535}},
        // 655.35 is not exact in single precision: L 50 encodes just below the half.
        {{50, 0.5f, -0.5f}, {32640, 32896, 32640}, {32767, 33025, 32768}},
    };
    for (const LabCase& c : labCases) {
        uint16_t v2[3], v4[3];
        EncodeLab(c.value, v2);
        EncodeLabV4(c.value, v4);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(v2[i], c.v2[i]) << c.value.L << " " << i;
            EXPECT_EQ(v4[i], c.v4[i]) << c.value.L << " " << i;
        }
    }

    // A NaN component encodes as 0 rather than an undefined conversion.
    uint16_t nan[3] = {1, 1, 1};
    EncodeLab(sCIELab{NAN, 0.0f, 0.0f}, nan);
    EXPECT_EQ(nan[0], 0);
}

TEST(ColorMath, EncodedLabRoundTrips)
{
    for (int v = 0; v <= 0xFFFF; v += 7) {
        const uint16_t in[3] = {uint16_t(v > 0xFF00 ? 0xFF00 : v), uint16_t(v), uint16_t(0xFFFF - v)};
        uint16_t out[3];
        EncodeLab(LabFromEncoded(in), out);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[i], in[i]) << v << " " << i;

        const uint16_t in4[3]
            = {uint16_t(v), uint16_t(v > 0xFEFF ? 0xFEFF : v), uint16_t(0xFEFF - (v > 0xFEFF ? 0xFEFF : v))};
        uint16_t out4[3];
        EncodeLabV4(LabFromEncodedV4(in4), out4);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out4[i], in4[i]) << v << " " << i;

        const uint16_t xyz[3] = {uint16_t(v), uint16_t(v / 2), uint16_t(v / 3)};
        uint16_t xyzOut[3];
        EncodeXYZ(XYZFromEncoded(xyz), xyzOut);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(xyzOut[i], xyz[i]) << v << " " << i;
    }
}

TEST(ColorMath, WhitePointFromTemperature)
{
    struct Case
    {
        int kelvin;
        float x;
        float y;
    };
    // CIE daylight chromaticities (D50, D55, D65, D75 with the current c2 give 5003, 5503, 6504, 7504 K).
    const Case cases[] = {{5003, 0.3457f, 0.3586f}, {5503, 0.3324f, 0.3475f}, {6504, 0.3127f, 0.3291f},
        {7504, 0.2990f, 0.3150f}, {4000, 0.3823f, 0.3838f}};
    for (const Case& c : cases) {
        sCIExyY xyY;
        ASSERT_TRUE(WhitePointFromTemp(c.kelvin, xyY)) << c.kelvin;
        EXPECT_NEAR(xyY.x, c.x, 2e-4) << c.kelvin;
        EXPECT_NEAR(xyY.y, c.y, 2e-4) << c.kelvin;
        EXPECT_EQ(xyY.Y, 1.0f);
        sCIEXYZ xyz;
        ASSERT_TRUE(WhitePointFromTemp(c.kelvin, xyz));
        const sCIEXYZ expected = XYZFromxyY(xyY);
        EXPECT_NEAR(xyz.X, expected.X, 1e-6);
        EXPECT_EQ(xyz.Y, 1.0f);
        EXPECT_NEAR(xyz.Z, expected.Z, 1e-6);
    }
    // The ends of the locus are accepted.
    sCIExyY end;
    EXPECT_TRUE(WhitePointFromTemp(25000, end));
    EXPECT_NEAR(end.x, 0.2499f, 2e-4);

    // Both formulas meet at 7000 K.
    sCIExyY at7000, at7001;
    ASSERT_TRUE(WhitePointFromTemp(7000, at7000));
    ASSERT_TRUE(WhitePointFromTemp(7001, at7001));
    EXPECT_NEAR(at7000.x, at7001.x, 2e-4);
    EXPECT_NE(at7000.x, at7001.x);
}

TEST(ColorMath, WhitePointFromTemperatureRefusesOutsideTheLocus)
{
    for (int kelvin : {3999, 25001, 0, -6500}) {
        MessageCapture log;
        sCIExyY xyY{0.1f, 0.2f, 0.3f};
        EXPECT_FALSE(WhitePointFromTemp(kelvin, xyY));
        EXPECT_EQ(xyY.x, 0.1f);
        EXPECT_EQ(xyY.y, 0.2f);
        EXPECT_EQ(xyY.Y, 0.3f);
        sCIEXYZ xyz{0.4f, 0.5f, 0.6f};
        EXPECT_FALSE(WhitePointFromTemp(kelvin, xyz));
        EXPECT_EQ(xyz.X, 0.4f);
        EXPECT_EQ(log.count(), 2);
        EXPECT_TRUE(log.logged("WhitePointFromTemp: invalid temperature\n"));
    }
}

TEST(ColorMath, NonFiniteValuesGiveDefinedResults)
{
    // Conversions to integers clamp in float first: NaN encodes as 0, infinities as the ends.
    uint16_t out[3] = {1, 1, 1};
    EncodeXYZ(sCIEXYZ{INFINITY, NAN, -INFINITY}, out);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EncodeLabV4(sCIELab{INFINITY, -INFINITY, NAN}, out);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EncodeLab(sCIELab{-INFINITY, INFINITY, 0.0f}, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 65535);

    // Floating results may be NaN but the calls complete.
    EXPECT_TRUE(std::isnan(CubeRoot(NAN)));
    (void)CubeRoot(INFINITY);
    (void)LabFromXYZ(sCIEXYZ{NAN, INFINITY, 1.0f});
    (void)XYZFromLab(sCIELab{INFINITY, NAN, 0.0f});
    const sCIELCh lch = LChFromLab(sCIELab{50.0f, INFINITY, -INFINITY});
    EXPECT_NEAR(lch.h, 315.0f, 0.01f);
}

#include "cmm/ColorMath.h"
#include "cmm/WhitePoint.h"

#include "CurveAndMatrixBuilders.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

using namespace Vemar::CMM;

namespace {

using CmmTest::Matrix;

void ExpectMatrixNear(const sMatrix3& actual, const sMatrix3& expected, float tolerance)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(actual.m[i][j], expected.m[i][j], tolerance) << "row " << i << " column " << j;
}

const sCIExyY SRGBPrimaries[3] = {{0.64f, 0.33f, 1.0f}, {0.30f, 0.60f, 1.0f}, {0.15f, 0.06f, 1.0f}};

} // namespace

TEST(Matrix, InverseAndProducts)
{
    const sMatrix3 m = Matrix({2, 0, 1, 1, 3, 0, 0, 1, 4});
    sMatrix3 inverse;
    ASSERT_TRUE(MatrixInverse(m, inverse));
    ExpectMatrixNear(MatrixMultiply(m, inverse), MatrixIdentity(), 1e-6f);
    ExpectMatrixNear(MatrixMultiply(inverse, m), MatrixIdentity(), 1e-6f);

    // A zero leading element needs a row exchange.
    const sMatrix3 permuted = Matrix({0, 1, 0, 0, 0, 2, 4, 0, 0});
    ASSERT_TRUE(MatrixInverse(permuted, inverse));
    ExpectMatrixNear(inverse, Matrix({0, 0, 0.25f, 1, 0, 0, 0, 0.5f, 0}), 1e-7f);

    // Singular and nearly singular matrices are refused without touching the output.
    for (const sMatrix3& singular : {Matrix({1, 2, 3, 2, 4, 6, 0, 1, 1}), Matrix({1, 0, 0, 0, 1e-7f, 0, 0, 0, 1}),
             Matrix({0, 0, 0, 0, 0, 0, 0, 0, 0}), Matrix({NAN, 0, 0, 0, 1, 0, 0, 0, 1})}) {
        sMatrix3 out = Matrix({9, 9, 9, 9, 9, 9, 9, 9, 9});
        EXPECT_FALSE(MatrixInverse(singular, out));
        EXPECT_EQ(out.m[1][1], 9.0f);
    }

    const sCIEXYZ v = MatrixEval(Matrix({1, 2, 3, 0, 1, 0, -1, 0, 1}), sCIEXYZ{1, 2, 3});
    EXPECT_EQ(v.X, 14.0f);
    EXPECT_EQ(v.Y, 2.0f);
    EXPECT_EQ(v.Z, 2.0f);
}

TEST(Matrix, FixedPointMatrices)
{
    const sMatrix3Fixed fixed
        = MatrixFixedFromFloat(Matrix({1, -0.5f, 0.25f, 1.5f / 65536, -1.5f / 65536, 0, 0, 0, 2}));
    EXPECT_EQ(fixed.m[0][0], 0x10000);
    EXPECT_EQ(fixed.m[0][1], -0x8000);
    EXPECT_EQ(fixed.m[0][2], 0x4000);
    EXPECT_EQ(fixed.m[1][0], 2); // halves round away from zero
    EXPECT_EQ(fixed.m[1][1], -2);
    EXPECT_EQ(fixed.m[2][2], 0x20000);

    const sMatrix3Fixed identity = MatrixFixedIdentity();
    sMatrix3Fixed near = identity;
    near.m[2][1] = 6; // 9.2e-5
    EXPECT_TRUE(MatrixFixedEquals(identity, near, 1e-4f));
    near.m[2][1] = 7; // 1.07e-4
    EXPECT_FALSE(MatrixFixedEquals(identity, near, 1e-4f));

    sMatrix3Fixed copy;
    MatrixFixedCopy(copy, near);
    EXPECT_EQ(copy.m[2][1], 7);
    sMatrix3Fixed other = identity;
    MatrixFixedSwap(copy, other);
    EXPECT_EQ(copy.m[2][1], 0);
    EXPECT_EQ(other.m[2][1], 7);
}

TEST(WhitePoint, BradfordD65ToD50)
{
    // Lindbloom's published Bradford matrix, for his D65 (0.95047, 1, 1.08883) and D50 (0.96422,
    // 1, 0.82521).
    sMatrix3 m;
    ASSERT_TRUE(AdaptationMatrix(m, sCIEXYZ{0.95047f, 1.0f, 1.08883f}, sCIEXYZ{0.96422f, 1.0f, 0.82521f}));
    ExpectMatrixNear(m,
        Matrix({1.0478112f, 0.0228866f, -0.0501270f, 0.0295424f, 0.9904844f, -0.0170491f, -0.0092345f, 0.0150436f,
            0.7521316f}),
        2e-6f);
    sMatrix3 back;
    ASSERT_TRUE(AdaptationMatrix(back, sCIEXYZ{0.96422f, 1.0f, 0.82521f}, sCIEXYZ{0.95047f, 1.0f, 1.08883f}));
    ExpectMatrixNear(back,
        Matrix({0.9555766f, -0.0230393f, 0.0631636f, -0.0282895f, 1.0099416f, 0.0210077f, 0.0122982f, -0.0204830f,
            1.3299098f}),
        2e-6f);

    // A cone matrix given explicitly is used; the Bradford default equals passing Bradford.
    const sMatrix3 bradford = BradfordMatrix();
    sMatrix3 explicitCone;
    ASSERT_TRUE(ComputeChromaticAdaptation(explicitCone, sCIEXYZ{0.95047f, 1.0f, 1.08883f}, D50XYZ, bradford));
    sMatrix3 byDefault;
    ASSERT_TRUE(AdaptationMatrix(byDefault, sCIEXYZ{0.95047f, 1.0f, 1.08883f}, D50XYZ, nullptr));
    ExpectMatrixNear(explicitCone, byDefault, 0.0f);
    // von Kries in XYZ itself (identity cone) scales each component by the white ratio.
    sMatrix3 xyzScaling;
    const sMatrix3 identity = MatrixIdentity();
    ASSERT_TRUE(AdaptationMatrix(xyzScaling, sCIEXYZ{0.95047f, 1.0f, 1.08883f}, D50XYZ, &identity));
    ExpectMatrixNear(xyzScaling, Matrix({0.9642f / 0.95047f, 0, 0, 0, 1, 0, 0, 0, 0.8249f / 1.08883f}), 1e-6f);
}

TEST(WhitePoint, AdaptationIdentities)
{
    sMatrix3 same;
    ASSERT_TRUE(AdaptationMatrix(same, D50XYZ, D50XYZ));
    ExpectMatrixNear(same, MatrixIdentity(), 1e-6f);

    const sCIEXYZ value{0.3f, 0.4f, 0.5f};
    sCIEXYZ out;
    ASSERT_TRUE(AdaptToIlluminant(out, D50XYZ, D50XYZ, value));
    EXPECT_NEAR(out.X, value.X, 1e-6f);
    EXPECT_NEAR(out.Y, value.Y, 1e-6f);
    EXPECT_NEAR(out.Z, value.Z, 1e-6f);

    // The source white goes to the target white.
    for (int kelvin : {4000, 5003, 6504, 9300, 20000}) {
        sCIEXYZ white;
        ASSERT_TRUE(WhitePointFromTemp(kelvin, white));
        ASSERT_TRUE(AdaptToIlluminant(out, D50XYZ, white, D50XYZ));
        EXPECT_NEAR(out.X, white.X, 2e-6f) << kelvin;
        EXPECT_NEAR(out.Y, white.Y, 2e-6f) << kelvin;
        EXPECT_NEAR(out.Z, white.Z, 2e-6f) << kelvin;
    }

    // A singular cone matrix is refused and leaves the output as it was.
    sMatrix3 untouched = Matrix({7, 7, 7, 7, 7, 7, 7, 7, 7});
    const sMatrix3 flat = Matrix({1, 1, 1, 1, 1, 1, 0, 0, 1});
    EXPECT_FALSE(ComputeChromaticAdaptation(untouched, D50XYZ, D50XYZ, flat));
    EXPECT_EQ(untouched.m[0][0], 7.0f);
}

TEST(WhitePoint, RGBToXYZMatrix)
{
    sMatrix3 m;
    ASSERT_TRUE(BuildRGB2XYZTransferMatrix(m, sCIExyY{0.3127f, 0.3290f, 1.0f}, SRGBPrimaries));
    // The published sRGB matrix (IEC 61966-2-1, D65).
    ExpectMatrixNear(
        m, Matrix({0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f}), 2e-4f);

    sCIExyY d65;
    ASSERT_TRUE(WhitePointFromTemp(6504, d65));
    ASSERT_TRUE(BuildRGB2XYZTransferMatrix(m, d65, SRGBPrimaries));
    EXPECT_NEAR(m.m[1][0] + m.m[1][1] + m.m[1][2], 1.0f, 1e-6f);
    // The columns add up to the white.
    const sCIEXYZ white = XYZFromxyY(d65);
    EXPECT_NEAR(m.m[0][0] + m.m[0][1] + m.m[0][2], white.X, 1e-6f);
    EXPECT_NEAR(m.m[2][0] + m.m[2][1] + m.m[2][2], white.Z, 1e-6f);

    // Adapted to D50 it becomes the matrix of an ICC sRGB profile, whose columns add up to D50.
    ASSERT_TRUE(AdaptMatrixToD50(m, d65));
    EXPECT_NEAR(m.m[0][0] + m.m[0][1] + m.m[0][2], D50X, 1e-5f);
    EXPECT_NEAR(m.m[1][0] + m.m[1][1] + m.m[1][2], D50Y, 1e-5f);
    EXPECT_NEAR(m.m[2][0] + m.m[2][1] + m.m[2][2], D50Z, 1e-5f);
    ExpectMatrixNear(
        m, Matrix({0.4361f, 0.3851f, 0.1431f, 0.2225f, 0.7169f, 0.0606f, 0.0139f, 0.0971f, 0.7141f}), 1e-3f);
    // And back.
    ASSERT_TRUE(AdaptMatrixFromD50(m, d65));
    EXPECT_NEAR(m.m[1][0] + m.m[1][1] + m.m[1][2], 1.0f, 1e-5f);
    EXPECT_NEAR(m.m[0][0] + m.m[0][1] + m.m[0][2], white.X, 1e-5f);

    // Primaries on one line.
    const sCIExyY collinear[3] = {{0.2f, 0.2f, 1.0f}, {0.3f, 0.3f, 1.0f}, {0.4f, 0.4f, 1.0f}};
    sMatrix3 untouched = Matrix({5, 5, 5, 5, 5, 5, 5, 5, 5});
    EXPECT_FALSE(BuildRGB2XYZTransferMatrix(untouched, d65, collinear));
    EXPECT_EQ(untouched.m[2][2], 5.0f);
}

TEST(WhitePoint, TemperatureOfPublishedWhitePoints)
{
    struct Case
    {
        const char* name;
        float x;
        float y;
        float kelvin;
        float tolerance;
    };
    // Correlated colour temperatures as published for the CIE illuminants (Robertson's method
    // agrees with them within a few kelvin).
    const Case cases[] = {
        {"A", 0.44757f, 0.40745f, 2856.0f, 3.0f},
        {"D50", 0.34567f, 0.35850f, 5003.0f, 5.0f},
        {"D55", 0.33242f, 0.34743f, 5503.0f, 5.0f},
        {"D65", 0.31271f, 0.32902f, 6504.0f, 6.0f},
        {"D75", 0.29902f, 0.31485f, 7504.0f, 8.0f},
        {"C", 0.31006f, 0.31616f, 6774.0f, 6.0f},
        // Published to ten kelvin.
        {"F2", 0.37208f, 0.37529f, 4230.0f, 10.0f},
        {"F11", 0.38052f, 0.37713f, 4000.0f, 10.0f},
        // Practically on the Planckian locus at 3000 K (McCamy's estimate gives 3006 K); the
        // reprint's 325-mired typo (u = 0.24702) would put it at 2987 K.
        {"3000 K", 0.4369f, 0.4041f, 3001.0f, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(TempFromWhitePoint(sCIExyY{c.x, c.y, 1.0f}), c.kelvin, c.tolerance) << c.name;
}

TEST(WhitePoint, TemperatureAlongRobertsonsTable)
{
    // Points on the locus rows of the table (converted from u, v to x, y) give the rows'
    // temperatures; the mired rows printed in the description and a few between them.
    struct Row
    {
        float mired;
        float u;
        float v;
    };
    const Row rows[] = {{10, 0.18066f, 0.26589f}, {50, 0.18388f, 0.27709f}, {100, 0.19032f, 0.29326f},
        {175, 0.20525f, 0.31647f}, {200, 0.21142f, 0.32312f}, {300, 0.24010f, 0.34308f}, {400, 0.27218f, 0.35407f},
        {500, 0.30505f, 0.35907f}, {575, 0.32931f, 0.36038f}};
    for (const Row& r : rows) {
        const float d = 2.0f * r.u - 8.0f * r.v + 4.0f;
        const sCIExyY white{3.0f * r.u / d, 2.0f * r.v / d, 1.0f};
        EXPECT_NEAR(TempFromWhitePoint(white), 1e6f / r.mired, 1e6f / r.mired * 2e-3f) << r.mired;
    }
    // Far off the locus the lines no longer change sign.
    EXPECT_EQ(TempFromWhitePoint(sCIExyY{0.6f, 0.3f, 1.0f}), -1.0f);
}

TEST(WhitePoint, Names)
{
    struct Case
    {
        sCIExyY white;
        const char* name;
    };
    sCIExyY d50;
    ASSERT_TRUE(WhitePointFromTemp(5000, d50));
    sCIExyY d93;
    ASSERT_TRUE(WhitePointFromTemp(9300, d93));
    sCIExyY d149;
    ASSERT_TRUE(WhitePointFromTemp(14900, d149));
    sCIExyY d64;
    ASSERT_TRUE(WhitePointFromTemp(6400, d64));
    const Case cases[] = {
        {{0.3127f, 0.3291f, 1.0f}, "D65 (daylight)"},
        {{0.3128f, 0.3290f, 1.0f}, "D65 (daylight)"},
        {d50, "D50"},
        // Above 9000 K daylight entries 100 K apart lie within the tolerance of each other and the
        // first of them wins.
        {d93, "D91"},
        {d149, "D143"},
        {{0.4476f, 0.4074f, 1.0f}, "CIE illuminant A"},
        {{0.3101f, 0.3162f, 1.0f}, "CIE illuminant C"},
        {{0.4369f, 0.4041f, 1.0f}, "3001K"},
        {{0.6f, 0.3f, 1.0f}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WhitePointName(c.white), QString::fromUtf8(c.name)) << c.name;

    // Within the tolerance of both D65 (daylight) and D64: the first entry of the table wins.
    const sCIExyY between{(0.3127f + d64.x) / 2, (0.3291f + d64.y) / 2, 1.0f};
    const float toD64 = (between.x - d64.x) * (between.x - d64.x) + (between.y - d64.y) * (between.y - d64.y);
    ASSERT_LE(toD64, 5e-6f);
    EXPECT_EQ(WhitePointName(between), QStringLiteral("D65 (daylight)"));
    EXPECT_EQ(WhitePointName(d64), QStringLiteral("D64"));
}

TEST(WhitePoint, Descriptions)
{
    EXPECT_EQ(WhitePointDescription(sCIExyY{0.3127f, 0.3291f, 1.0f}), QStringLiteral("WhitePoint : D65 (daylight)"));
    sCIExyY d50;
    ASSERT_TRUE(WhitePointFromTemp(5000, d50));
    EXPECT_EQ(WhitePointDescription(d50), QStringLiteral("WhitePoint : D50"));
    EXPECT_EQ(WhitePointDescription(sCIExyY{0.4369f, 0.4041f, 1.0f}), QStringLiteral("White point near 3001K"));
    EXPECT_EQ(
        WhitePointDescription(sCIExyY{0.6f, 0.3f, 1.0f}), QStringLiteral("Unknown white point (x:0.6, y:0.3, Y:1)"));
    EXPECT_EQ(WhitePointDescription(sCIExyY{0.6123f, 0.2987f, 0.5f}),
        QStringLiteral("Unknown white point (x:0.61, y:0.3, Y:0.5)"));
}

TEST(WhitePoint, NonFiniteWhites)
{
    const sCIExyY nan{NAN, NAN, 1.0f};
    EXPECT_EQ(TempFromWhitePoint(nan), -1.0f);
    EXPECT_EQ(WhitePointName(nan), QString());
    EXPECT_TRUE(WhitePointDescription(nan).startsWith(QStringLiteral("Unknown white point (x:")));

    // Whites just past the 0-mired isotemperature line have temperatures far beyond the int range;
    // their names must still be digits (not an overflowed conversion). Walk y up from the line.
    const float u0 = 0.18006f, v0 = 0.26352f;
    const float den = 2.0f * u0 - 8.0f * v0 + 4.0f;
    const float x = 3.0f * u0 / den;
    float y = 2.0f * v0 / den;
    int huge = 0;
    for (int step = 0; step < 200 && huge == 0; ++step, y = std::nextafter(y, 1.0f)) {
        const float t = TempFromWhitePoint(sCIExyY{x, y, 1.0f});
        if (t > 4.0e9f) {
            ++huge;
            const QString name = WhitePointName(sCIExyY{x, y, 1.0f});
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{9,}K$")).match(name).hasMatch())
                << name.toStdString();
            EXPECT_TRUE(WhitePointDescription(sCIExyY{x, y, 1.0f}).startsWith(QStringLiteral("White point near ")));
        }
    }
    EXPECT_EQ(huge, 1) << "no white with a temperature beyond the int range found near the line";
    // Huge matrix elements saturate in fixed point instead of overflowing.
    const sMatrix3Fixed fixed = MatrixFixedFromFloat(Matrix({INFINITY, -1e12f, NAN, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fixed.m[0][0], 0x7FFFFFFF);
    EXPECT_EQ(fixed.m[0][1], -0x7FFFFFFF - 1);
    EXPECT_EQ(fixed.m[0][2], 0);
}

/*
 * Checks 16-bit tone curves and float sample arrays against values computed independently in the
 * tests. The anonymous namespace holds a double-precision model: a shared list of parameter sets
 * goes through Formula and then Expected, giving the reference for tables built with
 * BuildParametric. Later tests build on that by reversing, joining, resampling and smoothing
 * curves, and comparing the results with closed forms or with round trips. A recurring theme is
 * the stored checksum, which decides whether a curve is reversed by its formula or from its table.
 * The SampledCurve tests work on the same 0..65535 scale, but in float.
 */
#include "cmm/ColorMath.h"
#include "cmm/SampledCurve.h"
#include "cmm/ToneCurve.h"

#include "CurveAndMatrixBuilders.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Vemar::CMM;
using Vemar::Testing::MessageCapture;

namespace {

using CmmTest::Gamma;
using CmmTest::TableCurve;

struct Parametric
{
    const char* name;
    int type;
    // Order is g, a, b, c, d, e, f. Values a row leaves out are zero-initialised, and the test of
    // unused parameters compares against that same 0.
    float params[7];
};

// Forward formulas whose inverses are well defined on 0..1.
const Parametric Curves[] = {
    {"gamma 2.2", 1, {2.2f}},
    {"gamma 2.4 with offset", 2, {2.4f, 1.2f, -0.2f}},
    {"gamma 2 with flare", 3, {2.0f, 0.9f, 0.1f, 0.05f}},
    {"sRGB", 4, {2.4f, 1.0f / 1.055f, 0.055f / 1.055f, 1.0f / 12.92f, 0.04045f}},
    {"gamma 2.2 with linear toe and offsets", 5, {2.2f, 0.95f, 0.05f, 0.2f, 0.1f, 0.01f, 0.0043f}},
};

// The formula in double precision.
double Formula(int type, const float* p, double x)
{
    // All seven values are read whatever the type, so p must point to seven floats even for type
    // 1, which uses only g.
    const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
    switch (type) {
    case 1:
        return std::pow(x, g);
    case 2:
        // With a = 1.2 and b = -0.2 the curve leaves zero at x = 1/6. The second test keeps a base
        // that rounding made zero or negative away from pow, which returns NaN for a negative base
        // and a fractional exponent.
        return (x >= -b / a && a * x + b > 0) ? std::pow(a * x + b, g) : 0.0;
    case 3:
        return x >= -b / a ? std::pow(a * x + b, g) + c : c;
    case 4:
        return x >= d ? (a * x + b > 0 ? std::pow(a * x + b, g) : 0.0) : c * x;
    case 5:
        return x >= d ? std::pow(a * x + b, g) + e : c * x + f;
    case -1:
        return std::pow(x, 1 / g);
    case -2:
        return std::max(0.0, (std::pow(x, 1 / g) - b) / a);
    case -3:
        // Below the flare c no input exists that could have produced x. The value -b/a is negative
        // for the listed set (-0.111), and Expected turns it into 0.
        return x < c ? -b / a : std::max(0.0, (std::pow(x - c, 1 / g) - b) / a);
    case -4:
        // An inverse switches branch at the forward curve's output for x = d, not at d itself. For
        // the sRGB set that is ((0.04045 + 0.055) / 1.055)^2.4, about 0.00313.
        return x >= std::pow(a * d + b, g) ? (std::pow(x, 1 / g) - b) / a : x / c;
    default:
        // Type -5 lands here. The listed set meets at its break: 0.145^2.2 + 0.01 and 0.2 * 0.1 +
        // 0.0043 are both about 0.0243, so neither branch leaves a jump.
        return x >= std::pow(a * d + b, g) + e ? (std::pow(x - e, 1 / g) - b) / a : (x - f) / c;
    }
}

// Clamps to the 16-bit range but does not round, so callers have to allow for the rounding in the
// table. Type -5 needs the lower clamp: for x below f its linear part is negative.
double Expected(int type, const float* p, double x)
{
    const double y = Formula(type, p, x) * 65535.0;
    return std::min(65535.0, std::max(0.0, y));
}

} // namespace

TEST(ToneCurve, ParametricTypesFollowTheirFormulas)
{
    for (const Parametric& c : Curves) {
        // The inverse type takes the forward curve's parameters unchanged; only the sign of the
        // type differs.
        for (int type : {c.type, -c.type}) {
            cToneCurve curve;
            curve.BuildParametric(1024, type, c.params);
            // A fatal check, because the loop below indexes 1024 entries.
            ASSERT_EQ(curve.EntryCount(), 1024);
            EXPECT_EQ(curve.Type(), type);
            for (int i = 0; i < 1024; ++i) {
                // Samples include both ends: entry 0 is x = 0 and entry 1023 is exactly x = 1,
                // hence the division by 1023 and not 1024.
                const double x = i / 1023.0;
                ASSERT_NEAR(curve.Table()[size_t(i)], Expected(type, c.params, x), 1.0)
                    << c.name << " type " << type << " entry " << i;
            }
            // Unused parameters are 0.
            for (int k = ParametricParamCount(type); k < cToneCurve::ParamCount; ++k)
                EXPECT_EQ(curve.Params()[k], 0.0f);
            // A freshly built curve must match its own checksum, since Reverse relies on that
            // match to use the formula.
            EXPECT_EQ(curve.StoredChecksum(), curve.Checksum());
        }
    }
}

TEST(ToneCurve, ParametricEdgeCases)
{
    const float one = 1.0f;
    cToneCurve big;
    // A count that is too large and a negative one both end up at 65530 entries.
    big.BuildParametric(70000, 1, &one);
    EXPECT_EQ(big.EntryCount(), 65530);
    cToneCurve negative;
    negative.BuildParametric(-3, 1, &one);
    EXPECT_EQ(negative.EntryCount(), 65530);

    // 65535 / 255 is exactly 257, so a 256-entry linear table has no rounding error and can be
    // compared for equality.
    const cToneCurve linear = Gamma(256, 1.0f);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(linear.Table()[size_t(i)], i * 257) << i;

    const Parametric& srgb = Curves[3];
    for (int type : {4, -4}) {
        cToneCurve c;
        c.BuildParametric(4096, type, srgb.params);
        EXPECT_EQ(c.Table().front(), 0) << type;
        EXPECT_EQ(c.Table().back(), 65535) << type;
    }

    // Type 2: zero where a x + b <= 0; type -2 is never negative.
    cToneCurve two;
    // With 601 entries the step is 1/600, which puts entry 100 exactly at x = 1/6, where 1.2x -
    // 0.2 reaches zero. Entry 110 has the base 0.02, and 0.02^2.4 * 65535 is about 5.
    two.BuildParametric(601, 2, Curves[1].params);
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(two.Table()[size_t(i)], 0) << i;
    EXPECT_GT(two.Table()[110], 0);
    const float shifted[3] = {2.0f, 1.0f, 0.3f};
    cToneCurve inverse;
    // At x = 0 the formula gives (0 - 0.3) / 1 = -0.3, which has to be stored as 0 and must not
    // wrap round to a large 16-bit value.
    inverse.BuildParametric(256, -2, shifted);
    EXPECT_EQ(inverse.Table().front(), 0);

    // Degenerate parameters give NaN or infinite values before rounding: NaN becomes 0 and
    // overflow full scale, never an undefined conversion.
    const float zeroGamma = 0.0f;
    cToneCurve flat;
    flat.BuildParametric(16, -1, &zeroGamma); // x^(1/0)
    // With an infinite exponent, 0 stays 0 and 1 stays 1, so the two ends are still well defined.
    EXPECT_EQ(flat.Table().front(), 0);
    EXPECT_EQ(flat.Table().back(), 65535);
    const float nanParams[3] = {NAN, 1.0f, 0.0f};
    cToneCurve nan;
    nan.BuildParametric(16, 2, nanParams);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(nan.Table()[size_t(i)], 0) << i;
    EXPECT_EQ(nan.Table()[15], 65535); // pow(1, NaN) is 1
    const float zeroSlope[5] = {2.4f, 0.0f, 0.0f, 0.0f, 0.5f};
    cToneCurve zero;
    zero.BuildParametric(16, -4, zeroSlope); // divides by a = 0 and c = 0
    // Only the size is checked, because the values themselves have no meaningful reference here.
    EXPECT_EQ(zero.EntryCount(), 16);

    // One entry samples the formula at 0.
    cToneCurve single;
    single.BuildParametric(1, 3, Curves[2].params);
    ASSERT_EQ(single.EntryCount(), 1);
    // The base at x = 0 is b = 0.1, so the value is 0.1^2 + 0.05 = 0.06 of full scale, about 3932.
    EXPECT_NEAR(single.Table()[0], 0.01f * 0 + std::lround((0.1 * 0.1 + 0.05) * 65535), 1);
}

TEST(ToneCurve, InverseTypesUndoTheirFormulas)
{
    for (const Parametric& c : Curves) {
        cToneCurve forward, inverse;
        forward.BuildParametric(4096, c.type, c.params);
        inverse.BuildParametric(4096, -c.type, c.params);
        // Where the forward curve rises, the inverse brings a value back.
        for (int x = 0; x <= 0xFFFF; x += 97) {
            const uint16_t y = forward.Eval(uint16_t(x));
            const uint16_t y1 = forward.Eval(uint16_t(std::min(x + 97, 0xFFFF)));
            // Flat stretches map many inputs to one output, so no inverse can recover them. With a
            // rise of at least 20 over 97 inputs, one unit of rounding in y shifts x by about 5,
            // well inside the tolerance of 40.
            if (y1 - y < 20)
                continue;
            EXPECT_NEAR(inverse.Eval(y), x, 40) << c.name << " x " << x;
        }
    }
}

TEST(ToneCurve, ReverseUsesTheFormulaWhileTheTableIsUntouched)
{
    cToneCurve curve;
    curve.BuildParametric(1024, 2, Curves[1].params);
    // Without a size argument the result keeps the source's entry count, and the parameters are
    // carried over as they are while the type changes sign.
    const cToneCurve reversed = curve.Reverse();
    EXPECT_EQ(reversed.Type(), -2);
    EXPECT_EQ(reversed.EntryCount(), 1024);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(reversed.Params()[k], Curves[1].params[k]);

    const cToneCurve longer = curve.Reverse(4096);
    EXPECT_EQ(longer.EntryCount(), 4096);
    EXPECT_EQ(longer.Type(), -2);

    // A changed entry no longer matches the checksum: the inverse comes from the table.
    curve.Table()[500] += 1;
    const cToneCurve tableInverse = curve.Reverse();
    EXPECT_EQ(tableInverse.Type(), 0);
    // A curve derived from a table has type 0 and a stored checksum of 0, so it no longer claims a
    // formula.
    EXPECT_EQ(tableInverse.StoredChecksum(), 0u);
    EXPECT_EQ(tableInverse.EntryCount(), 1024);

    // Inverse types are always reversed through the table.
    cToneCurve inverseType;
    inverseType.BuildParametric(256, -1, Curves[0].params);
    EXPECT_EQ(inverseType.Reverse().Type(), 0);

    cToneCurve into;
    // The overload that writes into a caller's curve follows the same size rule. The source was
    // edited above, so this call also goes through the table.
    curve.Reverse(into, 300);
    EXPECT_EQ(into.EntryCount(), 300);
}

TEST(ToneCurve, ReversalRoundTrips)
{
    struct Case
    {
        const char* name;
        cToneCurve curve;
    };
    // An x^0.6 ramp stored as plain entries has no formula to fall back on, so this case covers
    // reversal by table while the other two have a parametric type.
    std::vector<uint16_t> ramp(300);
    for (int i = 0; i < 300; ++i)
        ramp[size_t(i)] = uint16_t(std::lround(65535.0 * std::pow(i / 299.0, 0.6)));
    cToneCurve srgb;
    srgb.BuildParametric(1024, 4, Curves[3].params);
    const Case cases[] = {{"gamma 1.8", Gamma(256, 1.8f)}, {"sRGB", srgb}, {"table", TableCurve(ramp)}};
    for (const Case& c : cases) {
        const cToneCurve inverse = c.curve.Reverse(4096);
        for (int x = 0; x <= 0xFFFF; x += 111) {
            // Inverse then forward meets every output value within a few units...
            EXPECT_NEAR(c.curve.Eval(inverse.Eval(uint16_t(x))), x, 40) << c.name << " y " << x;
            // ...and forward then inverse every input where the curve is not flat.
            const uint16_t y = c.curve.Eval(uint16_t(x));
            // A rise above 30 over 111 inputs means one output unit is worth less than 4 input
            // units, which leaves room for interpolation error within 40.
            if (c.curve.Eval(uint16_t(std::min(x + 111, 0xFFFF))) - y > 30) {
                EXPECT_NEAR(inverse.Eval(y), x, 40) << c.name << " x " << x;
            }
        }
    }
}

TEST(ToneCurve, JoinCurvesOfACurveWithItselfIsTheIdentity)
{
    cToneCurve srgb;
    srgb.BuildParametric(1024, 4, Curves[3].params);
    struct Case
    {
        cToneCurve curve;
        int from; // below it the curve is too flat to tell its inputs apart
    };
    // Near black, gamma 2.2 loses its inputs to rounding: 1/255 maps to 0.33 of a unit, which is
    // stored as 0. That case therefore starts at entry 40, while the sRGB and linear curves rise
    // enough from the start.
    for (const Case& c : {Case{Gamma(1024, 2.2f), 40}, Case{srgb, 0}, Case{Gamma(256, 1.0f), 0}}) {
        const cToneCurve joined = JoinCurves(c.curve, c.curve);
        ASSERT_EQ(joined.EntryCount(), 256);
        EXPECT_EQ(joined.Type(), 0);
        for (int i = c.from; i < 256; ++i)
            EXPECT_NEAR(joined.Table()[size_t(i)], i * 257, 40) << i;
    }
    // Y^-1(X(x)) with X = gamma 2.2 and Y = gamma 1.1 is gamma 2.
    const cToneCurve joined = JoinCurves(Gamma(4096, 2.2f), Gamma(4096, 1.1f));
    for (int i = 16; i < 256; ++i)
        EXPECT_NEAR(joined.Table()[size_t(i)], 65535.0 * std::pow(i / 255.0, 2.0), 20) << i;
}

TEST(ToneCurve, LimitSlope)
{
    cToneCurve steep = Gamma(4096, 0.3f);
    const std::vector<uint16_t> before = steep.Table();
    // Replaces the first 2 percent of the table with a straight line from 0 to the entry at the
    // limit, and leaves that entry and those after it alone.
    steep.LimitSlope();
    // 8192 / 100 truncates to 81, so entry 81 is the anchor of the line.
    const int k = 81; // 2 x 4096 / 100
    EXPECT_EQ(steep.Table()[k], before[k]);
    // The comparison is exact, so the expected value keeps this order of float operations: divide
    // by k first, then multiply by i. Regrouping it could change the last bit and with it the
    // rounding.
    for (int i = 0; i < k; ++i)
        EXPECT_EQ(steep.Table()[size_t(i)], uint16_t(std::lround(double(float(before[k]) / k * i)))) << i;
    for (size_t i = k; i < before.size(); ++i)
        ASSERT_EQ(steep.Table()[i], before[i]);

    // 2 x 49 / 100 truncates to 0, so there is no entry below the limit to replace.
    cToneCurve small = Gamma(49, 0.3f);
    const std::vector<uint16_t> smallBefore = small.Table();
    small.LimitSlope();
    EXPECT_EQ(small.Table(), smallBefore);
    cToneCurve empty;
    empty.LimitSlope();
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(ToneCurve, RangeAndMonotonicity)
{
    struct Case
    {
        std::vector<uint16_t> table;
        // Requires a first entry of 0 and a last entry of 0xFFFF, whatever lies between. Curves
        // with fewer than two entries do not qualify.
        bool fullRange;
        // Means never falling: equal neighbours are allowed, a decreasing pair is not, and tables
        // with no pair to compare count as monotonic.
        bool monotonic;
    };
    const Case cases[] = {
        {{0, 0xFFFF}, true, true},
        {{1, 0xFFFF}, false, true},
        {{0, 0xFFFE}, false, true},
        {{0, 5, 5, 4}, false, false},
        {{0, 5, 5, 0xFFFF}, true, true},
        {{9, 3}, false, false},
        {{}, false, true},
        {{7}, false, true},
    };
    for (const Case& c : cases) {
        const cToneCurve curve = TableCurve(c.table);
        EXPECT_EQ(curve.HasFullRange(), c.fullRange) << c.table.size();
        EXPECT_EQ(curve.IsMonotonic(), c.monotonic) << c.table.size();
    }
}

TEST(ToneCurve, EstimateGamma)
{
    // On a power law log(y) / log(x) is the same at each point; for gamma 2.2, x = 0.5 gives y =
    // 0.2176 and the ratio 2.2. The argument is the spread of exponents that is still accepted.
    for (float g : {1.0f, 1.8f, 2.2f, 2.6f})
        EXPECT_NEAR(Gamma(4096, g).EstimateGamma(0.01f), g, 0.01f) << g;
    // A curve that is no power law spreads its exponents.
    cToneCurve srgb;
    srgb.BuildParametric(4096, 4, Curves[3].params);
    // The result -1 stands for no estimate, so callers must test for it before using the value as
    // an exponent.
    EXPECT_EQ(srgb.EstimateGamma(0.001f), -1.0f);
    EXPECT_NEAR(srgb.EstimateGamma(1.0f), 2.2f, 0.2f);
    // Nothing usable: no estimate rather than a division by zero.
    EXPECT_EQ(TableCurve({0, 0, 0, 0}).EstimateGamma(1.0f), -1.0f);
}

TEST(ToneCurve, ChecksumFollowsEveryField)
{
    const cToneCurve base = Gamma(256, 2.2f);
    EXPECT_EQ(base.Checksum(), Gamma(256, 2.2f).Checksum());
    EXPECT_NE(base.Checksum(), Gamma(256, 2.3f).Checksum());
    EXPECT_NE(base.Checksum(), Gamma(257, 2.2f).Checksum());
    cToneCurve changed = base;
    // Flipping one low bit changes the computed checksum but not the stored one. That difference
    // is how an edited table is noticed.
    changed.Table()[100] ^= 1;
    EXPECT_NE(changed.Checksum(), base.Checksum());
    EXPECT_EQ(changed.StoredChecksum(), base.StoredChecksum());
    // The running update shifts each byte in from its most significant bit.
    EXPECT_EQ(ChecksumUpdate(0, "\x01", 1), 1u);
    // One byte means eight shifts, so the earlier value 1 moves up to bit 8.
    EXPECT_EQ(ChecksumUpdate(1, "\x00", 1), 0x100u);
    // The set bit leaves on the last of the eight shifts and brings in the polynomial.
    EXPECT_EQ(ChecksumUpdate(0x01000000u, "\x80", 1), 0x80u ^ 0x04C11DB7u);
}

TEST(ToneCurve, CopyAndSwapKeepParametersOfTableOnlyCurves)
{
    cToneCurve parametric = Gamma(16, 2.2f);
    const cToneCurve tableOnly = TableCurve({0, 100, 65535});

    cToneCurve target = parametric;
    EXPECT_EQ(target.Params()[0], 2.2f);
    target = tableOnly;
    EXPECT_EQ(target.Type(), 0);
    EXPECT_EQ(target.EntryCount(), 3);
    EXPECT_EQ(target.Params()[0], 2.2f); // left in place, meaningless while the type is 0

    cToneCurve a = Gamma(16, 1.8f);
    cToneCurve b = TableCurve({1, 2});
    // Only the parametric side's parameters travel. b receives 1.8 from a, while a keeps its own
    // 1.8 because b is a table-only curve.
    a.swap(b);
    EXPECT_EQ(a.Type(), 0);
    EXPECT_EQ(a.EntryCount(), 2);
    EXPECT_EQ(a.Params()[0], 1.8f);
    EXPECT_EQ(b.Type(), 1);
    EXPECT_EQ(b.EntryCount(), 16);
    EXPECT_EQ(b.Params()[0], 1.8f);
}

TEST(ToneCurve, Resample)
{
    cToneCurve curve = Gamma(256, 2.2f);
    // Asking for the present size changes nothing, so the curve keeps its formula type.
    curve.Resample(256);
    EXPECT_EQ(curve.Type(), 1);
    // A real size change rebuilds the entries from the old table, so the type and the stored
    // checksum are cleared.
    curve.Resample(1024);
    EXPECT_EQ(curve.Type(), 0);
    EXPECT_EQ(curve.StoredChecksum(), 0u);
    ASSERT_EQ(curve.EntryCount(), 1024);
    EXPECT_EQ(curve.Table().front(), 0);
    EXPECT_EQ(curve.Table().back(), 65535);
    for (int i = 0; i < 1024; ++i)
        EXPECT_NEAR(curve.Table()[size_t(i)], 65535.0 * std::pow(i / 1023.0, 2.2), 12) << i;
}

TEST(ToneCurve, IdentityCurves)
{
    cToneCurve curves[3];
    BuildIdentityCurves(curves);
    EXPECT_EQ(curves[0].Type(), 0);
    EXPECT_EQ(curves[1].Type(), 1);
    EXPECT_EQ(curves[2].Type(), 1);
    for (const cToneCurve& c : curves) {
        ASSERT_EQ(c.EntryCount(), 257);
        EXPECT_EQ(c.Table()[256], 0xFFFF);
    }
    for (int i = 0; i < 256; ++i) {
        // The first curve steps by 257 and is already at 65535 at entry 255, so its last two
        // entries are equal. The other two spread the range over 256 steps: entry 128 is 32768
        // there, but 32896 here.
        EXPECT_EQ(curves[0].Table()[size_t(i)], i * 257);
        EXPECT_EQ(curves[1].Table()[size_t(i)], uint16_t(std::lround(i / 256.0 * 65535))) << i;
        EXPECT_EQ(curves[2].Table()[size_t(i)], curves[1].Table()[size_t(i)]);
    }
}

TEST(ToneCurve, XYZCurvesFromLCurve)
{
    // A linear lightness curve: Y follows the CIE lightness inverse, X and Z the same up to rounding.
    cToneCurve xyz[3];
    XYZCurvesFromLCurve(Gamma(256, 1.0f), xyz);
    for (const cToneCurve& c : xyz) {
        ASSERT_EQ(c.EntryCount(), 4096);
        EXPECT_EQ(c.Type(), 0);
        EXPECT_EQ(c.Table().front(), 0);
        EXPECT_NEAR(c.Table().back(), 65535, 1);
    }
    for (int i = 0; i < 4096; i += 5) {
        const double L = 100.0 * i / 4095.0;
        const double fy = (L + 16) / 116;
        // The two branches meet at L = 8: (24 / 116)^3 and 8 / 903.2963 are both about 0.00886. At
        // L = 50 the cube gives Y of about 0.184.
        const double Y = L > 8 ? fy * fy * fy : L / 903.2963;
        EXPECT_NEAR(xyz[1].Table()[size_t(i)], Y * 65535, 3) << i;
        EXPECT_NEAR(xyz[0].Table()[size_t(i)], xyz[1].Table()[size_t(i)], 2) << i;
        EXPECT_NEAR(xyz[2].Table()[size_t(i)], xyz[1].Table()[size_t(i)], 2) << i;
    }
}

TEST(ToneCurve, OneEntryAndEmptyCurvesEvaluateWithoutReadingPastThem)
{
    const cToneCurve single = TableCurve({4242});
    for (uint16_t x : {uint16_t(0), uint16_t(1), uint16_t(0x8000), uint16_t(0xFFFF)})
        EXPECT_EQ(single.Eval(x), 4242);
    (void)single.EvalReverse(100);
    const cToneCurve reversed = single.Reverse();
    EXPECT_EQ(reversed.EntryCount(), 1);
    const cToneCurve empty;
    // A curve without entries acts as the identity in both directions.
    EXPECT_EQ(empty.Eval(1234), 1234);
    EXPECT_EQ(empty.EvalReverse(1234), 1234);
    EXPECT_TRUE(empty.Reverse().IsEmpty());
}

TEST(SampledCurve, SamplesAndCurves)
{
    const SampledCurve samples = SampleCurve(Gamma(256, 1.0f), 5);
    ASSERT_EQ(samples.size(), 5u);
    EXPECT_EQ(samples[0], 0.0f);
    EXPECT_NEAR(samples[2], 32768.0f, 1.0f);
    EXPECT_EQ(samples[4], 65535.0f);

    // The second argument is the sample value that maps to 65535: 50 becomes 32767.5 and rounds to
    // 32768, 99 becomes 64879.65 and rounds to 64880. Values outside the range clamp, and NaN
    // becomes 0.
    const cToneCurve curve = CurveFromSamples({-5.0f, 0.0f, 50.0f, 99.0f, 100.0f, 1e9f, NAN}, 100.0f);
    const std::vector<uint16_t> expected = {0, 0, 32768, 64880, 65535, 65535, 0};
    EXPECT_EQ(curve.Table(), expected);
    EXPECT_EQ(curve.Type(), 0);

    SampledCurve clamped = {-3.0f, 5.0f, 70000.0f, NAN};
    ClampSamples(clamped, 0.0f, 65535.0f);
    EXPECT_EQ(clamped, (SampledCurve{0.0f, 5.0f, 65535.0f, 0.0f}));

    float lo, hi;
    // The reported range is limited to 0..65535 even when samples lie outside it.
    SampleRange({-20.0f, 300.0f, 70000.0f}, lo, hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 65535.0f);
    SampleRange({20.0f, 300.0f}, lo, hi);
    EXPECT_EQ(lo, 20.0f);
    EXPECT_EQ(hi, 300.0f);

    SampledCurve rescaled = {0.0f, 10.0f, 15.0f, 20.0f, 30.0f};
    // Maps 10..20 onto 0..10, the index range of 11 entries, so 15 becomes 5. Samples outside
    // 10..20 clamp to the ends.
    RescaleSamples(rescaled, 10.0f, 20.0f, 11);
    EXPECT_EQ(rescaled, (SampledCurve{0.0f, 0.0f, 5.0f, 10.0f, 10.0f}));
}

TEST(SampledCurve, JoinSamples)
{
    // Y as a function of X on evenly spaced X: X = t^2, Y = t gives Y = sqrt(X).
    SampledCurve x, y;
    for (int i = 0; i <= 64; ++i) {
        const double t = i / 64.0;
        x.push_back(float(65535 * t * t));
        y.push_back(float(65535 * t));
    }
    const SampledCurve joined = JoinSamples(x, y, 33);
    ASSERT_EQ(joined.size(), 33u);
    EXPECT_EQ(joined[0], 0.0f);
    // Entry 8 is X = 0.25, which lies at t = 0.5 and so gives 32767.5. The x samples are unevenly
    // spaced, so the tolerance allows for interpolation between them.
    for (int i = 1; i < 33; ++i)
        EXPECT_NEAR(joined[size_t(i)], 65535 * std::sqrt(i / 32.0), 260) << i;
    EXPECT_NEAR(joined[32], 65535.0f, 1.0f);
    // A vertical step and too few points stay defined.
    const SampledCurve step = JoinSamples({0.0f, 100.0f, 100.0f, 200.0f}, {0.0f, 10.0f, 20.0f, 30.0f}, 5);
    // A NaN fails both comparisons, so this check catches undefined results as well as values out
    // of range.
    for (float v : step)
        EXPECT_TRUE(v >= 0.0f && v <= 30.0f);
    EXPECT_EQ(JoinSamples({1.0f}, {2.0f}, 3).size(), 3u);
}

TEST(SampledCurve, WhittakerSmootherSolvesItsSystem)
{
    // Lines are not penalised by second differences: they come back unchanged.
    const int m = 50;
    std::vector<float> w(m, 1.0f), line(m), z(m);
    for (int i = 0; i < m; ++i)
        line[size_t(i)] = 100.0f + 30.0f * i;
    WhittakerSmooth(w.data(), line.data(), z.data(), 10.0f, m);
    for (int i = 0; i < m; ++i)
        EXPECT_NEAR(z[size_t(i)], line[size_t(i)], 0.05f) << i;

    // For noisy data with some zero weights the result satisfies (W + lambda D'D) z = W y.
    std::mt19937 rng(99u);
    std::uniform_real_distribution<float> noise(-500.0f, 500.0f);
    std::vector<float> y(m);
    for (int i = 0; i < m; ++i) {
        y[size_t(i)] = 1000.0f * i + noise(rng);
        // Every seventh point gets no weight, so its y drops out of the system and the smoothness
        // penalty alone sets z there.
        w[size_t(i)] = i % 7 == 3 ? 0.0f : 1.0f;
    }
    const float lambda = 2.0f;
    WhittakerSmooth(w.data(), y.data(), z.data(), lambda, m);
    std::vector<double> ddz(m, 0.0);
    // Applies D, then its transpose: each second difference is spread back over its three points
    // with the factors 1, -2, 1. Stopping at r + 2 < m gives the end points fewer terms, as the
    // matrix requires.
    for (int r = 0; r + 2 < m; ++r) {
        const double d2 = double(z[size_t(r)]) - 2.0 * z[size_t(r) + 1] + z[size_t(r) + 2];
        ddz[size_t(r)] += d2;
        ddz[size_t(r) + 1] -= 2 * d2;
        ddz[size_t(r) + 2] += d2;
    }
    for (int i = 0; i < m; ++i)
        EXPECT_NEAR(w[size_t(i)] * z[size_t(i)] + lambda * ddz[size_t(i)], w[size_t(i)] * y[size_t(i)], 0.5) << i;
}

TEST(SampledCurve, SmoothCurves)
{
    // A linear table counts as smooth already.
    cToneCurve identity = Gamma(1024, 1.0f);
    const std::vector<uint16_t> before = identity.Table();
    // False means the curve was not changed, so callers can go on using the old table.
    EXPECT_FALSE(Smooth(identity, 1.0f));
    EXPECT_EQ(identity.Table(), before);

    // Too many points.
    {
        MessageCapture log;
        cToneCurve big = Gamma(5000, 2.2f);
        const std::vector<uint16_t> bigBefore = big.Table();
        EXPECT_FALSE(Smooth(big, 1.0f));
        EXPECT_TRUE(log.logged("Smooth: too many points.\n"));
        EXPECT_EQ(big.Table(), bigBefore);
        SampledCurve samples(4097, 1.0f);
        EXPECT_FALSE(Smooth(samples, 1.0f));
        // Both overloads report the refusal, hence two messages; 4097 samples are already too
        // many.
        EXPECT_EQ(log.count(), 2);
    }

    // A noisy gamma curve comes out monotonic and close to the curve.
    cToneCurve noisy = Gamma(512, 2.2f);
    std::mt19937 rng(5u);
    std::uniform_int_distribution<int> noise(-40, 40);
    // The sum is clamped as an int before the cast, since -40 cast directly would wrap to 65496.
    for (uint16_t& v : noisy.Table())
        v = uint16_t(std::clamp(int(v) + noise(rng), 0, 65535));
    // Makes sure the noise really broke the order, otherwise the check after smoothing would prove
    // nothing.
    EXPECT_FALSE(noisy.IsMonotonic());
    EXPECT_TRUE(Smooth(noisy, 2000.0f));
    EXPECT_TRUE(noisy.IsMonotonic());
    const cToneCurve clean = Gamma(512, 2.2f);
    for (int i = 0; i < 512; ++i)
        EXPECT_NEAR(noisy.Table()[size_t(i)], clean.Table()[size_t(i)], 200) << i;

    // A result that collapses onto 0 for a third of the curve is refused.
    std::vector<uint16_t> dark(300, 0);
    for (int i = 200; i < 300; ++i)
        dark[size_t(i)] = uint16_t((i - 200) * 600);
    cToneCurve darkCurve = TableCurve(dark);
    EXPECT_FALSE(Smooth(darkCurve, 0.001f));
    EXPECT_EQ(darkCurve.Table(), dark);

    // Samples: negative values carry no weight.
    SampledCurve samples = {0.0f, 100.0f, -1.0f, 300.0f, 400.0f, 500.0f};
    // With no weight on the third sample, its value comes from its neighbours: halfway between 100
    // and 300 is 200.
    EXPECT_TRUE(Smooth(samples, 0.01f));
    EXPECT_NEAR(samples[2], 200.0f, 1.0f);
}

TEST(SampledCurve, JoinCurvesSmooth)
{
    // A(B^-1(x)) with B the identity is A again.
    const cToneCurve a = Gamma(1024, 2.2f);
    // The argument roles differ from JoinCurves: here the second curve is the one inverted and the
    // first is applied last. Swapped arguments would give gamma 1/2.2 instead.
    const cToneCurve joined = JoinCurvesSmooth(a, Gamma(1024, 1.0f), 1024);
    ASSERT_EQ(joined.EntryCount(), 1024);
    for (int i = 0; i < 1024; ++i)
        EXPECT_NEAR(joined.Table()[size_t(i)], a.Table()[size_t(i)], 150) << i;
}

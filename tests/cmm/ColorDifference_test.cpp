/*
 * Checks the colour difference formulas against known results, and ClampLab against a fixed box of
 * a and b. CIEDE2000 is run over published pairs in both orders and with changed weights; the
 * other four formulas share one table with a column for each. The remaining tests cover the edges:
 * colours out of range, equal colours, and a hue that cannot be computed. The tables are walked
 * with non-fatal checks that print the row, so a single run shows every failing row. No state
 * passes between the tests.
 */
#include "cmm/ColorDifference.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vemar::CMM;
using Vemar::Testing::MessageCapture;

namespace {

// The expected value is rounded to four decimals, which alone can put it off by 0.00005. The
// tolerance of 1e-4 covers this and leaves a little for float arithmetic.
struct Pair
{
    sCIELab lab1;
    sCIELab lab2;
    float expected;
};

} // namespace

// The 34 pairs of Sharma, Wu and Dalal (2005), kL = kC = kH = 1, published to four decimals. They
// cover the hue-mean wrap-around, the neutral axis and the discontinuities of the formula.
TEST(ColorDifference, CIEDE2000PublishedPairs)
{
    // Keep the digits as they are, since some rows differ by a hair on purpose. Pairs 10 and 11
    // have b of 0.0010 and 0.0011, yet the result jumps from 7.1792 to 7.2195: the two hues go
    // from exactly 180 degrees apart to just over, and the mean hue flips to the other side.
    const Pair pairs[] = {
        {{50.0000f, 2.6772f, -79.7751f}, {50.0000f, 0.0000f, -82.7485f}, 2.0425f},
        {{50.0000f, 3.1571f, -77.2803f}, {50.0000f, 0.0000f, -82.7485f}, 2.8615f},
        {{50.0000f, 2.8361f, -74.0200f}, {50.0000f, 0.0000f, -82.7485f}, 3.4412f},
        {{50.0000f, -1.3802f, -84.2814f}, {50.0000f, 0.0000f, -82.7485f}, 1.0000f},
        {{50.0000f, -1.1848f, -84.8006f}, {50.0000f, 0.0000f, -82.7485f}, 1.0000f},
        {{50.0000f, -0.9009f, -85.5211f}, {50.0000f, 0.0000f, -82.7485f}, 1.0000f},
        {{50.0000f, 0.0000f, 0.0000f}, {50.0000f, -1.0000f, 2.0000f}, 2.3669f},
        {{50.0000f, -1.0000f, 2.0000f}, {50.0000f, 0.0000f, 0.0000f}, 2.3669f},
        {{50.0000f, 2.4900f, -0.0010f}, {50.0000f, -2.4900f, 0.0009f}, 7.1792f},
        {{50.0000f, 2.4900f, -0.0010f}, {50.0000f, -2.4900f, 0.0010f}, 7.1792f},
        {{50.0000f, 2.4900f, -0.0010f}, {50.0000f, -2.4900f, 0.0011f}, 7.2195f},
        {{50.0000f, 2.4900f, -0.0010f}, {50.0000f, -2.4900f, 0.0012f}, 7.2195f},
        {{50.0000f, -0.0010f, 2.4900f}, {50.0000f, 0.0009f, -2.4900f}, 4.8045f},
        {{50.0000f, -0.0010f, 2.4900f}, {50.0000f, 0.0010f, -2.4900f}, 4.8045f},
        {{50.0000f, -0.0010f, 2.4900f}, {50.0000f, 0.0011f, -2.4900f}, 4.7461f},
        {{50.0000f, 2.5000f, 0.0000f}, {50.0000f, 0.0000f, -2.5000f}, 4.3065f},
        {{50.0000f, 2.5000f, 0.0000f}, {73.0000f, 25.0000f, -18.0000f}, 27.1492f},
        {{50.0000f, 2.5000f, 0.0000f}, {61.0000f, -5.0000f, 29.0000f}, 22.8977f},
        {{50.0000f, 2.5000f, 0.0000f}, {56.0000f, -27.0000f, -3.0000f}, 31.9030f},
        {{50.0000f, 2.5000f, 0.0000f}, {58.0000f, 24.0000f, 15.0000f}, 19.4535f},
        {{50.0000f, 2.5000f, 0.0000f}, {50.0000f, 3.1736f, 0.5854f}, 1.0000f},
        {{50.0000f, 2.5000f, 0.0000f}, {50.0000f, 3.2972f, 0.0000f}, 1.0000f},
        {{50.0000f, 2.5000f, 0.0000f}, {50.0000f, 1.8634f, 0.5757f}, 1.0000f},
        {{50.0000f, 2.5000f, 0.0000f}, {50.0000f, 3.2592f, 0.3350f}, 1.0000f},
        {{60.2574f, -34.0099f, 36.2677f}, {60.4626f, -34.1751f, 39.4387f}, 1.2644f},
        {{63.0109f, -31.0961f, -5.8663f}, {62.8187f, -29.7946f, -4.0864f}, 1.2630f},
        {{61.2901f, 3.7196f, -5.3901f}, {61.4292f, 2.2480f, -4.9620f}, 1.8731f},
        {{35.0831f, -44.1164f, 3.7933f}, {35.0232f, -40.0716f, 1.5901f}, 1.8645f},
        {{22.7233f, 20.0904f, -46.6940f}, {23.0331f, 14.9730f, -42.5619f}, 2.0373f},
        {{36.4612f, 47.8580f, 18.3852f}, {36.2715f, 50.5065f, 21.2231f}, 1.4146f},
        {{90.8027f, -2.0831f, 1.4410f}, {91.1528f, -1.6435f, 0.0447f}, 1.4441f},
        {{90.9257f, -0.5406f, -0.9208f}, {88.6381f, -0.8985f, -0.7239f}, 1.5381f},
        {{6.7747f, -0.2908f, -2.4247f}, {5.8714f, -0.0985f, -2.2286f}, 0.6377f},
        {{2.0776f, 0.0795f, -1.1350f}, {0.9033f, -0.0636f, -0.5514f}, 0.9082f},
    };
    int number = 1;
    for (const Pair& p : pairs) {
        // The weights are spelled out here and left out in the swapped call below, so that call
        // also checks that they default to 1.
        EXPECT_NEAR(DeltaE_CIEDE2000(p.lab1, p.lab2, 1.0f, 1.0f, 1.0f), p.expected, 1e-4) << "pair " << number;
        // The formula is symmetric in its two colours.
        EXPECT_NEAR(DeltaE_CIEDE2000(p.lab2, p.lab1), p.expected, 1e-4) << "pair " << number;
        ++number;
    }
}

TEST(ColorDifference, CIEDE2000Weights)
{
    // A pure lightness step at a mean lightness of 50 has SL = 1: the weight divides it.
    EXPECT_NEAR(DeltaE_CIEDE2000(sCIELab{45, 0, 0}, sCIELab{55, 0, 0}, 1, 1, 1), 10.0f, 1e-5);
    EXPECT_NEAR(DeltaE_CIEDE2000(sCIELab{45, 0, 0}, sCIELab{55, 0, 0}, 2, 1, 1), 5.0f, 1e-5);
    // Both colours are neutral, so there is no chroma or hue term for the other two weights to act
    // on, and the result stays 10.
    EXPECT_NEAR(DeltaE_CIEDE2000(sCIELab{45, 0, 0}, sCIELab{55, 0, 0}, 1, 2, 2), 10.0f, 1e-5);
}

TEST(ColorDifference, OtherFormulasOnKnownPairs)
{
    // One column per formula, so a row shows how far the four disagree on the same two colours.
    struct Case
    {
        sCIELab lab1;
        sCIELab lab2;
        float cie76;
        float cie94;
        float cmc;
        float bfd;
    };
    // CIE 1994 here takes the geometric mean chroma with 0.048 and 0.014; CMC and BFD use l = c = 1.
    const Case cases[] = {
        {{50, 0, 0}, {60, 0, 0}, 10.0f, 10.0f, 9.18853f, 9.41162f},
        {{50, 2.6772f, -79.7751f}, {50, 0, -82.7485f}, 4.00106f, 1.40831f, 1.73874f, 1.21945f},
        {{60.2574f, -34.0099f, 36.2677f}, {60.4626f, -34.1751f, 39.4387f}, 3.18192f, 1.38475f, 1.42823f, 2.02930f},
        {{22.7233f, 20.0904f, -46.6940f}, {23.0331f, 14.9730f, -42.5619f}, 6.58468f, 2.62679f, 3.08696f, 5.10909f},
        {{90.8027f, -2.0831f, 1.4410f}, {91.1528f, -1.6435f, 0.0447f}, 1.50515f, 1.43411f, 1.90095f, 2.49542f},
        {{6.7747f, -0.2908f, -2.4247f}, {5.8714f, -0.0985f, -2.2286f}, 0.94413f, 0.93858f, 1.80317f, 1.17165f},
        {{36.4612f, 47.8580f, 18.3852f}, {36.2715f, 50.5065f, 21.2231f}, 3.88641f, 1.38253f, 1.74894f, 1.76026f},
    };
    for (const Case& c : cases) {
        // Plain distance, for example in the second row: the steps are 2.6772 in a and 2.9734 in
        // b, and the root of 7.167 + 8.841 is 4.001.
        EXPECT_NEAR(DeltaE(c.lab1, c.lab2), c.cie76, 2e-4) << c.lab1.L;
        // In the second row the chromas are 79.82 and 82.75, with a geometric mean of 81.27. The
        // chroma step 2.93 is divided by 1 + 0.048 * 81.27 = 4.90 and the hue step 2.73 by 1 +
        // 0.014 * 81.27 = 2.14, which together give 1.408.
        EXPECT_NEAR(DeltaE_CIE94(c.lab1, c.lab2), c.cie94, 2e-4) << c.lab1.L;
        EXPECT_NEAR(DeltaE_CMC(c.lab1, c.lab2), c.cmc, 2e-4) << c.lab1.L;
        EXPECT_NEAR(DeltaE_BFD(c.lab1, c.lab2), c.bfd, 2e-4) << c.lab1.L;
    }
}

TEST(ColorDifference, OutOfRangeAndEqualColours)
{
    // 65536 is a marker for a colour outside the accepted range and no real distance, hence the
    // exact comparison. Either colour can trigger it: a negative L, or an a or b beyond 200 in
    // size.
    EXPECT_EQ(DeltaE(sCIELab{-1, 0, 0}, sCIELab{50, 0, 0}), 65536.0f);
    EXPECT_EQ(DeltaE(sCIELab{50, 0, 0}, sCIELab{-1, 0, 0}), 65536.0f);
    EXPECT_EQ(DeltaE(sCIELab{50, 0, 0}, sCIELab{50, 250, 0}), 65536.0f);
    EXPECT_EQ(DeltaE(sCIELab{50, 0, -201}, sCIELab{50, 0, 0}), 65536.0f);
    // The limits themselves, 200 and -200, still count as in range.
    EXPECT_NE(DeltaE(sCIELab{50, 200, -200}, sCIELab{50, 0, 0}), 65536.0f);

    // Greys are included because they have no chroma and no hue angle, where a formula could
    // divide by zero. A NaN would fail the comparison with 0 as well. The fifth colour sits on the
    // limits of a and b.
    const sCIELab colours[] = {{0, 0, 0}, {50, 0, 0}, {100, 0, 0}, {40, 60, -70}, {70, -200, 200}, {5, 1, 1}};
    for (const sCIELab& c : colours) {
        EXPECT_EQ(DeltaE(c, c), 0.0f) << c.L << " " << c.a;
        EXPECT_EQ(DeltaE_CIE94(c, c), 0.0f) << c.L << " " << c.a;
        EXPECT_EQ(DeltaE_CMC(c, c), 0.0f) << c.L << " " << c.a;
        EXPECT_EQ(DeltaE_BFD(c, c), 0.0f) << c.L << " " << c.a;
        EXPECT_EQ(DeltaE_CIEDE2000(c, c), 0.0f) << c.L << " " << c.a;
    }
}

TEST(ColorDifference, ClampLab)
{
    struct Case
    {
        sCIELab in;
        sCIELab out;
    };
    // Box a in -20..30, b in -40..50.
    const Case cases[] = {
        {{-1, 10, 10}, {0, 0, 0}}, // below black: everything 0
        {{120, 10, 10}, {100, 10, 10}}, // inside the box, L limited
        {{50, 0, 80}, {50, 0, 50}}, // on the b axis
        {{50, 0, -80}, {50, 0, -40}}, {{50, 60, 30}, {50, 30, 15}}, // hue 26.6: a = aMax along the hue
        {{50, 60, -30}, {50, 30, -15}}, // hue 333.4
        {{50, 20, 100}, {50, 10, 50}}, // hue 78.7: b = bMax
        {{50, -60, 30}, {50, -20, 10}}, // hue 153.4: a = aMin
        {{50, -10, -100}, {50, -4, -40}}, // hue 264.3: b = bMin
    };
    for (const Case& c : cases) {
        sCIELab lab = c.in;
        // The arguments run aMax, aMin, bMax, bMin, the larger before the smaller. The colour is
        // moved towards the neutral axis along its hue, so the ratio of a to b is kept: (60, 30)
        // is cut to a = 30 and b follows to 15, while (20, 100) is cut to b = 50 and a follows to
        // 10.
        ClampLab(lab, 30, -20, 50, -40);
        EXPECT_NEAR(lab.L, c.out.L, 1e-4) << c.in.L << " " << c.in.a << " " << c.in.b;
        EXPECT_NEAR(lab.a, c.out.a, 1e-4) << c.in.L << " " << c.in.a << " " << c.in.b;
        EXPECT_NEAR(lab.b, c.out.b, 1e-4) << c.in.L << " " << c.in.a << " " << c.in.b;
    }
}

// A NaN in b leaves the hue angle undefined, so no edge of the box can be chosen. L is still
// limited from 150 to 100, while a and b stay as they were and the message is logged.
TEST(ColorDifference, ClampLabReportsAnUndefinedHue)
{
    MessageCapture log;
    sCIELab lab{150, 5, NAN};
    ClampLab(lab, 30, -20, 50, -40);
    EXPECT_TRUE(log.logged("Invalid angle\n"));
    EXPECT_EQ(lab.L, 100.0f);
    EXPECT_EQ(lab.a, 5.0f);
    // NaN compares unequal even to itself, so an equality check could not be used.
    EXPECT_TRUE(std::isnan(lab.b));
}

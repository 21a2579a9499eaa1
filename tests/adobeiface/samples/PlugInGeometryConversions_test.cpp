// The ten conversions between the interface's colours, points and rectangles and the rectangle of
// doubles: field order, sign extension, truncation toward zero and the low 16 bits of Rect and
// Point, and doubles that fit no int32.

#include "adobeiface/samples/PlugInGeometryConversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vemar::AdobeIFace;
namespace C = Vemar::AdobeIFace::PlugInGeometryConversions;

namespace {

TEST(PlugInGeometryConversions, ColoursAndPointsAreCopiedFieldForField)
{
    // Green and blue have the top bit set, so a copy passing through a signed 16-bit value would
    // change them.
    const RGBColor colour{1, 0x8000, 0xFFFF};
    const RGBColor copied = C::copyColor(colour);
    EXPECT_EQ(copied.red, 1);
    EXPECT_EQ(copied.green, 0x8000);
    EXPECT_EQ(copied.blue, 0xFFFF);
    RGBColor target{9, 9, 9};
    C::copyColor(colour, &target);
    EXPECT_EQ(target.red, 1);
    EXPECT_EQ(target.green, 0x8000);
    EXPECT_EQ(target.blue, 0xFFFF);
    // A null target is accepted and nothing is written; the check is simply that the call returns.
    C::copyColor(colour, nullptr);

    // Neither coordinate fits 16 bits, so a copy made by way of Point would show.
    const VPoint point{-70000, 123456};
    EXPECT_EQ(C::copyPoint(point).v, -70000);
    EXPECT_EQ(C::copyPoint(point).h, 123456);
    VPoint into{0, 0};
    C::copyPoint(point, &into);
    EXPECT_EQ(into.v, -70000);
    EXPECT_EQ(into.h, 123456);
    C::copyPoint(point, nullptr);
}

TEST(PlugInGeometryConversions, PointsWidenWithTheSignAndNarrowToTheLow16Bits)
{
    const VPoint wide = C::toVPoint(Point{-2, 0x7FFF});
    EXPECT_EQ(wide.v, -2);
    EXPECT_EQ(wide.h, 0x7FFF);
    struct Case
    {
        int32_t value;
        int16_t low;
    };
    // Narrowing keeps the low bits and does not saturate: 0x18000 leaves 0x8000, read as -32768,
    // and INT32_MIN leaves 0.
    const Case cases[] = {{5, 5}, {-1, -1}, {0x12345, 0x2345}, {0x18000, int16_t(-0x8000)}, {-0x10001, -1},
        {INT32_MIN, 0}, {0x7FFF, 0x7FFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Point narrow = C::toPoint(VPoint{c.value, 3});
        EXPECT_EQ(narrow.v, c.low);
        EXPECT_EQ(narrow.h, 3);
        // The same value goes through the other field, so v and h are both shown to narrow alike.
        EXPECT_EQ(C::toPoint(VPoint{-7, c.value}).h, c.low);
    }
}

TEST(PlugInGeometryConversions, RectanglesToDoublesKeepTheirEdges)
{
    // Rect and VRect are {top, left, bottom, right}; the double rectangle {left, top, right, bottom}.
    const DoubleRect fromRect = C::toDoubleRect(Rect{-3, -32768, 40, 32767});
    EXPECT_EQ(fromRect.left, -32768.0);
    EXPECT_EQ(fromRect.top, -3.0);
    EXPECT_EQ(fromRect.right, 32767.0);
    EXPECT_EQ(fromRect.bottom, 40.0);
    // A double holds every int32 exactly, so the extremes are compared without a tolerance.
    const DoubleRect fromVRect = C::toDoubleRect(VRect{INT32_MIN, -1, 100000, INT32_MAX});
    EXPECT_EQ(fromVRect.left, -1.0);
    EXPECT_EQ(fromVRect.top, double(INT32_MIN));
    EXPECT_EQ(fromVRect.right, double(INT32_MAX));
    EXPECT_EQ(fromVRect.bottom, 100000.0);
}

TEST(PlugInGeometryConversions, DoublesTruncateTowardZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double value;
        int32_t wide; // VRect
        int16_t narrow; // Rect: the low 16 bits of wide
    };
    // Rect is reached in two steps, first limiting to int32 and then keeping the low 16 bits.
    // 70000.7 becomes 70000 and then 4464; 3e9 becomes INT32_MAX, whose low bits are all ones,
    // hence -1. NaN gives 0 in both.
    const Case cases[] = {
        {2.9, 2, 2},
        {-2.9, -2, -2},
        {-0.5, 0, 0},
        {70000.7, 70000, int16_t(70000 - 65536)},
        {-32769.0, -32769, 32767},
        {32768.0, 32768, int16_t(-32768)},
        {3e9, INT32_MAX, -1},
        {-3e9, INT32_MIN, 0},
        {inf, INT32_MAX, -1},
        {-inf, INT32_MIN, 0},
        {nan, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Only the left edge varies. The fixed ones tell truncation from flooring, which would
        // make -1.5 into -2, and from rounding, which would make 7.99 into 8.
        const DoubleRect d{c.value, 1.5, -1.5, 7.99};
        const VRect v = C::toVRect(d);
        EXPECT_EQ(v.left, c.wide);
        EXPECT_EQ(v.top, 1);
        EXPECT_EQ(v.right, -1);
        EXPECT_EQ(v.bottom, 7);
        const Rect r = C::toRect(d);
        EXPECT_EQ(r.left, c.narrow);
        EXPECT_EQ(r.top, 1);
        EXPECT_EQ(r.right, -1);
        EXPECT_EQ(r.bottom, 7);
    }
    // There and back.
    const VRect v{-5, 6, 700000, -8};
    // The right edge lies left of the left one: the conversions carry the edges over as they are
    // and do not put them in order. 700000 needs more than 16 bits, so this trip is exact for
    // VRect only.
    const VRect back = C::toVRect(C::toDoubleRect(v));
    EXPECT_EQ(back.top, v.top);
    EXPECT_EQ(back.left, v.left);
    EXPECT_EQ(back.bottom, v.bottom);
    EXPECT_EQ(back.right, v.right);
}

} // namespace

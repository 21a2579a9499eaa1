/*
 * Checks the search for the bounding rectangle of the elements that differ from a background
 * value, which is zero unless a pointer to another value is passed. Small fixed cases pin down
 * clipping, the two kinds of empty answer and floating-point comparison. A seeded test then writes
 * content into a channel, records each written position in a list, and compares the search with a
 * rectangle computed from that list alone.
 */
#include "datastorage/scans/ChannelContentRect.h"

#include "datastorage/channels/DataChannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

template <typename T> void put(DataChannel& channel, int32_t x, int32_t y, T value)
{
    // A failed assertion here returns only from this helper; the calling test runs on.
    ASSERT_TRUE(channel.writeRect(DataRect(x, y, x + 1, y + 1), &value, sizeof(T)));
}

// The smallest rectangle holding the points, the empty {A.right, A.bottom, A.left, A.top} when
// there are none.
DataRect bounding(const std::vector<std::pair<int32_t, int32_t>>& points, const DataRect& a)
{
    // Starting inverted lets the first point set all four sides: for a = (0, 10, 200, 100), r
    // starts as (200, 100, 0, 10) and the point (70, 20) makes it (70, 20, 71, 21). With no point
    // inside, the inverted start is the answer.
    DataRect r(a.right, a.bottom, a.left, a.top);
    for (const auto& [x, y] : points) {
        if (x < a.left || x >= a.right || y < a.top || y >= a.bottom)
            continue;
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x + 1);
        r.bottom = std::max(r.bottom, y + 1);
    }
    return r;
}

TEST(ChannelContentRect, EmptyAndOutsideCases)
{
    DataChannel zeros(QSize(200, 150), ChannelType_u8);
    // The request is clipped to (0, 10, 200, 100) first, so the inverted answer carries the
    // clipped sides, not -5 and 300.
    EXPECT_EQ(ChannelContentRect(zeros, DataRect(-5, 10, 300, 100)), DataRect(200, 100, 0, 10));
    EXPECT_EQ(ChannelContentRect(zeros, DataRect(300, 300, 400, 400)), DataRect());
    DataChannel raw(QSize(10, 10), 3);
    EXPECT_EQ(ChannelContentRect(raw, DataRect(0, 0, 10, 10)), DataRect());
}

TEST(ChannelContentRect, OneElementAndAGivenValue)
{
    DataChannel channel(QSize(200, 200), ChannelType_u8);
    put<uint8_t>(channel, 70, 130, 9);
    EXPECT_EQ(ChannelContentRect(channel, channel.bounds()), DataRect(70, 130, 71, 131));
    const uint8_t nine = 9;
    // Now the zeros are the content and the single 9 is background, so the answer reaches every
    // edge.
    EXPECT_EQ(ChannelContentRect(channel, channel.bounds(), &nine), DataRect(0, 0, 200, 200));
}

TEST(ChannelContentRect, FloatsCompareAsNumbers)
{
    DataChannel channel(QSize(100, 100), ChannelType_f32);
    const float negativeZero = -0.0f;
    // Negative zero has a nonzero bit pattern but equals zero, so a bytewise comparison would fail
    // here.
    channel.fill(channel.bounds(), &negativeZero);
    EXPECT_TRUE(ChannelContentRect(channel, channel.bounds()).isEmpty());
    put<float>(channel, 3, 90, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(ChannelContentRect(channel, channel.bounds()), DataRect(3, 90, 4, 91));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN equals nothing, itself included, so even the NaN stored at (3, 90) counts as content.
    EXPECT_EQ(ChannelContentRect(channel, channel.bounds(), &nan), DataRect(0, 0, 100, 100));

    DataChannel doubles(QSize(100, 100), ChannelType_f64);
    // 1e-300 would become zero if narrowed to float.
    put<double>(doubles, 99, 0, 1e-300);
    EXPECT_EQ(ChannelContentRect(doubles, DataRect(50, 0, 100, 50)), DataRect(99, 0, 100, 1));
}

// Scattered points over a channel several tiles wide, with uniform tiles of content among data
// tiles, against the bounding rectangle of the points, for many rectangles.
TEST(ChannelContentRect, SeededScatterAgainstTheBoundingRectangle)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DataChannel channel(QSize(300, 200), ChannelType_u16);
        std::vector<std::pair<int32_t, int32_t>> points;
        const int count = int(random() % 5);
        for (int i = 0; i < count; ++i) {
            const int32_t x = int32_t(random() % 300);
            const int32_t y = int32_t(random() % 200);
            // Adding 1 keeps the value nonzero, so each recorded point really is content.
            put<uint16_t>(channel, x, y, uint16_t(1 + random() % 1000));
            points.emplace_back(x, y);
        }
        if (round % 3 == 0) {
            const uint16_t v = 5;
            const int32_t tx = int32_t(random() % 4) * 64;
            const int32_t ty = int32_t(random() % 3) * 64;
            // The fill may overwrite scattered points, but 5 is nonzero too, so their entries in
            // the list stay true.
            channel.fill(DataRect(tx, ty, tx + 64, ty + 64), &v);
            for (int32_t y = ty; y < std::min(ty + 64, 200); ++y)
                for (int32_t x = tx; x < std::min(tx + 64, 300); ++x)
                    points.emplace_back(x, y);
        }
        for (int r = 0; r < 6; ++r) {
            // Starts run from -10 to 309 and widths from 0 to 319, giving rectangles that are
            // empty, overhang the channel or miss it.
            int32_t x0 = int32_t(random() % 320) - 10;
            int32_t y0 = int32_t(random() % 220) - 10;
            int32_t x1 = x0 + int32_t(random() % 320);
            int32_t y1 = y0 + int32_t(random() % 220);
            const DataRect rect(x0, y0, x1, y1);
            const DataRect a = rect.intersected(channel.bounds());
            // No overlap expects the default rectangle, while an overlap without content expects
            // the inverted one.
            const DataRect want = a.isEmpty() ? DataRect() : bounding(points, a);
            ASSERT_EQ(ChannelContentRect(channel, rect), want)
                << "rect " << x0 << ", " << y0 << ", " << x1 << ", " << y1;
        }
    }
}

} // namespace

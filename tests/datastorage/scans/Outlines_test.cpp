/*
 * Checks how the boundary between elements above a threshold and the rest of an 8-bit channel
 * becomes line segments, then polylines, then shorter polylines. TraceOutline fills a segment
 * list, ChainOutlineSegments turns that list into a flat point list and marks the segments it
 * used, and SimplifyOutlines thins such a list. In a point list a separator comes before each
 * polyline and its y holds the index just past that polyline, so a reader hops from separator to
 * separator. Traced segments are cut into unit edges and compared as sets with a slow model that
 * reads one element at a time.
 */
#include "datastorage/scans/Outlines.h"

#include "datastorage/channels/DataChannel.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

using namespace Vemar::DataStorage;

namespace {

void put(DataChannel& channel, int32_t x, int32_t y, uint8_t value)
{
    ASSERT_TRUE(channel.writeRect(DataRect(x, y, x + 1, y + 1), &value, 1));
}

// Inside means strictly above the threshold, so an element equal to it is outside, as is any
// position beyond the channel. That lets the model ask for neighbours at -1 or at the width
// without a failing read.
bool insideAt(const DataChannel& channel, int32_t x, int32_t y, uint8_t threshold)
{
    if (x < 0 || y < 0 || x >= channel.width() || y >= channel.height())
        return false;
    uint8_t v = 0;
    EXPECT_TRUE(channel.readRect(DataRect(x, y, x + 1, y + 1), &v, 1));
    return v > threshold;
}

// The unit edges of the boundary of the inside elements of R, from a plain per-element model:
// (x, y, horizontal). Elements outside R count as outside, except that R's border edges come from
// elements just outside R too (they are read, and the edges are clipped to R).
std::set<std::tuple<int32_t, int32_t, bool>> modelEdges(
    const DataChannel& channel, const DataRect& r, uint8_t threshold)
{
    // An edge is named by the element below it (horizontal) or to its right (vertical). Element
    // (5, 5) alone thus gives (5, 5, true), (5, 6, true), (5, 5, false) and (6, 5, false).
    std::set<std::tuple<int32_t, int32_t, bool>> edges;
    const DataRect e(r.left - 1, r.top - 1, r.right + 1, r.bottom + 1);
    auto in = [&](int32_t x, int32_t y) {
        return x >= e.left && x < e.right && y >= e.top && y < e.bottom && insideAt(channel, x, y, threshold);
    };
    // Both loops include the far end, because the bottom edge of the last row is stored as the top
    // edge of the row below it. The conditions on r then drop edges that lie outside the
    // rectangle.
    for (int32_t y = e.top; y <= e.bottom; ++y)
        for (int32_t x = e.left; x <= e.right; ++x) {
            if (in(x, y) != in(x, y - 1) && y >= r.top && y <= r.bottom && x >= r.left && x < r.right)
                edges.insert({x, y, true});
            if (in(x, y) != in(x - 1, y) && x >= r.left && x <= r.right && y >= r.top && y < r.bottom)
                edges.insert({x, y, false});
        }
    return edges;
}

std::set<std::tuple<int32_t, int32_t, bool>> unitEdges(const std::vector<OutlineSegment>& segments)
{
    // A segment covers the half-open run from its first to its second end, so (2, 7)-(5, 7) gives
    // the edges at x = 2, 3 and 4. A failed insert means that two segments overlap, which a plain
    // set comparison would hide.
    std::set<std::tuple<int32_t, int32_t, bool>> edges;
    for (const OutlineSegment& s : segments) {
        if (s.y0 == s.y1)
            for (int32_t x = s.x0; x < s.x1; ++x)
                EXPECT_TRUE(edges.insert({x, s.y0, true}).second) << "edge twice at " << x << ", " << s.y0;
        else
            for (int32_t y = s.y0; y < s.y1; ++y)
                EXPECT_TRUE(edges.insert({s.x0, y, false}).second) << "edge twice at " << s.x0 << ", " << y;
    }
    return edges;
}

TEST(TraceOutline, OneElementGivesItsFourEdgesInOrder)
{
    DataChannel channel(QSize(20, 20), ChannelType_u8);
    put(channel, 5, 5, 200);
    // The list starts with three entries that must be gone afterwards: tracing replaces the
    // contents and does not append.
    std::vector<OutlineSegment> segments(3);
    TraceOutline(channel, channel.bounds(), 100, segments);
    // Order and flags are both pinned: top edge 2, left 0, right 1, bottom 3.
    const std::vector<OutlineSegment> want = {{5, 5, 6, 5, 2}, {5, 5, 5, 6, 0}, {6, 5, 6, 6, 1}, {5, 6, 6, 6, 3}};
    EXPECT_EQ(segments, want);

    std::vector<OutlinePoint> points;
    EXPECT_EQ(ChainOutlineSegments(segments, points), 1);
    // One separator and five points: four edges make a closed loop, whose end is listed as well.
    // All five are (5, 5), so a point names the inside element and not the corner of an edge.
    ASSERT_EQ(points.size(), 6u);
    EXPECT_TRUE(points[0].isSeparator());
    EXPECT_EQ(points[0].y, 6);
    for (size_t i = 1; i < points.size(); ++i)
        EXPECT_TRUE(points[i].x == 5 && points[i].y == 5) << i;
    for (const OutlineSegment& s : segments)
        EXPECT_NE(s.flags & OutlineSegment::UsedFlag, 0u);
}

TEST(TraceOutline, EmptyFullAndMissingCases)
{
    DataChannel channel(QSize(100, 80), ChannelType_u8);
    std::vector<OutlineSegment> segments(5);
    TraceOutline(channel, channel.bounds(), 0, segments);
    EXPECT_TRUE(segments.empty());
    std::vector<OutlinePoint> points(2);
    EXPECT_EQ(ChainOutlineSegments(segments, points), 0);
    EXPECT_TRUE(points.empty());

    // A full channel: its outline is R's border, clipped to R.
    const uint8_t full = 255;
    channel.fill(channel.bounds(), &full);
    TraceOutline(channel, channel.bounds(), 0, segments);
    EXPECT_EQ(unitEdges(segments), modelEdges(channel, channel.bounds(), 0));
    // Each border element adds one unit edge per outer side, 360 in all, with corner elements
    // counted on two sides.
    EXPECT_EQ(unitEdges(segments).size(), size_t(2 * (100 + 80)));
    // Inside a larger full area the rectangle's own border is no boundary: nothing.
    TraceOutline(channel, DataRect(10, 10, 50, 50), 0, segments);
    EXPECT_TRUE(segments.empty());

    TraceOutline(channel, DataRect(200, 200, 300, 300), 0, segments);
    EXPECT_TRUE(segments.empty());
    // Only the element type is different here; a 16-bit channel yields an empty list.
    DataChannel wide(QSize(10, 10), ChannelType_u16);
    TraceOutline(wide, wide.bounds(), 0, segments);
    EXPECT_TRUE(segments.empty());
}

// Checkerboards and blobs over channels several tiles wide and tall, against the per-element
// boundary, for rectangles inside, across tile borders and over the channel's edges.
TEST(TraceOutline, BoundaryMatchesThePlainModel)
{
    // With threshold 100 each pair of neighbours differs, so every unit edge between two elements
    // is boundary and long runs cannot form.
    DataChannel checker(QSize(150, 140), ChannelType_u8);
    std::vector<uint8_t> bytes(150 * 140);
    for (int32_t y = 0; y < 140; ++y)
        for (int32_t x = 0; x < 150; ++x)
            bytes[size_t(y) * 150 + size_t(x)] = ((x + y) % 2 == 0) ? 200 : 10;
    ASSERT_TRUE(checker.writeRect(checker.bounds(), bytes.data(), 150));
    DataChannel blobs(QSize(150, 140), ChannelType_u8);
    for (int32_t y = 0; y < 140; ++y)
        for (int32_t x = 0; x < 150; ++x)
            bytes[size_t(y) * 150 + size_t(x)] = uint8_t(((x / 9) * 7 + (y / 11) * 5 + (x * y) % 3) % 4 * 60);
    ASSERT_TRUE(blobs.writeRect(blobs.bounds(), bytes.data(), 150));
    const uint8_t value = 250;
    blobs.fill(DataRect(64, 64, 128, 128), &value);

    const DataRect rects[]
        = {{0, 0, 150, 140}, {60, 60, 70, 130}, {-5, -5, 40, 30}, {100, 120, 160, 150}, {63, 0, 65, 140}};
    for (const DataChannel* channel : {&checker, &blobs}) {
        for (const DataRect& r : rects) {
            std::vector<OutlineSegment> segments;
            TraceOutline(*channel, r, 100, segments);
            const DataRect clipped = r.intersected(channel->bounds());
            EXPECT_EQ(unitEdges(segments), modelEdges(*channel, clipped, 100))
                << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom;
            // Chaining uses every segment once and keeps each polyline's end points on it.
            std::vector<OutlinePoint> points;
            const int32_t count = ChainOutlineSegments(segments, points);
            int32_t walked = 0;
            for (size_t at = 0; at < points.size(); at = size_t(points[at].y)) {
                ASSERT_TRUE(points[at].isSeparator());
                // Requires at least one point after each separator, and also makes the walk move
                // forward, so that it ends.
                ASSERT_GT(size_t(points[at].y), at + 1);
                ++walked;
            }
            EXPECT_EQ(walked, count);
            for (const OutlineSegment& s : segments)
                ASSERT_NE(s.flags & OutlineSegment::UsedFlag, 0u);
        }
    }
}

TEST(SimplifyOutlines, KeepsTheStartsOfStraightRunsAndTheBends)
{
    // One polyline: a straight run along x, then a right angle up.
    std::vector<OutlinePoint> in = {{OutlinePoint::SeparatorX, 0, OutlinePoint::SeparatorFlags}};
    for (int32_t x = 0; x <= 8; ++x)
        in.push_back({x, 0, 2});
    for (int32_t y = 1; y <= 8; ++y)
        in.push_back({8, y, 0});
    in[0].y = int32_t(in.size());
    // A polyline of one point, dropped.
    in.push_back({OutlinePoint::SeparatorX, int32_t(in.size() + 2), OutlinePoint::SeparatorFlags});
    in.push_back({4, 4, 0});

    std::vector<OutlinePoint> out;
    // Two polylines go in and 2 comes back, although the check on out[0].y below shows that out
    // holds just one.
    EXPECT_EQ(SimplifyOutlines(out, in, 0), 2);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out[0].isSeparator());
    EXPECT_EQ(out[0].y, int32_t(out.size()));
    std::vector<std::pair<int32_t, int32_t>> kept;
    for (size_t i = 1; i < out.size(); ++i)
        kept.emplace_back(out[i].x, out[i].y);
    EXPECT_EQ(kept.front(), std::make_pair(0, 0));
    EXPECT_EQ(kept.back(), std::make_pair(8, 8));
    EXPECT_LT(kept.size(), 17u);
    bool corner = false;
    // Any of the three points around the bend will do; the test does not fix which one stands for
    // it.
    for (const auto& p : kept)
        corner = corner || p == std::make_pair(8, 0) || p == std::make_pair(8, 1) || p == std::make_pair(7, 0);
    EXPECT_TRUE(corner);

    // A straight run alone keeps its start and its end.
    std::vector<OutlinePoint> line = {{OutlinePoint::SeparatorX, 12, OutlinePoint::SeparatorFlags}};
    for (int32_t x = 0; x <= 10; ++x)
        line.push_back({x, 2 * x, 0});
    out.clear();
    EXPECT_EQ(SimplifyOutlines(out, line, 1), 1);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(std::make_pair(out[1].x, out[1].y), std::make_pair(0, 0));
    EXPECT_EQ(std::make_pair(out[2].x, out[2].y), std::make_pair(10, 20));

    // A separator pointing backwards ends the walk.
    std::vector<OutlinePoint> broken = {{OutlinePoint::SeparatorX, 0, OutlinePoint::SeparatorFlags}, {1, 1, 0}};
    out.clear();
    EXPECT_EQ(SimplifyOutlines(out, broken, 0), 0);
    EXPECT_EQ(SimplifyOutlines(out, broken, 5), 0);
    EXPECT_TRUE(out.empty());
}

} // namespace

#pragma once

#include "datastorage/geometry/DataRect.h"

#include <cstdint>
#include <vector>

// Outlines of the elements of an 8-bit channel above a threshold: the boundary between those
// elements and the others as axis-parallel segments on the element grid (element (x, y) covers
// the unit square from (x, y) to (x + 1, y + 1)), the segments chained into polylines, and the
// polylines thinned to a tolerance of about one element.

namespace Vemar::DataStorage {

class DataChannel;

struct OutlineSegment
{
    // Bit 0: the side; a set bit moves the segment one element towards smaller coordinates when
    // it is chained. Bit 1: horizontal, or vertical of length 0. Bit 30: used while chaining.
    static constexpr uint32_t SideFlag = 1u << 0;
    static constexpr uint32_t HorizontalFlag = 1u << 1;
    static constexpr uint32_t UsedFlag = 1u << 30;

    // (x0, y0) is the end with the smaller coordinates.
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;
    uint32_t flags = 0;

    friend bool operator==(const OutlineSegment& a, const OutlineSegment& b)
    {
        return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 && a.flags == b.flags;
    }
};

// A polyline list is a sequence of polylines, each introduced by a separator point (x -777, y the
// index of the next separator or the list's length, flags 0x80000000) followed by its points; a
// point carries the flags of the segment that starts at it (the last repeats the last segment's).
struct OutlinePoint
{
    static constexpr int32_t SeparatorX = -777;
    static constexpr uint32_t SeparatorFlags = 0x80000000u;

    int32_t x = 0;
    int32_t y = 0;
    uint32_t flags = 0;

    bool isSeparator() const { return x == SeparatorX && flags == SeparatorFlags; }
    friend bool operator==(const OutlinePoint& a, const OutlinePoint& b)
    {
        return a.x == b.x && a.y == b.y && a.flags == b.flags;
    }
};

// Empties the list and fills it with the boundary segments of the elements above the threshold
// inside rect (clipped to the channel). The row and column just outside rect are read too, and
// every segment is clipped to rect's closed rectangle. A rectangle that misses the channel, or a
// channel that is not 8-bit, leaves the list empty.
void TraceOutline(
    const DataChannel& channel, const DataRect& rect, uint8_t threshold, std::vector<OutlineSegment>& segments);

// Joins the segments into polylines (emptying the point list first) and returns their count; sets
// the used bit of every segment it took.
int32_t ChainOutlineSegments(std::vector<OutlineSegment>& segments, std::vector<OutlinePoint>& points);

// Appends the thinned polylines of input to output (polylines of one point are dropped) and
// returns the number walked. A count below 1 counts the polylines by following the separators;
// a separator that does not point past itself ends the walk.
int32_t SimplifyOutlines(std::vector<OutlinePoint>& output, const std::vector<OutlinePoint>& input, int32_t count);

// Appends the points that start the kept pieces of input[first..last]: a piece whose inner points
// all lie within about one element of the line between its ends keeps only its start; other
// pieces are split in the middle.
void SimplifyOutlineRange(
    std::vector<OutlinePoint>& output, const std::vector<OutlinePoint>& input, int32_t first, int32_t last);

} // namespace Vemar::DataStorage

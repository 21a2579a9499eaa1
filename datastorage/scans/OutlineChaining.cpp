/*
 * Turns loose boundary segments into polylines and thins those polylines. Chaining sorts both ends
 * of the segments by position, then walks from a segment's far end to an unused segment that
 * touches it until none is left, marking what it takes. Both halves work on one flat point list,
 * in which a separator's y holds the index where the next polyline begins. Thinning follows these
 * indices and halves each polyline until the pieces are nearly straight.
 */
#include "datastorage/scans/Outlines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

namespace Vemar::DataStorage {

namespace {

struct EndPoint
{
    int32_t x;
    int32_t y;
    int32_t segment;
    // Sorting by position puts the ends that meet at a point side by side; the segment number
    // comes last and makes the choice among them definite, lowest first.
    friend bool operator<(const EndPoint& a, const EndPoint& b)
    {
        return std::tie(a.y, a.x, a.segment) < std::tie(b.y, b.x, b.segment);
    }
};

bool used(const OutlineSegment& s)
{
    return (s.flags & OutlineSegment::UsedFlag) != 0;
}

// Point flags are the segment's own, without the chaining mark.
uint32_t pointFlags(const OutlineSegment& s)
{
    return s.flags & ~OutlineSegment::UsedFlag;
}

} // namespace

int32_t ChainOutlineSegments(std::vector<OutlineSegment>& segments, std::vector<OutlinePoint>& points)
{
    points.clear();
    std::vector<EndPoint> index;
    index.reserve(segments.size() * 2);
    for (size_t i = 0; i < segments.size(); ++i) {
        OutlineSegment& s = segments[i];
        s.flags &= ~OutlineSegment::UsedFlag;
        index.push_back({s.x0, s.y0, int32_t(i)});
        index.push_back({s.x1, s.y1, int32_t(i)});
    }
    std::sort(index.begin(), index.end());

    int32_t count = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (used(segments[i]))
            continue;
        segments[i].flags |= OutlineSegment::UsedFlag;
        const size_t separator = points.size();
        points.push_back({OutlinePoint::SeparatorX, 0, OutlinePoint::SeparatorFlags});
        const size_t start = points.size();
        points.push_back({segments[i].x0, segments[i].y0, pointFlags(segments[i])});
        int32_t x = segments[i].x1;
        int32_t y = segments[i].y1;
        uint32_t lastFlags = pointFlags(segments[i]);
        // The line grows only from this end. A simple closed outline stops back at its first
        // point, because the segment that starts there is already used.
        for (;;) {
            // Segment -1 sorts before the real numbers, so the search lands on the first end at
            // this point.
            auto at = std::lower_bound(index.begin(), index.end(), EndPoint{x, y, -1});
            int32_t next = -1;
            for (; at != index.end() && at->x == x && at->y == y; ++at) {
                if (!used(segments[size_t(at->segment)])) {
                    next = at->segment;
                    break;
                }
            }
            if (next < 0)
                break;
            OutlineSegment& s = segments[size_t(next)];
            s.flags |= OutlineSegment::UsedFlag;
            points.push_back({x, y, pointFlags(s)});
            lastFlags = pointFlags(s);
            if (s.x0 == x && s.y0 == y) {
                x = s.x1;
                y = s.y1;
            } else {
                x = s.x0;
                y = s.y0;
            }
        }
        points.push_back({x, y, lastFlags});
        // Each segment lies on its element's far side until moved towards smaller coordinates.
        for (size_t k = start; k + 1 < points.size(); ++k) {
            const uint32_t flags = points[k].flags;
            if ((flags & OutlineSegment::SideFlag) == 0)
                continue;
            if ((flags & OutlineSegment::HorizontalFlag) == 0) {
                points[k].x -= 1;
                points[k + 1].x -= 1;
            } else {
                points[k].y -= 1;
                points[k + 1].y -= 1;
            }
        }
        points[separator].y = int32_t(points.size());
        ++count;
    }
    return count;
}

// Pushes the start of a piece and not its end, so a point where two halves meet is written once
// and the caller must add the last point itself.
void SimplifyOutlineRange(
    std::vector<OutlinePoint>& output, const std::vector<OutlinePoint>& input, int32_t first, int32_t last)
{
    while (last - first > 1) {
        const OutlinePoint& p = input[size_t(first)];
        const OutlinePoint& q = input[size_t(last)];
        const int64_t dx = int64_t(q.x) - p.x;
        const int64_t dy = int64_t(q.y) - p.y;
        bool straight = true;
        // A closed piece has no line to measure from, so its inner points must lie within one
        // element of the common end instead.
        if (dx == 0 && dy == 0) {
            for (int32_t k = first + 1; k < last && straight; ++k) {
                const int64_t ex = int64_t(input[size_t(k)].x) - p.x;
                const int64_t ey = int64_t(input[size_t(k)].y) - p.y;
                straight = ex * ex + ey * ey < 2;
            }
        } else {
            const int64_t d = std::llround(std::sqrt(double(dx * dx + dy * dy)));
            for (int32_t k = first + 1; k < last && straight; ++k) {
                const OutlinePoint& c = input[size_t(k)];
                // The left side is the distance from the line times the line's length, so
                // comparing it with d allows about one element. With ends (0, 0) and (3, 4), d is
                // 5: (1, 2) gives 2 and passes, (0, 2) gives 6 and splits the piece.
                straight = std::llabs((int64_t(p.y) - c.y) * dx - (int64_t(p.x) - c.x) * dy) <= d;
            }
        }
        if (straight) {
            output.push_back(p);
            return;
        }
        const int32_t m = first + (last - first) / 2;
        SimplifyOutlineRange(output, input, first, m);
        first = m;
    }
    output.push_back(input[size_t(first)]);
}

int32_t SimplifyOutlines(std::vector<OutlinePoint>& output, const std::vector<OutlinePoint>& input, int32_t count)
{
    const int64_t length = int64_t(input.size());
    // A separator must point past itself and not beyond the list; anything else ends the walk.
    auto nextOf = [&](int64_t at) -> int64_t {
        const int64_t next = input[size_t(at)].y;
        return next > at && next <= length ? next : -1;
    };
    if (count < 1) {
        count = 0;
        for (int64_t at = 0; at < length;) {
            const int64_t next = nextOf(at);
            if (next < 0)
                break;
            ++count;
            at = next;
        }
    }
    int32_t walked = 0;
    int64_t at = 0;
    for (; walked < count && at < length; ++walked) {
        const int64_t next = nextOf(at);
        if (next < 0)
            break;
        const int64_t firstPoint = at + 1;
        const int64_t lastPoint = next - 1;
        // A polyline of one point is not written but still counts as walked, so the result can
        // exceed the number of polylines added.
        if (lastPoint > firstPoint) {
            const size_t separator = output.size();
            output.push_back({OutlinePoint::SeparatorX, 0, OutlinePoint::SeparatorFlags});
            SimplifyOutlineRange(output, input, int32_t(firstPoint), int32_t(lastPoint));
            output.push_back(input[size_t(lastPoint)]);
            output[separator].y = int32_t(output.size());
        }
        at = next;
    }
    return walked;
}

} // namespace Vemar::DataStorage

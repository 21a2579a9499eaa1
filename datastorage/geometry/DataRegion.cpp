#include "datastorage/geometry/DataRegion.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace Vemar::DataStorage {

namespace {

// Edge arithmetic saturates at the int32 limits instead of wrapping: a huge move pins the edge to
// the end of the coordinate range rather than flipping it to the other side.
int32_t saturated(int64_t value)
{
    return int32_t(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

DataRect moved(const DataRect& r, int32_t dLeft, int32_t dTop, int32_t dRight, int32_t dBottom)
{
    return {saturated(int64_t(r.left) + dLeft), saturated(int64_t(r.top) + dTop), saturated(int64_t(r.right) + dRight),
        saturated(int64_t(r.bottom) + dBottom)};
}

// The parts of `a` outside `x` (which lies inside `a`), in the fixed order top, left, right,
// bottom. The top and bottom bands span a's full width, the side bands only x's height.
int splitIntoBands(const DataRect& a, const DataRect& x, DataRect bands[4])
{
    int n = 0;
    if (x.top != a.top)
        bands[n++] = {a.left, a.top, a.right, x.top};
    if (x.left != a.left)
        bands[n++] = {a.left, x.top, x.left, x.bottom};
    if (x.right != a.right)
        bands[n++] = {x.right, x.top, a.right, x.bottom};
    if (x.bottom != a.bottom)
        bands[n++] = {a.left, x.bottom, a.right, a.bottom};
    return n;
}

// Same height and side by side, or same width and one above the other.
bool sharesFullEdge(const DataRect& r, const DataRect& a)
{
    if (r.top == a.top && r.bottom == a.bottom && (r.right == a.left || a.right == r.left))
        return true;
    return r.left == a.left && r.right == a.right && (r.bottom == a.top || a.bottom == r.top);
}

} // namespace

DataRegion::DataRegion(const DataRect& rect)
{
    add(rect);
}

DataRegion& DataRegion::operator=(const DataRect& rect)
{
    DataRegion single(rect);
    swap(single);
    return *this;
}

void DataRegion::removeAt(size_t i)
{
    rects_.erase(rects_.begin() + std::ptrdiff_t(i));
}

bool DataRegion::add(const DataRect& rect)
{
    if (rect.isEmpty())
        return false;
    if (rects_.empty()) {
        bounds_ = rect;
        boundsStale_ = false;
        rects_.push_back(rect);
        return true;
    }
    boundsStale_ = true;
    DataRect a = rect;
    size_t i = 0;
    while (i < rects_.size()) {
        const DataRect current = rects_[i];
        const DataRect overlap = a.intersected(current);
        if (!overlap.isEmpty()) {
            const DataRect united = a.united(current);
            if (united == current)
                return false;
            if (united == a) {
                removeAt(i);
                continue;
            }
            // Partial overlap: only the parts of `a` outside the existing rectangle are new. Each
            // band goes through the whole procedure again, since it may meet further rectangles.
            DataRect bands[4];
            const int n = splitIntoBands(a, overlap, bands);
            bool grew = false;
            for (int b = 0; b < n; ++b)
                grew = add(bands[b]) || grew;
            return grew;
        }
        if (sharesFullEdge(current, a)) {
            a.unite(current);
            removeAt(i);
            i = 0;
            continue;
        }
        ++i;
    }
    rects_.push_back(a);
    return true;
}

bool DataRegion::subtract(const DataRect& rect)
{
    if (rects_.empty() || rect.isEmpty())
        return false;
    bool changed = false;
    // Downwards over the rectangles present on entry: removals shift only rectangles already
    // visited or appended, and appended bands are never visited.
    for (size_t i = rects_.size(); i-- > 0;) {
        const DataRect current = rects_[i];
        const DataRect overlap = rect.intersected(current);
        if (overlap.isEmpty())
            continue;
        changed = true;
        if (overlap == current) {
            removeAt(i);
            continue;
        }
        DataRect bands[4];
        const int n = splitIntoBands(current, overlap, bands);
        rects_[i] = bands[0];
        for (int b = 1; b < n; ++b)
            rects_.push_back(bands[b]);
    }
    if (changed)
        boundsStale_ = true;
    return changed;
}

DataRegion& DataRegion::subtract(const DataRegion& other)
{
    subtractRegion(other);
    return *this;
}

bool DataRegion::subtractRegion(const DataRegion& other)
{
    if (rects_.empty() || other.rects_.empty())
        return false;
    if (&other == this) {
        clear();
        return true;
    }
    bool changed = false;
    for (const DataRect& r : other.rects_)
        changed = subtract(r) || changed;
    return changed;
}

bool DataRegion::addRegion(const DataRegion& other)
{
    if (other.rects_.empty() || &other == this)
        return false;
    if (rects_.empty()) {
        *this = other;
        return true;
    }
    bool grew = false;
    for (const DataRect& r : other.rects_)
        grew = add(r) || grew;
    return grew;
}

void DataRegion::intersect(const DataRect& rect)
{
    if (rects_.empty())
        return;
    if (rect.isEmpty()) {
        clear();
        return;
    }
    DataRegion clipped;
    for (size_t i = rects_.size(); i-- > 0;) {
        const DataRect part = rects_[i].intersected(rect);
        if (!part.isEmpty())
            clipped.add(part);
    }
    swap(clipped);
}

DataRegion& DataRegion::adjust(int32_t dLeft, int32_t dTop, int32_t dRight, int32_t dBottom)
{
    if (rects_.empty())
        return *this;
    if (rects_.size() == 1) {
        const DataRect r = moved(rects_[0], dLeft, dTop, dRight, dBottom);
        // A rectangle moved inward past itself covers nothing; keeping it would break the rule
        // that a region holds only non-empty rectangles.
        if (r.isEmpty()) {
            clear();
            return *this;
        }
        rects_[0] = r;
        bounds_ = r;
        boundsStale_ = false;
        return *this;
    }
    // With several rectangles inward moves cannot be applied to each rectangle without opening
    // gaps between them, so they clip the bounding rectangle instead.
    if (dLeft > 0 || dTop > 0 || dRight < 0 || dBottom < 0) {
        intersect(moved(bounds(), dLeft, dTop, dRight, dBottom));
        dLeft = std::min(dLeft, 0);
        dTop = std::min(dTop, 0);
        dRight = std::max(dRight, 0);
        dBottom = std::max(dBottom, 0);
    }
    if (dLeft < 0 || dTop < 0 || dRight > 0 || dBottom > 0) {
        DataRegion grown;
        for (const DataRect& r : rects_)
            grown.add(moved(r, dLeft, dTop, dRight, dBottom));
        grown.boundsStale_ = true;
        swap(grown);
    }
    return *this;
}

void DataRegion::snap(int32_t step, bool clip)
{
    if (rects_.empty() || step <= 0)
        return;
    const int64_t mask = -int64_t(step);
    const DataRect oldBounds = bounds();
    std::vector<DataRect> old;
    old.swap(rects_);
    clear();
    for (const DataRect& r : old) {
        DataRect s{saturated(int64_t(r.left) & mask), saturated(int64_t(r.top) & mask),
            saturated((int64_t(r.right) + step - 1) & mask), saturated((int64_t(r.bottom) + step - 1) & mask)};
        if (clip && !s.isEmpty())
            s.intersect(oldBounds);
        add(s);
    }
}

const DataRect& DataRegion::bounds() const
{
    if (boundsStale_) {
        boundsStale_ = false;
        if (rects_.empty()) {
            bounds_ = DataRect();
        } else {
            bounds_ = rects_.front();
            for (size_t i = 1; i < rects_.size(); ++i)
                bounds_.unite(rects_[i]);
        }
    }
    return bounds_;
}

void DataRegion::swap(DataRegion& other) noexcept
{
    rects_.swap(other.rects_);
    std::swap(bounds_, other.bounds_);
    std::swap(boundsStale_, other.boundsStale_);
}

void DataRegion::clear()
{
    rects_.clear();
    bounds_ = DataRect();
    boundsStale_ = false;
}

} // namespace Vemar::DataStorage

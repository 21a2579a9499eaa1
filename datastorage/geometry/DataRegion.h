#pragma once

#include "datastorage/geometry/DataRect.h"

#include <cstdint>
#include <vector>

// A set of pixels held as pairwise disjoint, non-empty rectangles, with a cached bounding
// rectangle that is recomputed lazily. The order of the rectangles is the order the operations
// below produce; copies and changed-area records depend on it staying deterministic.
//
// A region has no lock of its own: whatever holds it (a pyramid level, a change record) guards it.

namespace Vemar::DataStorage {

class DataRegion
{
public:
    DataRegion() = default;
    explicit DataRegion(const DataRect& rect);

    // Makes the region exactly `rect` (nothing when `rect` is empty).
    DataRegion& operator=(const DataRect& rect);

    // Adds the pixels of `rect`; true when the region grew. Touching rectangles with a common
    // edge of the same length are merged.
    bool add(const DataRect& rect);
    // Removes the pixels of `rect`; true when something was removed.
    bool subtract(const DataRect& rect);
    // Removes every rectangle of `other`, in its order; a region minus itself is empty.
    DataRegion& subtract(const DataRegion& other);
    // Clips the region to `rect`.
    void intersect(const DataRect& rect);
    // Moves the edges outward (negative left/top, positive right/bottom) or inward. Inward moves of
    // a region with several rectangles shift only its outer edges, the bounding rectangle's.
    DataRegion& adjust(int32_t dLeft, int32_t dTop, int32_t dRight, int32_t dBottom);

    // Adds every rectangle of `other`; true when the region grew.
    bool addRegion(const DataRegion& other);
    // Subtracts every rectangle of `other`; true when anything was removed.
    bool subtractRegion(const DataRegion& other);
    // Widens each rectangle outward to the grid of `step` (a power of two); with `clip` each result
    // is clipped to the bounds the region had before.
    void snap(int32_t step, bool clip);

    // The bounding rectangle, {0, 0, 0, 0} for an empty region.
    const DataRect& bounds() const;

    void swap(DataRegion& other) noexcept;
    void clear();

    bool isEmpty() const { return rects_.empty(); }
    int count() const { return int(rects_.size()); }
    const DataRect& rect(int i) const { return rects_[size_t(i)]; }
    const std::vector<DataRect>& rects() const { return rects_; }
    std::vector<DataRect>::const_iterator begin() const { return rects_.begin(); }
    std::vector<DataRect>::const_iterator end() const { return rects_.end(); }

    // Whether the cached bounds wait for recomputation; exposed for the callers that must leave
    // it untouched and for their tests.
    bool boundsStale() const { return boundsStale_; }

    // Same rectangles in the same order (the cached bounds are not compared).
    friend bool operator==(const DataRegion& a, const DataRegion& b) { return a.rects_ == b.rects_; }
    friend bool operator!=(const DataRegion& a, const DataRegion& b) { return !(a == b); }

private:
    void removeAt(size_t i);

    std::vector<DataRect> rects_;
    // The cache is refreshed from const readers; the holder's lock covers it like the rectangles.
    mutable DataRect bounds_;
    mutable bool boundsStale_ = false;
};

inline void swap(DataRegion& a, DataRegion& b) noexcept
{
    a.swap(b);
}

} // namespace Vemar::DataStorage

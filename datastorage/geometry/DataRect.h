#pragma once

#include <algorithm>
#include <cstdint>

// The integer rectangle of the image store; right and bottom are exclusive. An empty rectangle
// (left >= right or top >= bottom) keeps whatever coordinates it was given, inverted ones too,
// so emptiness is always tested by those two comparisons and never through width or height.

namespace Vemar::DataStorage {

struct DataRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    constexpr DataRect() = default;
    constexpr DataRect(int32_t l, int32_t t, int32_t r, int32_t b)
        : left(l)
        , top(t)
        , right(r)
        , bottom(b)
    { }

    constexpr bool isEmpty() const { return left >= right || top >= bottom; }

    // 64-bit so that the extent of any pair of int32 edges fits; negative for inverted edges.
    constexpr int64_t width() const { return int64_t(right) - left; }
    constexpr int64_t height() const { return int64_t(bottom) - top; }

    // An empty rectangle comes back unchanged; the other one is not tested, callers test the
    // result for emptiness.
    constexpr DataRect intersected(const DataRect& other) const
    {
        if (isEmpty())
            return *this;
        return {std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
            std::min(bottom, other.bottom)};
    }

    constexpr DataRect& intersect(const DataRect& other)
    {
        *this = intersected(other);
        return *this;
    }

    constexpr DataRect& unite(const DataRect& other)
    {
        if (other.isEmpty())
            return *this;
        if (isEmpty()) {
            *this = other;
            return *this;
        }
        left = std::min(left, other.left);
        top = std::min(top, other.top);
        right = std::max(right, other.right);
        bottom = std::max(bottom, other.bottom);
        return *this;
    }

    constexpr DataRect united(const DataRect& other) const
    {
        DataRect result = *this;
        return result.unite(other);
    }

    // Whether every edge lies on or inside outer's (an empty rectangle too, by its edges).
    constexpr bool liesWithin(const DataRect& outer) const
    {
        return left >= outer.left && top >= outer.top && right <= outer.right && bottom <= outer.bottom;
    }

    friend constexpr bool operator==(const DataRect& a, const DataRect& b)
    {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
    friend constexpr bool operator!=(const DataRect& a, const DataRect& b) { return !(a == b); }
};

} // namespace Vemar::DataStorage

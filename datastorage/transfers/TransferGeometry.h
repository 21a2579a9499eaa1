#pragma once

#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"

#include <QPoint>

#include <algorithm>
#include <cstdint>

// Rectangle arithmetic of the region transfers. Rectangles and offsets come from plug-ins and
// messages, so every move is worked out in 64-bit and clipped before it is narrowed back to int32:
// an area that would leave the int32 plane is clipped, never wrapped. Nothing here reads pixels.

namespace Vemar::DataStorage::Transfer {

// An empty result; callers test isEmpty() and do nothing.
inline DataRect clippedMove(const DataRect& rect, int64_t dx, int64_t dy, const DataRect& bounds)
{
    if (rect.isEmpty() || bounds.isEmpty())
        return DataRect();
    const int64_t left = std::max<int64_t>(int64_t(rect.left) + dx, bounds.left);
    const int64_t top = std::max<int64_t>(int64_t(rect.top) + dy, bounds.top);
    const int64_t right = std::min<int64_t>(int64_t(rect.right) + dx, bounds.right);
    const int64_t bottom = std::min<int64_t>(int64_t(rect.bottom) + dy, bounds.bottom);
    if (left >= right || top >= bottom)
        return DataRect();
    return DataRect(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
}

// A rectangle that already lies inside some bounds, moved by an offset whose image is known to
// lie inside other bounds (the partner of a clippedMove).
inline DataRect movedBack(const DataRect& rect, int64_t dx, int64_t dy)
{
    return DataRect(
        int32_t(rect.left - dx), int32_t(rect.top - dy), int32_t(rect.right - dx), int32_t(rect.bottom - dy));
}

// The offset that takes rect's top-left corner to position.
inline int64_t offsetX(const DataRect& rect, QPoint position)
{
    return int64_t(position.x()) - rect.left;
}
inline int64_t offsetY(const DataRect& rect, QPoint position)
{
    return int64_t(position.y()) - rect.top;
}

// A source piece and the destination it lands on; both have the same size.
struct Piece
{
    DataRect source;
    DataRect destination;
    bool isEmpty() const { return destination.isEmpty(); }
};

// Source area moved by (dx, dy) and clipped to the destination bounds; the source follows.
inline Piece pieceFromSource(const DataRect& source, int64_t dx, int64_t dy, const DataRect& destinationBounds)
{
    const DataRect d = clippedMove(source, dx, dy, destinationBounds);
    if (d.isEmpty())
        return {};
    return {movedBack(d, dx, dy), d};
}

// Destination area moved back by (dx, dy) and clipped to the source bounds; the destination
// follows.
inline Piece pieceFromDestination(const DataRect& destination, int64_t dx, int64_t dy, const DataRect& sourceBounds)
{
    const DataRect s = clippedMove(destination, -dx, -dy, sourceBounds);
    if (s.isEmpty())
        return {};
    return {s, movedBack(s, -dx, -dy)};
}

inline DataRect tileBox(int32_t column, int32_t row)
{
    return DataRect(column * 64, row * 64, column * 64 + 64, row * 64 + 64);
}

// In-tile index of pixel (x, y).
inline int32_t inTileIndex(int32_t x, int32_t y)
{
    return (y & 63) * 64 + (x & 63);
}

// Visits the tiles of a non-empty area with non-negative edges, rows top to bottom and columns
// left to right: visit(tile index, the tile's rectangle clipped to the area).
template <typename Visit> void forEachTileIn(const DataRect& area, int32_t tilesAcross, Visit&& visit)
{
    if (area.isEmpty())
        return;
    const int32_t firstRow = area.top >> 6;
    const int32_t lastRow = int32_t((int64_t(area.bottom) + 63) >> 6);
    const int32_t firstColumn = area.left >> 6;
    const int32_t lastColumn = int32_t((int64_t(area.right) + 63) >> 6);
    for (int32_t row = firstRow; row < lastRow; ++row) {
        for (int32_t column = firstColumn; column < lastColumn; ++column) {
            const DataRect t = tileBox(column, row).intersected(area);
            if (!t.isEmpty())
                visit(row * tilesAcross + column, t);
        }
    }
}

// The address of pixel (x, y) of a caller's buffer whose base stands for R's top-left corner.
inline uint8_t* pixelAddress(void* base, const DataRect& r, int32_t x, int32_t y, int64_t pixelSize, int64_t pitch)
{
    return static_cast<uint8_t*>(base) + (int64_t(x) - r.left) * pixelSize + (int64_t(y) - r.top) * pitch;
}
inline const uint8_t* pixelAddress(
    const void* base, const DataRect& r, int32_t x, int32_t y, int64_t pixelSize, int64_t pitch)
{
    return static_cast<const uint8_t*>(base) + (int64_t(x) - r.left) * pixelSize + (int64_t(y) - r.top) * pitch;
}

// Whether a region is one rectangle, which it then names.
inline bool singleRect(const DataRegion& region, DataRect& rect)
{
    if (region.count() != 1)
        return false;
    rect = region.rect(0);
    return true;
}

} // namespace Vemar::DataStorage::Transfer

/*
 * Copies a rectangle between two channels, optionally reversing columns, rows or both.
 * CopyChannelRectMirrored describes each direction as an Axis, has cut trim it to both channels,
 * then walks the destination tiles. Each destination piece is mapped back to the source and split
 * again by source tile, so the innermost step works on one tile of each side.
 */
#include "datastorage/transfers/MirroredCopy.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/transfers/TransferGeometry.h"
#include "datastorage/transfers/TransferSupport.h"

#include <algorithm>

namespace Vemar::DataStorage {

using namespace Transfer;

namespace {

// One axis of the mapping: source [from, to) lands at origin, forwards or mirrored.
struct Axis
{
    int64_t from;
    int64_t to;
    int64_t origin;
    bool mirrored;

    // With from 2, to 6 and origin 10, mirrored, source 2 lands on 13 and source 5 on 10.
    int64_t destinationOf(int64_t s) const { return mirrored ? origin + (to - 1 - s) : origin + (s - from); }
    // The destination interval of source [s0, s1), and back.
    void toDestination(int64_t s0, int64_t s1, int64_t& d0, int64_t& d1) const
    {
        // Mirroring swaps the ends, so the last source element gives the lowest destination: on
        // that same axis, source [2, 4) becomes [12, 14).
        d0 = mirrored ? destinationOf(s1 - 1) : destinationOf(s0);
        d1 = d0 + (s1 - s0);
    }
    void toSource(int64_t d0, int64_t d1, int64_t& s0, int64_t& s1) const
    {
        s0 = mirrored ? to - 1 - (d1 - 1 - origin) : d0 - origin + from;
        s1 = s0 + (d1 - d0);
    }
};

// Cuts one axis to both channels; false when nothing is left.
bool cut(
    const Axis& axis, int64_t sourceLimit, int64_t destinationLimit, int64_t& s0, int64_t& s1, int64_t& d0, int64_t& d1)
{
    // Only the outputs are trimmed; the axis keeps its full from and to, because changing them
    // would shift where the remaining elements land.
    s0 = std::max<int64_t>(axis.from, 0);
    s1 = std::min<int64_t>(axis.to, sourceLimit);
    if (s0 >= s1)
        return false;
    axis.toDestination(s0, s1, d0, d1);
    d0 = std::max<int64_t>(d0, 0);
    d1 = std::min<int64_t>(d1, destinationLimit);
    if (d0 >= d1)
        return false;
    // Carries the destination cut back to the source. Mirrored [0, 6) at origin 0 with a
    // destination limit of 5 loses destination 5, which is source 0, leaving source [1, 6).
    axis.toSource(d0, d1, s0, s1);
    return true;
}

DataRect rectOf(int64_t x0, int64_t x1, int64_t y0, int64_t y1)
{
    // The intervals passed in already lie inside a channel, so narrowing loses nothing. They
    // arrive in pairs per axis, while DataRect takes left, top, right, bottom.
    return DataRect(int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1));
}

} // namespace

void CopyChannelRectMirrored(DataChannel& destination, const DataChannel& source, int32_t left, int32_t top,
    int32_t right, int32_t bottom, int32_t x, int32_t y, int32_t flags)
{
    const Axis across{left, right, x, (flags & MirrorHorizontally) != 0};
    const Axis down{top, bottom, y, (flags & MirrorVertically) != 0};
    int64_t sx0, sx1, dx0, dx1, sy0, sy1, dy0, dy1;
    if (!cut(across, source.width(), destination.width(), sx0, sx1, dx0, dx1)
        || !cut(down, source.height(), destination.height(), sy0, sy1, dy0, dy1))
        return;
    const ChannelType dstType = destination.channelType();
    const ChannelType srcType = source.channelType();
    if (!pairSupported(dstType, srcType))
        return;
    const int32_t de = destination.elementSize();
    const int32_t se = source.elementSize();
    // With the same source as destination the reads come from a snapshot sharing the tiles, which
    // the writes' copy-on-write leaves unchanged.
    const DataChannel snapshot(source);
    const DataRect target = rectOf(dx0, dx1, dy0, dy1);

    forEachTileIn(target, destination.tilesAcross(), [&](int32_t dstIndex, const DataRect& dp) {
        TileWriteAccess writer(&destination, uint32_t(dstIndex), 0);
        auto* tile = static_cast<uint8_t*>(writer.data());
        // Ends the callback for this tile only; the walk goes on with the next.
        if (tile == nullptr)
            return;
        int64_t a0, a1, b0, b1;
        across.toSource(dp.left, dp.right, a0, a1);
        down.toSource(dp.top, dp.bottom, b0, b1);
        // A shift that is no multiple of the tile width makes one destination piece straddle
        // source tiles, hence the second walk.
        forEachTileIn(rectOf(a0, a1, b0, b1), snapshot.tilesAcross(), [&](int32_t srcIndex, const DataRect& sp) {
            int64_t qx0, qx1, qy0, qy1;
            across.toDestination(sp.left, sp.right, qx0, qx1);
            down.toDestination(sp.top, sp.bottom, qy0, qy1);
            const int32_t w = int32_t(qx1 - qx0);
            const int32_t h = int32_t(qy1 - qy0);
            uint8_t* corner = tile + int64_t(inTileIndex(int32_t(qx0), int32_t(qy0))) * de;
            // A single value looks the same in either direction, so it is converted once and
            // filled from the piece's top-left corner.
            if (snapshot.isTileUniform(srcIndex)) {
                uint8_t value[256];
                uint8_t converted[256];
                snapshot.tileValue(srcIndex, value);
                ConvertMemoryContiguous(converted, value, dstType, srcType, 1);
                FillElements(corner, converted, de, w, h, 64 * de);
                return;
            }
            const TileReadAccess reader(&snapshot, uint32_t(srcIndex));
            const auto* from = static_cast<const uint8_t*>(reader.data());
            if (from == nullptr)
                return;
            for (int32_t row = sp.top; row < sp.bottom; ++row) {
                const int64_t dRow = down.destinationOf(row);
                // When mirrored, the leftmost source column lands on the rightmost destination
                // column, so the row is written with a step of -de: source 0 to 3 going to 13 down
                // to 10 starts at 13.
                const int64_t dCol = across.destinationOf(sp.left);
                ConvertMemoryRow(tile + int64_t(inTileIndex(int32_t(dCol), int32_t(dRow))) * de,
                    from + int64_t(inTileIndex(sp.left, row)) * se, dstType, srcType, w, across.mirrored ? -de : de,
                    se);
            }
        });
    });
}

} // namespace Vemar::DataStorage

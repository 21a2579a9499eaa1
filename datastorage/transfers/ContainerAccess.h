#pragma once

#include "datastorage/channels/ChannelRegions.h"
#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/PixelPlane.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/transfers/TransferGeometry.h"
#include "datastorage/vocabulary/ChannelSet.h"

#include <QPoint>

// How the region copies see their containers, and the two walks they all share.
//
// A source gives bounds, whether it holds an id, and the channel to read over an area (a level
// builds that area first). A destination gives bounds, whether it holds an id, and the channel to
// write over a rectangle (a level marks it changed and makes the channel private; a plane makes
// it private, or replaces a shared one by a zero channel when the rectangle is the whole plane).

namespace Vemar::DataStorage::Transfer {

struct PlaneSource
{
    const PixelPlane& plane;
    DataRect bounds() const { return plane.bounds(); }
    bool holds(ChannelId id) const { return plane.hasChannel(id); }
    DataChannel* read(const DataRect&, ChannelId id) const { return plane.channel(id); }
};

struct LevelSource
{
    PyramidLevel& level;
    DataRect bounds() const { return level.bounds(); }
    bool holds(ChannelId id) const { return level.hasChannel(id); }
    DataChannel* read(const DataRect& area, ChannelId id) const { return level.channel(area, id); }
};

// The current level's data; which ids are held is asked of level 0.
struct PyramidSource
{
    DataPyramid& pyramid;
    DataRect bounds() const
    {
        const int32_t c = pyramid.currentLevel();
        return c >= 0 && c < pyramid.levelCount() ? pyramid.level(c).bounds() : DataRect();
    }
    bool holds(ChannelId id) const { return pyramid.levelCount() > 0 && pyramid.level(0).hasChannel(id); }
    DataChannel* read(const DataRect& area, ChannelId id) const { return pyramid.channel(area, id); }
};

struct ChannelSource
{
    const DataChannel& channel;
    DataRect bounds() const { return channel.bounds(); }
    bool holds(ChannelId) const { return true; }
    DataChannel* read(const DataRect&, ChannelId) const { return const_cast<DataChannel*>(&channel); }
};

struct PlaneDestination
{
    PixelPlane& plane;
    DataRect bounds() const { return plane.bounds(); }
    bool holds(ChannelId id) const { return plane.hasChannel(id); }
    ChannelType type(ChannelId id) const { return plane.channelType(id); }
    DataChannel* write(const DataRect& rect, ChannelId id) const { return plane.channelForWrite(rect, id); }
};

struct LevelDestination
{
    PyramidLevel& level;
    DataRect bounds() const { return level.bounds(); }
    bool holds(ChannelId id) const { return level.hasChannel(id); }
    ChannelType type(ChannelId id) const { return level.channelType(id); }
    DataChannel* write(const DataRect& rect, ChannelId id) const { return level.detachChannel(rect, id); }
};

struct PyramidDestination
{
    DataPyramid& pyramid;
    DataRect bounds() const { return PyramidSource{pyramid}.bounds(); }
    bool holds(ChannelId id) const { return PyramidSource{pyramid}.holds(id); }
    ChannelType type(ChannelId id) const
    {
        return pyramid.levelCount() > 0 ? pyramid.level(0).channelType(id) : ChannelType(0);
    }
    DataChannel* write(const DataRect& rect, ChannelId id) const { return pyramid.detachChannel(rect, id); }
};

struct ChannelDestination
{
    DataChannel& channel;
    DataRect bounds() const { return channel.bounds(); }
    bool holds(ChannelId) const { return true; }
    ChannelType type(ChannelId) const { return channel.channelType(); }
    DataChannel* write(const DataRect&, ChannelId) const { return &channel; }
};

inline QPoint topLeft(const DataRect& rect)
{
    return QPoint(rect.left, rect.top);
}

// Areas given in source positions: each rectangle of regionFor(id) moved by (dx, dy) and clipped
// to the destination. Per id the source channel is read once over the clipped bounds (so a level
// builds that area before any piece is copied); each piece then gets its own destination access.
// Ids are visited in ascending order; an id either side lacks is skipped.
template <typename Destination, typename Source, typename RegionFor>
void CopyBySource(
    const Destination& dst, const Source& src, const ChannelSet& ids, RegionFor&& regionFor, int64_t dx, int64_t dy)
{
    const DataRect dstBounds = dst.bounds();
    for (ChannelId id : ids) {
        const DataRegion& region = regionFor(id);
        const DataRect b = clippedMove(region.bounds(), dx, dy, dstBounds);
        if (b.isEmpty() || !dst.holds(id) || !src.holds(id))
            continue;
        const DataChannel* from = src.read(movedBack(b, dx, dy), id);
        if (from == nullptr)
            continue;
        for (const DataRect& rect : region) {
            const Piece piece = pieceFromSource(rect, dx, dy, dstBounds);
            if (piece.isEmpty())
                continue;
            DataChannel* to = dst.write(piece.destination, id);
            if (to != nullptr)
                to->copyRect(*from, piece.source, topLeft(piece.destination));
        }
    }
}

// Areas given in destination positions: each rectangle of regionFor(id) moved back by (dx, dy)
// and clipped to the source; otherwise as CopyBySource.
template <typename Destination, typename Source, typename RegionFor>
void CopyByDestination(
    const Destination& dst, const Source& src, const ChannelSet& ids, RegionFor&& regionFor, int64_t dx, int64_t dy)
{
    const DataRect srcBounds = src.bounds();
    for (ChannelId id : ids) {
        const DataRegion& region = regionFor(id);
        const DataRect b = clippedMove(region.bounds(), -dx, -dy, srcBounds);
        if (b.isEmpty() || !dst.holds(id) || !src.holds(id))
            continue;
        const DataChannel* from = src.read(b, id);
        if (from == nullptr)
            continue;
        for (const DataRect& rect : region) {
            const Piece piece = pieceFromDestination(rect, dx, dy, srcBounds);
            if (piece.isEmpty())
                continue;
            DataChannel* to = dst.write(piece.destination, id);
            if (to != nullptr)
                to->copyRect(*from, piece.source, topLeft(piece.destination));
        }
    }
}

// A single rectangle in source positions, moved to a position.
template <typename Destination, typename Source>
void CopyRectTo(const Destination& dst, const Source& src, const ChannelSet& ids, const DataRect& rect, QPoint position)
{
    const DataRegion region(rect);
    CopyBySource(
        dst, src, ids, [&](ChannelId) -> const DataRegion& { return region; }, offsetX(rect, position),
        offsetY(rect, position));
}

// One region for every id.
inline auto SameRegion(const DataRegion& region)
{
    return [&region](ChannelId) -> const DataRegion& { return region; };
}

// Each id's own region of the record.
inline auto OwnRegion(const ChannelRegions& regions)
{
    return [&regions](ChannelId id) -> const DataRegion& { return regions.region(id); };
}

// One id.
inline ChannelSet OnlyId(ChannelId id)
{
    ChannelSet set;
    set.insert(id);
    return set;
}

} // namespace Vemar::DataStorage::Transfer

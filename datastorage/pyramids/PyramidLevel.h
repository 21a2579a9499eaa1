#pragma once

#include "cmm/Profile.h"
#include "datastorage/channels/DataChannel.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"
#include "datastorage/vocabulary/ChannelId.h"
#include "datastorage/vocabulary/ChannelSet.h"
#include "datastorage/vocabulary/ChannelType.h"
#include "datastorage/vocabulary/DataPalette.h"
#include "datastorage/vocabulary/PixelFormat.h"
#include "foundation/SpinLock.h"

#include <QSize>

#include <cstdint>
#include <vector>

// One resolution of a DataPyramid: its size, the channels 0..16 at that size, the region changed
// on this level and not validated since, and one validity word per tile (bit 1 << id: that tile of
// channel id has been built from the neighbouring level). The owner's current level holds the
// authoritative data and keeps no validity words; every other level is built tile by tile from
// the neighbour towards the current level the first time a tile is asked for.
//
// Locking: the level's spin lock guards the channel slots, the changed region and the validity
// words. A tile build holds this level's lock and then the source level's lock for the copy-on-
// write step and the reduction; the recursive build of the source runs before, with no lock held.
// A validity bit is set only after its tile was built successfully. Channel pointers handed out
// carry no reference: they stay valid while the level keeps that channel.

namespace Vemar::DataStorage {

class DataPyramid;
class PixelPlane;

// The number of levels for a level-0 size: 1 for at most one tile in each direction, one more
// for every halving of the larger tile count until it reaches 1; 0 when there is no tile.
int32_t LevelCountForSize(QSize size);

// The next level's size: each side halved, rounded up, at least 1.
QSize NextLevelSize(QSize size);

// All four edges multiplied by the factor (level coordinates to level-0 coordinates).
DataRect ScaleRect(const DataRect& rect, int32_t factor);

// Snapped outward to the 64 grid.
DataRect SnapToTiles(const DataRect& rect);

// The level of a pyramid of levelCount levels (each half the one before) for a zoom factor; scale
// becomes the factor still to apply on that level. Within 1e-6 of a level's own factor counts as
// that level.
int32_t LevelForScale(int32_t levelCount, double& scale);

class PyramidLevel
{
public:
    using ProfilePtr = Vemar::CMM::cProfile::ptr_t;

    static constexpr int32_t SlotCount = 17;

    PyramidLevel() = default;
    // Copies under the other level's lock; each present slot gets a new channel sharing the
    // other's tiles. The owner is copied as it is; the pyramid that takes the copy re-points it.
    PyramidLevel(const PyramidLevel& other);
    PyramidLevel& operator=(const PyramidLevel&) = delete;

    DataPyramid* owner() const { return owner_; }
    int32_t index() const { return index_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    QSize size() const { return QSize(width_, height_); }
    DataRect bounds() const { return DataRect(0, 0, width_, height_); }
    int32_t tilesPerRow() const { return tilesPerRow_; }
    int32_t tilesPerColumn() const { return tilesPerColumn_; }
    int32_t tileCount() const { return tilesPerRow_ * tilesPerColumn_; }

    // The channel after building the part of the rectangle (clipped to the level) that is not yet
    // valid; null when the level lacks it. Readers call this before reading tiles.
    DataChannel* channel(const DataRect& rect, ChannelId id);
    DataChannel* channel(ChannelId id) { return channel(bounds(), id); }
    // Builds and marks the rectangle changed, then makes the channel private to this level (a copy
    // sharing the tiles when it was shared). For writers that keep part of the old content.
    DataChannel* channelForWrite(const DataRect& rect, ChannelId id);
    DataChannel* channelForWrite(ChannelId id) { return channelForWrite(bounds(), id); }
    // Marks the rectangle changed without building anything, then the same private-copy step. For
    // writers that overwrite the rectangle.
    DataChannel* detachChannel(const DataRect& rect, ChannelId id);
    DataChannel* detachChannel(ChannelId id) { return detachChannel(bounds(), id); }

    bool hasChannel(ChannelId id) const;
    // Present slots of ids of the selected kinds (bit 1: ids 1..12, bit 2: ids 13..16).
    ChannelSet channelSet(int32_t kindMask) const;
    // The slot's type (0 when absent); id 0 gives the type of the first present slot.
    ChannelType channelType(ChannelId id) const;
    // The type shared by all present channels of ids 1..16, 0 when none or they differ.
    ChannelType commonChannelType() const;
    int32_t channelCount() const;
    PixelFormat pixelFormat(int32_t kindMask) const;
    // The slot's channel with a reference added, taken under the lock; builds nothing.
    DataChannel::ptr_t channelRef(ChannelId id) const;

    DataPalette::ptr_t palette() const;
    ProfilePtr profile() const;
    int32_t smoothing() const;

    // Records a change: snapped outward to the tile grid and clipped to the level; grows the
    // changed region, grows the owner's pending region when this is the current level, clears the
    // validity of the covered tiles here and passes the change on away from the current level
    // until a level where nothing was valid.
    void markChanged(const DataRect& rect, ChannelId id);
    // Builds every tile of the rectangle's tile range that lacks the channel's validity bit,
    // recursively from the current level (2:1 reduction towards coarser levels, nearest-sample
    // scaling towards finer ones).
    void ensureValid(const DataRect& rect, ChannelId id);

    // The tiles where this level and other differ, into region (cleared first): for two levels of
    // one index whose owners share the profile object, the tiles whose descriptors differ, channel
    // by channel (a level that is not its owner's current level is built whole first); the whole
    // level when a channel is present on one side only, and in every other case.
    void differences(PyramidLevel& other, DataRegion& region);
    // Whether both levels hold the very same tiles: false for different indexes or profile
    // objects, true for two levels of one pyramid.
    bool sameContent(PyramidLevel& other);

    // Inspection, for tests and diagnostics.
    DataRegion changedRegion() const;
    int32_t validityWord(int32_t tileIndex) const;

    SpinLock& lock() const { return lock_; }

private:
    friend class DataPyramid;

    void init(DataPyramid* owner, int32_t index, QSize size, const PixelFormat& format, bool skip);
    // Lock held: a shared channel in the slot is replaced by a copy sharing its tiles.
    DataChannel* makePrivateLocked(ChannelId id);
    DataChannel* makePrivate(ChannelId id);
    void buildTile(int32_t column, int32_t row, ChannelId id, PyramidLevel& source, bool fromFiner);
    // Tiles (in tile units) of a block towards coarser levels: reduced in one call when none of
    // them holds the channel's validity bit, otherwise tile by tile.
    void buildBlock(const DataRect& tiles, ChannelId id, PyramidLevel& source);
    // Lock held: whether every tile of the block lacks the bit; any tells whether one does.
    bool lacksAll(const DataRect& tiles, int32_t bit, bool& any) const;
    // Side of the blocks, in tiles: small enough that a block's source, just built, stays in the
    // processor's cache for the next coarser level.
    static constexpr int32_t BuildBlock = 4;
    bool isCurrent() const;
    // Walks the slots of this level and other: false as soon as a channel is present on one side
    // only; otherwise hands each pair of present channels, both built whole and both locked, to
    // compare, and stops (false) where compare returns false.
    template <typename Compare> bool compareChannels(PyramidLevel& other, Compare compare);

    DataPyramid* owner_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t tilesPerRow_ = 0;
    int32_t tilesPerColumn_ = 0;
    int32_t index_ = -1;
    DataChannel::ptr_t channels_[SlotCount];
    DataRegion changed_;
    std::vector<int32_t> validity_;
    mutable SpinLock lock_;
};

} // namespace Vemar::DataStorage

#pragma once

#include "datastorage/vocabulary/ChannelType.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"
#include "foundation/RefCounted.h"
#include "foundation/SpinLock.h"
#include "datastorage/tiles/TileDescriptorRef.h"

#include <QPoint>
#include <QSize>

#include <cstdint>
#include <vector>

// One channel of an image: width x height elements of one ChannelType, cut into 64 x 64 tiles.
// Each tile slot holds a holder reference to a TileDescriptor, so channels share tiles
// copy-on-write: copying a channel, or copying whole aligned tiles between channels of one
// element size, only adds holders; a writer first replaces a tile that has other holders by a
// private copy (TileWriteAccess). Uniform tiles are replaced by the registry's shared tile of
// their value. All element data is read and written through TileReadAccess / TileWriteAccess,
// which work on the slots; the operations below that touch elements (the converting copy, resize,
// copies, fills, reads, writes and the uniformity of rectangles) walk those accesses and are
// defined above them, in DataChannelElements.cpp, so that the two never call each other.
//
// Locking: the spin lock guards only the slot array (read, normalise, pin, replace), never an
// element copy; element data is guarded by pins. With two channels, the destination's lock is
// taken before the source's. Within one channel, reading and writing the same tile at the same
// time are not separated from each other.

namespace Vemar::DataStorage {

class TileDescriptor;

class DataChannel : public RefCounted<MultiThreadedLocks>
{
public:
    using ptr_t = IntrusivePtr<DataChannel>;

    static constexpr int32_t TileSide = 64;
    static constexpr int32_t TileShift = 6;
    // The largest channel: sides up to 2^30 pixels, so that every tile rectangle and every
    // coordinate inside a channel plus one tile fits int32 with room to spare; and at most 2^24
    // tiles (2^36 elements, a tile table of 128 MiB), far beyond any document, so that a size from
    // outside is refused here rather than failing in the allocator.
    static constexpr int32_t MaxSide = int32_t(1) << 30;
    static constexpr int64_t MaxTiles = int64_t(1) << 24;

    // Every slot refers to the registry's zero tile. Throws std::runtime_error
    // "DataChannel with element size = 0" for a type that is not an element type (0, below -4,
    // raw above 127), "DataChannel with an invalid size" for negative sizes, and "DataChannel
    // larger than the limit" for a side beyond MaxSide or more than MaxTiles tiles; propagates
    // the tile memory's logic errors.
    DataChannel(QSize size, ChannelType type);
    // Shares every tile of other (normalised first) and copies no element; holds other's lock
    // for the whole copy.
    DataChannel(const DataChannel& other);
    // Shares the tiles when type is other's type, otherwise converts tile by tile into new private
    // tiles (other's lock once per tile; uniform tiles become registry tiles of the new type).
    DataChannel(const DataChannel& other, ChannelType type);
    // An empty 8-bit channel without tiles.
    DataChannel();
    // Drops every slot's reference; a tile nobody else holds or pins is destroyed.
    ~DataChannel() override;

    // Becomes a shared copy of other (other's lock, then this lock and the copy's for the swap);
    // the old tiles leave with the temporary.
    DataChannel& operator=(const DataChannel& other);
    // Exchanges everything but the reference count and the lock; this lock, then other's.
    void swap(DataChannel& other);
    // A channel of the new size of zero tiles; with keep the old tiles are shared into the same
    // positions (under this lock) and elements that lie outside the old image read as zero.
    void resize(QSize size, bool keep);

    ChannelType channelType() const { return type_; }
    int32_t elementSize() const { return elementSize_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    QSize size() const { return QSize(width_, height_); }
    DataRect bounds() const { return DataRect(0, 0, width_, height_); }
    QSize tileCounts() const { return QSize(tilesAcross_, tilesDown_); }
    int32_t tilesAcross() const { return tilesAcross_; }
    int32_t tilesDown() const { return tilesDown_; }
    int32_t tileCount() const { return tilesAcross_ * tilesDown_; }
    int32_t tileIndex(int32_t x, int32_t y) const { return x + y * tilesAcross_; }
    // The tile's 64 x 64 rectangle (not clipped to the channel).
    DataRect tileRect(int32_t index) const;

    // The slot lock, for callers that read or replace slots themselves (tileSlot).
    SpinLock& lock() const { return lock_; }
    // Normalises the slot and returns it; the caller holds lock(). Assigning to the slot shares a
    // descriptor; writing its elements needs a TileWriteAccess.
    TileDescriptorRef& tileSlot(int32_t index) const;
    // The slot's descriptor as it stands, for identity comparisons (sharing); takes the lock.
    // The operations below that take a tile index refuse one outside 0 .. tileCount() - 1 with a
    // critical message: null here, false from isTileUniform, nothing done or written otherwise.
    const TileDescriptor* tileDescriptor(int32_t index) const;
    // A new descriptor of this element size with one holder, in no slot. No channel lock.
    TileDescriptorRef newTile() const;

    // Shares the source's (normalised) tile into slot dstIndex; no element moves. This lock, then
    // the source's when it is another channel.
    void shareTile(int32_t dstIndex, const DataChannel& source, int32_t srcIndex);
    // Makes the tile the registry's shared tile of value (null: zero); the registry is asked
    // before this lock is taken.
    void setTileUniform(int32_t index, const void* value);
    // The value of a tile that isTileUniform reported uniform (elementSize bytes). Under the lock.
    void tileValue(int32_t index, void* out) const;
    // Normalises the slot and reports whether its tile is uniform. Under the lock.
    bool isTileUniform(int32_t index) const;
    // isTileUniform and tileValue for the count (at most 64) tiles from index on, under one hold
    // of the lock: bit i of the answer is set when tile index + i is uniform, and its value is then
    // at values + i * elementSize(). A reader of many tiles takes the lock once, not twice a tile.
    uint64_t uniformTiles(int32_t index, int32_t count, uint8_t* values) const;

    // Copies rect of source to dst in this channel, clipped to both channels, converting element
    // types. Whole aligned tiles of equal element size are shared; other pieces are written into
    // private tiles. Locks one channel at a time per piece (this one first when both are needed).
    // Source and destination may be the same channel and overlap: the copy reads a shared snapshot.
    void copyRect(const DataChannel& source, const DataRect& rect, QPoint dst);
    // region in destination coordinates, offset = destination minus source position; copyRect
    // per rectangle.
    void copyRegion(const DataRegion& region, const DataChannel& source, QPoint offset);
    // sourceRegion in source coordinates, each rectangle copied to its corner plus offset.
    void copyRegion(const DataChannel& source, const DataRegion& sourceRegion, QPoint offset);
    // Writes value (null: zero) over rect clipped to the channel; covered tiles become shared
    // uniform tiles, tiles already holding the value are left alone, the rest are made private.
    void fill(const DataRect& rect, const void* value);
    // Copy between the channel and a caller's buffer; element (c, r) is at
    // buffer + (r - top) * pitch + (c - left) * elementSize. The rectangle must be non-empty and
    // inside the channel, else a critical message and false, nothing copied. One access moves
    // from tile to tile (the lock only while it changes tiles); writeRect makes each tile private
    // and tests it for uniformity at once.
    bool readRect(const DataRect& rect, void* buffer, int64_t pitch) const;
    bool writeRect(const DataRect& rect, const void* buffer, int64_t pitch);

    // Whether every element of rect (clipped to the channel) has one value, copied to out when
    // given. A rectangle that misses the channel is not uniform. The lock per tile; read pins.
    bool isRectUniform(const DataRect& rect, void* out) const;
    // The same over every rectangle of a non-empty region, with one common value.
    bool isRegionUniform(const DataRegion& region, void* out) const;
    bool isUniform(void* out) const;

    // Adds to region every tile whose descriptor differs from other's (or the whole channel when
    // the sizes differ). This lock, then other's.
    void diffTiles(const DataChannel& other, DataRegion& region) const;
    // Whether both channels hold the very same descriptors. This lock, then other's.
    bool sameTiles(const DataChannel& other) const;

private:
    friend class TileReadAccess;
    friend class TileWriteAccess;

    void setGeometry(QSize size);
    // Whether index names a slot; otherwise the critical message naming the operation.
    bool holdsTile(int32_t index, const char* operation) const;
    // Lock held.
    void normalise(TileDescriptorRef& slot) const;
    // Assigns the registry's tile of value to the slot under the lock.
    void assignUniform(int32_t index, const void* value);
    void copyRectByTiles(const DataChannel& source, const DataRect& sourceRect, QPoint dst);
    void copyTileChunk(const DataChannel& source, int32_t srcIndex, int32_t dstIndex, const DataRect& srcChunk,
        const DataRect& dstChunk);

    ChannelType type_ = ChannelType_u8;
    int32_t elementSize_ = 1;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t tilesAcross_ = 0;
    int32_t tilesDown_ = 0;
    // Normalising a slot (replacing a tile just found uniform by the shared one) changes no
    // content, so readers do it through a const channel.
    mutable std::vector<TileDescriptorRef> tiles_;
    mutable SpinLock lock_;
};

} // namespace Vemar::DataStorage

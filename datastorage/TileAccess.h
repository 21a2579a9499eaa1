#pragma once

#include <cstdint>

// Scoped access to the 4096 elements of one tile of a DataChannel. A read access pins the tile's
// descriptor for reading, a write access for writing after making the tile private (copying it
// when other holders share it). The pin, not a holder reference, keeps the descriptor alive when
// the channel replaces the tile meanwhile. Neither takes a reference on the channel: its holder
// keeps it alive.
//
// A write access decides the tile's uniformity when the last writer finishes: with test flag 1
// the whole tile is tested and a uniform tile is replaced by the registry's shared tile; with
// flag 0 a quick look at its first and last elements marks it "unchecked" for a later full test.
// An edge tile whose valid part is uniform always becomes the registry's tile of that value.

namespace Vemar::DataStorage {

class DataChannel;
class TileDescriptor;

class TileReadAccess
{
public:
    static constexpr uint32_t NoTile = 0xFFFFFFFFu;

    TileReadAccess() = default;
    // Not valid (null data) when the index is not below the channel's tile count.
    TileReadAccess(const DataChannel* channel, uint32_t index);
    TileReadAccess(const TileReadAccess& other);
    TileReadAccess& operator=(const TileReadAccess& other);
    TileReadAccess(TileReadAccess&& other) noexcept;
    TileReadAccess& operator=(TileReadAccess&& other) noexcept;
    ~TileReadAccess();

    // Releases the current tile and pins another (NoTile: none).
    void moveTo(uint32_t index);
    bool isValid() const { return descriptor_ != nullptr; }
    const void* data() const { return data_; }
    uint32_t index() const { return index_; }
    TileDescriptor* descriptor() const { return descriptor_; }
    // TileDescriptor::value of the tile (use on uniform tiles).
    void uniformValue(void* out) const;

private:
    void start(uint32_t index);
    void release();

    const DataChannel* channel_ = nullptr;
    uint32_t index_ = NoTile;
    const void* data_ = nullptr;
    TileDescriptor* descriptor_ = nullptr;
};

class TileWriteAccess
{
public:
    static constexpr uint32_t NoTile = 0xFFFFFFFFu;

    TileWriteAccess() = default;
    TileWriteAccess(DataChannel* channel, uint32_t index, int32_t testFlag);
    TileWriteAccess(const TileWriteAccess& other);
    TileWriteAccess& operator=(const TileWriteAccess& other);
    TileWriteAccess(TileWriteAccess&& other) noexcept;
    TileWriteAccess& operator=(TileWriteAccess&& other) noexcept;
    // Finishes the write.
    ~TileWriteAccess();

    // Finishes the current tile and starts on another (NoTile: none).
    void moveTo(uint32_t index);
    // Finishes now; the access then holds no tile.
    void finish();
    bool isValid() const { return descriptor_ != nullptr; }
    void* data() const { return data_; }
    uint32_t index() const { return index_; }
    TileDescriptor* descriptor() const { return descriptor_; }
    int32_t testFlag() const { return testFlag_; }
    void setTestFlag(int32_t flag) { testFlag_ = flag; }

private:
    void start(uint32_t index);
    // The copy-on-write step; the channel's lock is held and the slot's descriptor write-pinned.
    void makePrivate();

    DataChannel* channel_ = nullptr;
    uint32_t index_ = NoTile;
    void* data_ = nullptr;
    TileDescriptor* descriptor_ = nullptr;
    int32_t testFlag_ = 0;
};

} // namespace Vemar::DataStorage

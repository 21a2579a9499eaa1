#pragma once

#include <cstddef>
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
    // Normalises the slot and read-pins its tile under the channel's lock (a paged-out tile is
    // restored; may throw "findPrey() failed" with nothing held). Not valid (null data) when the
    // index is not below the channel's tile count.
    TileReadAccess(const DataChannel* channel, uint32_t index);
    // A further read pin on the same tile (no channel lock); assignment pins the new tile before
    // unpinning the old one.
    TileReadAccess(const TileReadAccess& other);
    TileReadAccess& operator=(const TileReadAccess& other);
    TileReadAccess(TileReadAccess&& other) noexcept;
    TileReadAccess& operator=(TileReadAccess&& other) noexcept;
    // Unpins; the last pin of a tile that no slot holds any more destroys it.
    ~TileReadAccess();

    // Unpins the current tile and pins another (NoTile: none), as the constructor does.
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
    // Under the channel's lock: write-pins the slot's tile and, when other holders share it,
    // puts a private copy into the slot (copy-on-write); the tile is then marked modified and
    // not uniform. May throw the tile memory's logic errors with nothing held or locked.
    TileWriteAccess(DataChannel* channel, uint32_t index, int32_t testFlag);
    // A further write pin on the same (already private) tile; assignment pins the new tile and
    // finishes the old one.
    TileWriteAccess(const TileWriteAccess& other);
    TileWriteAccess& operator=(const TileWriteAccess& other);
    TileWriteAccess(TileWriteAccess&& other) noexcept;
    TileWriteAccess& operator=(TileWriteAccess&& other) noexcept;
    // Finishes the write.
    ~TileWriteAccess();

    // Finishes the current tile and starts on another (NoTile: none), as the constructor does.
    void moveTo(uint32_t index);
    // As moveTo, for a caller that writes every element of the tile before it finishes: a shared
    // tile is replaced by a fresh one without copying the contents the caller overwrites anyway
    // (the fresh tile's elements are unspecified until written).
    void moveToWhole(uint32_t index);
    // Finishes now; the access then holds no tile. The last writer runs the uniform test and,
    // under the channel's lock, hands a uniform tile to the registry only while the slot still
    // holds it. Never throws.
    void finish();
    bool isValid() const { return descriptor_ != nullptr; }
    void* data() const { return data_; }
    uint32_t index() const { return index_; }
    TileDescriptor* descriptor() const { return descriptor_; }
    int32_t testFlag() const { return testFlag_; }
    // The caller has written two different elements into the tile: finishing then skips the
    // uniform test, which would read back memory the writes may have sent past the cache. Only
    // elements inside the channel's bounds count. Cleared when the access moves on.
    void markMixed() { mixed_ = descriptor_ != nullptr; }
    void setTestFlag(int32_t flag) { testFlag_ = flag; }

    // Starts count accesses to one channel, accesses[i * stride] on tile firstIndex + i, each as
    // moveTo (moveToWhole where whole[i]) would, but under one hold of the channel's lock, and
    // with the tiles that lie side by side in a tile block pinned under one hold of its mutex: a
    // tile row of pins costs the locked steps of a few. The accesses must hold no tile; they keep
    // their test flags. May throw as the constructor; the accesses started before then hold
    // their tiles, the others none.
    static void startRun(DataChannel* channel, uint32_t firstIndex, const bool* whole, int32_t count,
        TileWriteAccess* accesses, std::size_t stride);
    // Finishes count accesses (accesses[i * stride]) as finish() each; those that run no uniform
    // test give up their pins together, a tile block's count once.
    static void finishRun(TileWriteAccess* accesses, std::size_t stride, int32_t count);

private:
    void start(uint32_t index, bool keepContents = true);
    // The copy-on-write step that makes tile index this access's; the channel's lock is held. A
    // throw leaves the access holding no tile.
    void makePrivate(uint32_t index, bool keepContents);
    // Whether finishing the held tile only gives up its pin: another writer is still at work (it
    // decides when it finishes), or the tile is known to hold two different values (it keeps the
    // state its write pin gave it, not uniform).
    bool onlyUnpinsOnFinish() const;
    // makePrivate's step once the slot's descriptor d is write-pinned.
    void makePinnedPrivate(uint32_t index, TileDescriptor* d, bool keepContents);
    // Takes d, write-pinned and the slot's own, as the tile at index (not uniform while written).
    void hold(uint32_t index, TileDescriptor* d);
    // Leaves the access holding nothing; returns the tile it held (null for none) and its index.
    TileDescriptor* empty(uint32_t& index);

    DataChannel* channel_ = nullptr;
    uint32_t index_ = NoTile;
    void* data_ = nullptr;
    TileDescriptor* descriptor_ = nullptr;
    int32_t testFlag_ = 0;
    bool mixed_ = false;
};

} // namespace Vemar::DataStorage

#pragma once

#include <cstdint>

// The memory behind tile data: 1 MiB blocks of one element size each, at most `blockLimit` of
// them. When a new slot is needed at the limit, or below it when the system gives no memory for a
// new block, a clock with a reference flag per block picks an unpinned, not recently used block;
// its modified tiles are written to the swap file and the block is reused. A later pin of such a
// tile restores it, transparently for the caller.
//
// Process-wide state with no object of its own. Lock order, outer first: a channel's spin lock,
// the uniform-tile registry mutex, the allocator lock (shared for the fast allocation path and
// slot releases, exclusive for block creation, eviction, restore, list changes and block
// removal), a block's mutex, the swap-file mutex. A resident tile is pinned under its block's
// mutex alone, which eviction takes too; block headers are never freed (a removed block's header
// waits for the next block), so that mutex outlives the block.
//
// Safety rules: a tile is restored under the exclusive allocator lock and pinned before that lock
// is released, so one restore happens per paged-out tile and its new slot cannot be evicted under
// the loader; its descriptor names the new block only once the slot is filled, so that a pin
// (which takes no allocator lock) never finds it half restored; a tile that was never written to the swap file comes
// back zero-filled instead of being read from slot 0; when the swap file could not be created, blocks are never evicted
// and the limit is exceeded instead. Lists are reordered only under the exclusive lock, so the shared fast path takes a
// slot only from a block that stays non-full.
//
// Each thread fills a block of its own per element size (the first one with room that no other thread fills, else a
// new one), so that the tiles one thread makes while others make theirs lie side by side; only at the limit does a
// thread take a slot in another's block.

namespace Vemar::DataStorage {

class TileDescriptor;
struct TileDataBlock;

class TileDataAllocator
{
public:
    static constexpr int32_t MinBlockLimit = 32;
    static constexpr int32_t MaxBlockLimit = 1536;
    static constexpr int32_t ElementSizeLists = 128;

    // Gives the descriptor a slot (of undefined content) in a block of its element size, the
    // calling thread's own where it has room. Throws
    // TileMemoryExhausted (a std::logic_error) "findPrey() failed" when no new block can be made
    // (the limit is reached, or the system refuses) and none can be evicted, or with the swap
    // file's room problem when the victims' tiles found no room there; every lock is released
    // first. Allocator lock shared on the fast path, exclusive otherwise.
    static void allocateTileData(TileDescriptor* descriptor);
    // Frees the descriptor's slot (if resident) and its swap chain (if any); for its destruction
    // only. Never throws. Allocator lock shared, exclusive when the block's list place changes.
    static void releaseTileData(TileDescriptor* descriptor);
    // Allocates a slot and loads the swap copy into it, without pinning (no caller; pin does this
    // itself). Allocator lock exclusive.
    static void restoreTileData(TileDescriptor* descriptor);

    // Pins the descriptor's data (kind 0 read, 1 write), restoring it first when it is paged out.
    // A write pin marks the slot modified, so that eviction writes it to the swap file.
    // A resident tile takes only its block's mutex; a restore runs under the exclusive lock and
    // pins before releasing it, so a tile is restored once. May throw as allocateTileData.
    static void pin(TileDescriptor* descriptor, int32_t kind);
    // Sets the block's reference flag and drops the pin counts; lock-free (the pin keeps the
    // block). Returns true while pins of the same kind remain, else whether the other kind has any.
    static bool unpin(TileDescriptor* descriptor, int32_t kind);
    // pin of count descriptors in turn, those lying side by side in one block under one hold of
    // its mutex: a run of tiles costs the locked steps of a few. pinned counts the descriptors
    // pinned so far, so that a throw leaves it naming those that stay pinned.
    static void pinRun(TileDescriptor* const* descriptors, int32_t count, int32_t kind, int32_t& pinned);
    // TileDescriptor::unpin of each, a block's count dropped once for its descriptors side by
    // side; the last unit of a record's life destroys it, as unpin does.
    static void unpinRun(TileDescriptor* const* descriptors, int32_t count, int32_t kind);

    // Takes the memory that reading tiles back takes while no tile is written: the room for the
    // tiles in memory that an eviction would write to the swap file for the first time (its slot
    // table) and for the block table up to the limit. Reads then take none, but for a new block
    // where the system gives one (else a block is evicted). Throws std::bad_alloc. Allocator lock
    // exclusive, then the swap file's.
    static void reserveForReads();
    // Clamps n to 32..1536, then evicts and frees blocks until at most max(n, 32) remain.
    // Allocator lock exclusive once per freed block.
    static void setBlockLimit(int32_t limit);
    static int32_t blockLimit();
    // Evicts and frees one block when more than 32 exist. Allocator lock exclusive.
    static bool releaseOneBlock();
    // The clock: index of the first block that is neither pinned nor recently used, clearing the
    // reference flags it passes; -1 after three sweeps without one. Allocator lock exclusive.
    static int32_t findPrey();
    // Writes the modified tiles of the block at blockIndex to the swap file and frees its slots
    // (the empty block stays for reuse). False when it is pinned, out of range or a write fails.
    // Allocator lock exclusive, then the block's mutex, then the swap file's.
    static bool evict(int32_t blockIndex);
    // The same for a block given by address (tests); false when it is not in the table.
    static bool evictBlock(TileDataBlock* block);
    // Writes the descriptor's data to its chain (or a new one). Caller holds a pin; takes the
    // block's mutex.
    static bool writeBack(TileDescriptor* descriptor);
    // Writes every modified slot of an unpinned block to the swap file without freeing them.
    // Allocator lock exclusive.
    static bool flushBlock(TileDataBlock* block);
    // Position in the block table, or -1. Allocator lock shared.
    static int32_t blockIndex(const TileDataBlock* block);
    static int32_t blockCount();
    // Blocks evicted since start; lets tests see that the clock did its work.
    static int64_t evictionCount();
    // Makes the 128 lists empty, as the first allocation does on its own. Allocator lock exclusive.
    static void initLists();
};

} // namespace Vemar::DataStorage

#pragma once

#include <cstdint>

// The memory behind tile data: 1 MiB blocks of one element size each, at most `blockLimit` of
// them. When a new slot is needed at the limit, a clock with a reference flag per block picks an
// unpinned, not recently used block; its modified tiles are written to the swap file and the
// block is reused. A later pin of such a tile restores it, transparently for the caller.
//
// Process-wide state with no object of its own. Lock order, outer first: a channel's spin lock,
// the uniform-tile registry mutex, the allocator lock (shared for the fast allocation path and
// pins, exclusive for block creation, eviction, restore, list changes and block removal), a
// block's mutex, the swap-file mutex.
//
// Safety rules: a tile is restored under the exclusive allocator lock and pinned before that lock
// is released, so one restore happens per paged-out tile and its new slot cannot be evicted under
// the loader; a tile that was never written to the swap file comes back zero-filled instead of
// being read from slot 0; when the swap file could not be created, blocks are never evicted and
// the limit is exceeded instead. Lists are reordered only under the exclusive lock, so the shared
// fast path takes a slot only from a first block that stays non-full.

namespace Vemar::DataStorage {

class TileDescriptor;
struct TileDataBlock;

class TileDataAllocator
{
public:
    static constexpr int32_t MinBlockLimit = 32;
    static constexpr int32_t MaxBlockLimit = 1536;
    static constexpr int32_t ElementSizeLists = 128;

    // Gives the descriptor a slot in a block of its element size. Throws std::logic_error
    // "findPrey() failed" when the limit is reached and every block is pinned.
    static void allocateTileData(TileDescriptor* descriptor);
    // Frees the descriptor's slot (if resident) and its swap chain (if any). Never throws.
    static void releaseTileData(TileDescriptor* descriptor);
    // Allocates a slot and loads the swap copy into it (no caller; pin does this itself).
    static void restoreTileData(TileDescriptor* descriptor);

    // Pins the descriptor's data, restoring it first when it is paged out.
    static void pin(TileDescriptor* descriptor, int32_t kind);
    // Sets the block's reference flag and drops the pin count; returns as TileDescriptor::unpin.
    static bool unpin(TileDescriptor* descriptor, int32_t kind);
    static void markModified(TileDescriptor* descriptor);

    // Clamps n to 32..1536, evicts and frees blocks until at most max(n, 32) remain.
    static void setBlockLimit(int32_t limit);
    static int32_t blockLimit();
    // Evicts and frees one block when more than 32 exist.
    static bool releaseOneBlock();
    // Writes the descriptor's data to its chain (or a new one). Caller holds a pin.
    static bool writeBack(TileDescriptor* descriptor);
    // Writes every modified slot of an unpinned block to the swap file without freeing them.
    static bool flushBlock(TileDataBlock* block);
    // Evicts the block now (taking the allocator lock); false when it is pinned or a write fails.
    static bool evictBlock(TileDataBlock* block);
    static int32_t blockIndex(const TileDataBlock* block);
    static int32_t blockCount();
    // Blocks evicted since start; lets tests see that the clock did its work.
    static int64_t evictionCount();
    static void initLists();
};

} // namespace Vemar::DataStorage

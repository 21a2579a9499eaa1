#pragma once

#include "datastorage/tiles/TileBlockMemory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

// A 1 MiB buffer of tile slots of one element size (floor(256 / size) slots of size * 4096
// bytes), with the bookkeeping the tile memory needs to hand slots out, evict them and find the
// descriptor that owns each one. Blocks are created, linked, evicted and freed only by
// TileDataAllocator.

namespace Vemar::DataStorage {

class TileDescriptor;

// The doubly linked ring of blocks of one element size; a list head is a bare node.
struct TileBlockListNode
{
    TileBlockListNode* next = this;
    TileBlockListNode* prev = this;

    void unlink()
    {
        prev->next = next;
        next->prev = prev;
        next = prev = this;
    }
    void insertAfter(TileBlockListNode* node)
    {
        next = node->next;
        prev = node;
        node->next->prev = this;
        node->next = this;
    }
    void insertBefore(TileBlockListNode* node) { insertAfter(node->prev); }
};

struct TileDataBlock : TileBlockListNode
{
    static constexpr int32_t BlockBytes = 1 << 20;
    static constexpr int32_t MaxSlots = 256;
    static constexpr int32_t TileElements = 4096;

    // Slots start on cache lines (pieces are aligned on 64 bytes at least), so a tile row (64
    // bytes of 8-bit elements) is one whole line that a large transfer can stream past the cache.
    struct PieceReturn
    {
        void operator()(uint8_t* p) const { TileBlockMemory::give(p); }
    };
    static_assert(BlockBytes == TileBlockMemory::PieceBytes, "a block is one piece of tile memory");

    explicit TileDataBlock(int32_t size)
        : data(TileBlockMemory::take())
        , elementSize(size)
    { }

    int32_t slotCount() const { return MaxSlots / elementSize; }
    uint8_t* slotData(int32_t slot) const { return data.get() + size_t(slot) * size_t(elementSize) * TileElements; }

    // Every slot free, nothing pinned or modified. Caller holds the mutex (or owns the block alone).
    void reset()
    {
        pinCount.store(0);
        modifiedCount.store(0);
        referenced.store(0);
        const int32_t slots = slotCount();
        for (int32_t i = 0; i < MaxSlots; ++i) {
            nextFree[i] = int16_t(i + 1 < slots ? i + 1 : -1);
            modified[i] = 0;
            owners[i] = nullptr;
        }
        firstFree = 0;
        freeCount.store(uint32_t(slots));
    }

    // Gives one slot back: pushed on the free chain, no owner, not modified. Caller holds the
    // mutex; the owner's own fields are the caller's business.
    void freeSlot(int32_t slot)
    {
        nextFree[slot] = firstFree;
        firstFree = int16_t(slot);
        owners[slot] = nullptr;
        freeCount.fetch_add(1);
        if (modified[slot] != 0) {
            modified[slot] = 0;
            modifiedCount.fetch_sub(1);
        }
    }

    // Changed under the mutex; atomic because the allocator reads it to order its lists.
    std::atomic<uint32_t> freeCount{0};
    std::unique_ptr<uint8_t[], PieceReturn> data;
    int32_t elementSize;
    // Pins on descriptors in this block: changed under the mutex when pinning, atomically when
    // unpinning; the clock reads it without the mutex.
    std::atomic<int32_t> pinCount{0};
    std::atomic<int32_t> modifiedCount{0};
    // Set by every unpin, cleared by the clock: a recently used block gets a second chance.
    std::atomic<uint8_t> referenced{0};
    // The thread filling this block (its token, 0 when none): each thread takes its tiles from a
    // block of its own, so that the tiles it makes one after the other lie side by side. Set
    // under the exclusive allocator lock, or from 0 by a thread holding the shared one; cleared
    // under the exclusive lock or by its own thread.
    std::atomic<uint64_t> claim{0};
    // Guards the slots, the free chain, the modified flags and the back-pointers. Pin and
    // eviction exclude each other through it.
    std::mutex mutex;
    int16_t firstFree = -1;
    int16_t nextFree[MaxSlots];
    uint8_t modified[MaxSlots];
    TileDescriptor* owners[MaxSlots];
};

} // namespace Vemar::DataStorage

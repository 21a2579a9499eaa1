#include "datastorage/tiles/TileDataAllocator.h"

#include "datastorage/tiles/SwapFile.h"
#include "datastorage/tiles/TileDataBlock.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/tiles/TileMemoryExhausted.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <new>
#include <shared_mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Vemar::DataStorage {

namespace {

constexpr int32_t ClockSteps = 3 * TileDataAllocator::MaxBlockLimit;

struct AllocatorState
{
    // Shared: the fast allocation path and slot releases (blocks cannot move or vanish under
    // it). Exclusive: block creation, eviction, restore, list order and block removal. Pins of
    // resident tiles do without it (see pin).
    std::shared_mutex lock;
    bool listsReady = false;
    TileBlockListNode heads[TileDataAllocator::ElementSizeLists];
    std::vector<TileDataBlock*> table; // creation order
    int32_t limit = TileDataAllocator::MaxBlockLimit;
    int32_t hand = -1;
    std::atomic<int64_t> evictions{0};
    // Headers of blocks removed, their pieces given back: a pin may still lock the mutex of a
    // block its descriptor was in a moment ago, so a header is never freed, only used again.
    std::vector<TileDataBlock*> retired;
};

// Never destroyed: descriptors of channels that outlive static destruction still point here.
AllocatorState& state()
{
    static AllocatorState* s = new AllocatorState;
    return *s;
}

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;
using BlockLock = std::lock_guard<std::mutex>;

SwapFile* usableSwapFile()
{
    SwapFile* swap = SwapFile::instance();
    return swap != nullptr && swap->isOpen() ? swap : nullptr;
}

int64_t tileBytes(const TileDescriptor* d)
{
    return int64_t(d->elementSize()) * TileDescriptor::TileElements;
}

// The blocks the calling thread fills, one per element size (see TileDataBlock::claim): threads
// writing side by side, as the bands of a large transfer do, would otherwise take turns in one
// block, and each one's tiles, written later tile row by tile row, would lie a few slots apart
// instead of next to each other (a third slower to write on the AMD EPYC host).
class ThreadBlocks
{
public:
    ~ThreadBlocks()
    {
        if (token_ == 0)
            return;
        ReadLock read(state().lock);
        for (int32_t e = 0; e < TileDataAllocator::ElementSizeLists; ++e)
            giveUp(e);
    }

    // The thread's block of element size e while the thread still fills it, else null. Allocator
    // lock held (either way): claims change under the exclusive lock or by their thread.
    TileDataBlock* own(int32_t e) const
    {
        TileDataBlock* b = blocks_[e];
        return b != nullptr && b->claim.load() == token_ && b->elementSize == e ? b : nullptr;
    }

    // Makes b (of element size e) the thread's block, giving up the one it filled before. With
    // the exclusive lock, always; with the shared lock, only while nobody fills b (false when
    // another thread claimed it first).
    bool claim(TileDataBlock* b, int32_t e, bool exclusive)
    {
        if (token_ == 0)
            token_ = nextToken().fetch_add(1) + 1;
        if (exclusive) {
            b->claim.store(token_);
        } else {
            uint64_t none = 0;
            if (!b->claim.compare_exchange_strong(none, token_))
                return false;
        }
        if (blocks_[e] != b) {
            giveUp(e);
            blocks_[e] = b;
        }
        return true;
    }

private:
    static std::atomic<uint64_t>& nextToken()
    {
        static std::atomic<uint64_t> tokens{0};
        return tokens;
    }

    // Allocator lock held.
    void giveUp(int32_t e)
    {
        TileDataBlock* b = std::exchange(blocks_[e], nullptr);
        uint64_t mine = token_;
        if (b != nullptr && b->elementSize == e)
            b->claim.compare_exchange_strong(mine, 0);
    }

    uint64_t token_ = 0;
    TileDataBlock* blocks_[TileDataAllocator::ElementSizeLists] = {};
};

ThreadBlocks& threadBlocks()
{
    thread_local ThreadBlocks blocks;
    return blocks;
}

} // namespace

namespace {

void initListsLocked(AllocatorState& s)
{
    if (s.listsReady)
        return;
    for (auto& head : s.heads)
        head.next = head.prev = &head;
    s.listsReady = true;
}

void moveToEnd(AllocatorState& s, TileDataBlock* b)
{
    b->unlink();
    b->insertBefore(&s.heads[b->elementSize]);
}

void moveToFront(AllocatorState& s, TileDataBlock* b)
{
    b->unlink();
    b->insertAfter(&s.heads[b->elementSize]);
}

int32_t indexOf(AllocatorState& s, const TileDataBlock* b)
{
    const auto it = std::find(s.table.begin(), s.table.end(), b);
    return it == s.table.end() ? -1 : int32_t(it - s.table.begin());
}

// Removes an entirely free block from its list and the table, gives its piece back and keeps its
// header for a later block; exclusive lock held.
void removeBlock(AllocatorState& s, TileDataBlock* b)
{
    const int32_t index = indexOf(s, b);
    if (index < 0)
        return;
    b->unlink();
    s.table.erase(s.table.begin() + index);
    if (s.hand >= index)
        --s.hand;
    b->claim.store(0);
    b->data.reset();
    s.retired.push_back(b);
}

// A block of element size e with a new piece, on a retired header where there is one; null when
// no piece can be had. Exclusive lock held.
TileDataBlock* makeBlock(AllocatorState& s, int32_t e)
{
    if (s.retired.empty())
        return new TileDataBlock(e);
    TileDataBlock* b = s.retired.back();
    b->data.reset(TileBlockMemory::take());
    b->elementSize = e;
    s.retired.pop_back();
    return b;
}

// The clock: the first unpinned block whose reference flag is clear, clearing the flags it
// passes. Exclusive lock held.
int32_t runClock(AllocatorState& s)
{
    const int32_t count = int32_t(s.table.size());
    if (count == 0)
        return -1;
    for (int32_t step = 0; step < ClockSteps; ++step) {
        s.hand = (s.hand + 1) % count;
        TileDataBlock* b = s.table[size_t(s.hand)];
        if (b->pinCount.load() > 0)
            continue;
        if (b->referenced.load() != 0) {
            b->referenced.store(0);
            continue;
        }
        return s.hand;
    }
    return -1;
}

} // namespace

// The allocator's work, as a friend of TileDescriptor: the slot fields and pin counters are set
// here only.
class TileDataAllocatorImpl
{
public:
    // Block mutex held. Without publish the descriptor does not name the block yet: a slot
    // being restored is filled first, and only then found by pins, which take no allocator lock.
    static void takeSlot(TileDataBlock* b, TileDescriptor* d, bool publish = true)
    {
        const int32_t slot = b->firstFree;
        b->firstFree = b->nextFree[slot];
        b->freeCount.fetch_sub(1);
        b->owners[slot] = d;
        d->slot_.store(uint16_t(slot));
        if (publish)
            d->block_.store(b);
    }

    // Block mutex held. A write pin also marks the slot for the swap file, under the same lock.
    static void countPin(TileDataBlock* b, TileDescriptor* d, int32_t kind)
    {
        b->pinCount.fetch_add(1);
        countDescriptorPin(b, d, kind);
    }

    static std::atomic<int32_t>& pinsOf(TileDescriptor* d, int32_t kind)
    {
        return kind == TileWrite ? d->writePins_ : d->readPins_;
    }

    // A hint for the clock: set only when clear, sparing every unpin a locked write.
    static void markReferenced(TileDataBlock* b)
    {
        if (b->referenced.load(std::memory_order_relaxed) == 0)
            b->referenced.store(1, std::memory_order_relaxed);
    }

    // countPin without the block's count, which a run of pins adds once. Block mutex held.
    static void countDescriptorPin(TileDataBlock* b, TileDescriptor* d, int32_t kind)
    {
        pinsOf(d, kind).fetch_add(1);
        d->life_.fetch_add(1);
        if (kind == TileWrite)
            markSlotModified(b, d->slot());
    }

    // Block mutex held.
    static void markSlotModified(TileDataBlock* b, int32_t slot)
    {
        if (b->modified[slot] == 0) {
            b->modifiedCount.fetch_add(1);
            b->modified[slot] = 1;
        }
    }

    // Writes every modified slot of the block to the swap file. Block mutex held.
    static bool saveModified(TileDataBlock* b)
    {
        if (b->modifiedCount.load() <= 0)
            return true;
        SwapFile* swap = usableSwapFile();
        if (swap == nullptr)
            return false;
        for (int32_t slot = 0; slot < b->slotCount(); ++slot) {
            if (b->modified[slot] == 0 || b->owners[slot] == nullptr)
                continue;
            if (!saveSlot(swap, b, slot))
                return false;
            b->modified[slot] = 0;
            b->modifiedCount.fetch_sub(1);
        }
        return true;
    }

    static bool saveSlot(SwapFile* swap, TileDataBlock* b, int32_t slot)
    {
        TileDescriptor* d = b->owners[slot];
        const int32_t handle = d->swapHandle_.load();
        if (handle != 0)
            return swap->saveItem(handle, b->slotData(slot), tileBytes(d));
        const int32_t newHandle = swap->saveNewItem(b->slotData(slot), tileBytes(d));
        if (newHandle == 0)
            return false;
        d->swapHandle_.store(newHandle);
        return true;
    }

    // Writes the block's modified tiles out and frees all its slots. Exclusive lock held.
    static bool evictLocked(AllocatorState& s, TileDataBlock* b)
    {
        if (b->pinCount.load() > 0)
            return false;
        if (b->freeCount.load() == uint32_t(b->slotCount()))
            return true;
        BlockLock guard(b->mutex);
        if (b->pinCount.load() > 0)
            return false;
        if (!saveModified(b))
            return false;
        for (int32_t slot = 0; slot < b->slotCount(); ++slot) {
            TileDescriptor* d = b->owners[slot];
            if (d == nullptr)
                continue;
            b->freeSlot(slot);
            d->block_.store(nullptr);
        }
        s.evictions.fetch_add(1);
        return true;
    }

    // Exclusive lock held. Returns the block of the slot taken; publish as for takeSlot.
    static TileDataBlock* allocateLocked(AllocatorState& s, TileDescriptor* d, bool publish = true)
    {
        initListsLocked(s);
        const int32_t e = d->elementSize();
        TileBlockListNode* head = &s.heads[e];
        ThreadBlocks& mine = threadBlocks();
        // Takes a slot of b, which has one free.
        auto take = [&](TileDataBlock* b) {
            BlockLock guard(b->mutex);
            takeSlot(b, d, publish);
            if (b->freeCount.load() == 0)
                moveToEnd(s, b);
            return b;
        };
        // The thread's own block, else the first block with room that no other thread fills
        // (blocks with room come first in their list).
        if (TileDataBlock* b = mine.own(e); b != nullptr && b->freeCount.load() > 0)
            return take(b);
        for (TileBlockListNode* node = head->next; node != head; node = node->next) {
            auto* b = static_cast<TileDataBlock*>(node);
            if (b->freeCount.load() == 0)
                break;
            if (b->claim.load() == 0) {
                mine.claim(b, e, true);
                return take(b);
            }
        }
        // A new block below the limit; at the limit, or when the system gives no memory for a new
        // block, a block another thread fills, and then the swap file takes a block's tiles.
        // Without a swap file the limit is exceeded.
        const bool belowLimit = int32_t(s.table.size()) < s.limit;
        const bool canEvict = usableSwapFile() != nullptr;
        if (belowLimit || !canEvict) {
            TileDataBlock* b = nullptr;
            try {
                b = makeBlock(s, e);
            } catch (const std::bad_alloc&) {
            } catch (...) {
                qCritical("TileDataAllocator::allocateTileData() : exception catched\n");
            }
            if (b != nullptr) {
                // Under its mutex: a retired header's mutex may still be taken by a late pin.
                BlockLock guard(b->mutex);
                b->reset();
                s.table.push_back(b);
                b->insertAfter(head);
                mine.claim(b, e, true);
                takeSlot(b, d, publish);
                return b;
            }
        }
        if (head->next != head && static_cast<TileDataBlock*>(head->next)->freeCount.load() > 0)
            return take(static_cast<TileDataBlock*>(head->next));
        // The clock reads pin counts without the block mutexes, so a victim may gain a pin
        // before it is evicted; the clock then simply goes on to the next one, as it does past a
        // victim whose tiles found no room in the swap file (one whose tiles are there already
        // needs none).
        SwapFile* swap = usableSwapFile();
        const int64_t roomFailures = swap != nullptr ? swap->roomFailures() : 0;
        const int32_t attempts = 3 * int32_t(s.table.size()) + 1;
        for (int32_t attempt = 0; canEvict && attempt < attempts; ++attempt) {
            const int32_t index = runClock(s);
            if (index < 0)
                break;
            TileDataBlock* b = s.table[size_t(index)];
            if (!evictLocked(s, b))
                continue;
            b->unlink();
            BlockLock guard(b->mutex);
            b->elementSize = e;
            b->reset();
            b->insertAfter(head);
            mine.claim(b, e, true);
            takeSlot(b, d, publish);
            return b;
        }
        // A full swap folder ends the work as memory that runs out does, saying what is short.
        if (swap != nullptr && swap->roomFailures() != roomFailures) {
            const std::string problem = swap->roomProblem();
            qCritical("TileDataAllocator: %s\n", problem.c_str());
            throw TileMemoryExhausted(problem);
        }
        qCritical("findPrey() failed\n");
        throw TileMemoryExhausted("findPrey() failed");
    }

    // Fills the descriptor's freshly allocated slot in b from its swap copy, or with zeros when
    // there is none (a tile evicted before its first write). Block mutex held.
    static void loadSlot(TileDescriptor* d, TileDataBlock* b)
    {
        void* data = b->slotData(d->slot());
        const int32_t handle = d->swapHandle_.load();
        if (handle == 0) {
            std::memset(data, 0, size_t(tileBytes(d)));
            return;
        }
        SwapFile* swap = usableSwapFile();
        if (swap == nullptr || !swap->loadItem(handle, data, tileBytes(d)))
            qCritical("TileDataAllocator::restoreTileData() failed\n");
    }

    static void pin(TileDescriptor* d, int32_t kind)
    {
        AllocatorState& s = state();
        for (;;) {
            // A resident tile needs only its block's mutex: eviction empties a block under the
            // same mutex, so a descriptor still in the block under it stays there while pinned,
            // and a block header is never freed, so its mutex can be taken even when the block
            // has just gone. No lock shared by every pin, which threads pinning side by side
            // would fight over.
            if (TileDataBlock* b = d->block_.load()) {
                BlockLock guard(b->mutex);
                if (d->block_.load() == b) {
                    countPin(b, d, kind);
                    return;
                }
                continue;
            }
            // Restored under the exclusive lock and pinned before it is released: nobody else
            // can restore the same descriptor or evict the new slot under the loader.
            WriteLock write(s.lock);
            if (d->block_.load() != nullptr)
                continue;
            TileDataBlock* b = allocateLocked(s, d, false);
            BlockLock guard(b->mutex);
            loadSlot(d, b);
            d->block_.store(b);
            countPin(b, d, kind);
            return;
        }
    }

    static void pinRun(TileDescriptor* const* ds, int32_t count, int32_t kind, int32_t& pinned)
    {
        pinned = 0;
        while (pinned < count) {
            TileDataBlock* b = ds[pinned]->block_.load();
            if (b == nullptr) {
                pin(ds[pinned], kind);
                ++pinned;
                continue;
            }
            // As pin: a descriptor still in the block under its mutex stays there while pinned.
            // One that left it before the mutex was taken is looked at again.
            BlockLock guard(b->mutex);
            int32_t end = pinned;
            for (; end < count && ds[end]->block_.load() == b; ++end)
                countDescriptorPin(b, ds[end], kind);
            b->pinCount.fetch_add(end - pinned);
            pinned = end;
        }
    }

    static void unpinRun(TileDescriptor* const* ds, int32_t count, int32_t kind)
    {
        for (int32_t i = 0; i < count;) {
            // The pins keep each block until its count drops, after its descriptors' own.
            TileDataBlock* b = ds[i]->block_.load();
            markReferenced(b);
            int32_t end = i;
            for (; end < count && ds[end]->block_.load() == b; ++end)
                pinsOf(ds[end], kind).fetch_sub(1);
            b->pinCount.fetch_sub(end - i);
            for (; i < end; ++i)
                ds[i]->releaseLife();
        }
    }

    static bool unpin(TileDescriptor* d, int32_t kind)
    {
        // The block cannot change while we hold a pin on it.
        TileDataBlock* b = d->block_.load();
        markReferenced(b);
        const int32_t remaining = pinsOf(d, kind).fetch_sub(1) - 1;
        const bool result = remaining > 0 || pinsOf(d, kind == TileWrite ? TileRead : TileWrite).load() > 0;
        b->pinCount.fetch_sub(1);
        return result;
    }

    static void freeSlot(TileDescriptor* d)
    {
        AllocatorState& s = state();
        TileDataBlock* b = nullptr;
        bool wasFull = false;
        bool nowEmpty = false;
        {
            ReadLock read(s.lock);
            b = d->block_.load();
            if (b == nullptr)
                return;
            BlockLock guard(b->mutex);
            wasFull = b->freeCount.load() == 0;
            const int32_t slot = d->slot();
            d->block_.store(nullptr);
            d->slot_.store(TileDescriptor::NoSlot);
            b->freeSlot(slot);
            nowEmpty = b->freeCount.load() == uint32_t(b->slotCount());
        }
        if (!wasFull && !nowEmpty)
            return;
        WriteLock write(s.lock);
        // Another thread may have reused or removed the block meanwhile; look it up again.
        if (indexOf(s, b) < 0)
            return;
        if (b->freeCount.load() == uint32_t(b->slotCount()))
            removeBlock(s, b);
        else if (b->freeCount.load() > 0)
            moveToFront(s, b);
    }

    static void releaseTileData(TileDescriptor* d)
    {
        freeSlot(d);
        const int32_t handle = d->swapHandle_.exchange(0);
        if (handle != 0) {
            if (SwapFile* swap = SwapFile::instance())
                swap->releaseChain(handle, tileBytes(d));
        }
    }

    static void allocate(TileDescriptor* d)
    {
        AllocatorState& s = state();
        {
            ReadLock read(s.lock);
            if (s.listsReady) {
                const int32_t e = d->elementSize();
                ThreadBlocks& mine = threadBlocks();
                TileDataBlock* b = mine.own(e);
                if (b == nullptr) {
                    TileBlockListNode* head = &s.heads[e];
                    if (head->next != head && mine.claim(static_cast<TileDataBlock*>(head->next), e, false))
                        b = static_cast<TileDataBlock*>(head->next);
                }
                if (b != nullptr) {
                    BlockLock guard(b->mutex);
                    // Only a block that stays non-full: reordering the list needs the exclusive lock.
                    if (b->freeCount.load() >= 2) {
                        takeSlot(b, d);
                        return;
                    }
                }
            }
        }
        WriteLock write(s.lock);
        allocateLocked(s, d);
    }

    static void restore(TileDescriptor* d)
    {
        AllocatorState& s = state();
        WriteLock write(s.lock);
        if (d->block_.load() != nullptr)
            return;
        TileDataBlock* b = allocateLocked(s, d, false);
        BlockLock guard(b->mutex);
        loadSlot(d, b);
        d->block_.store(b);
    }

    static bool writeBack(TileDescriptor* d)
    {
        TileDataBlock* b = d->block_.load();
        SwapFile* swap = usableSwapFile();
        if (b == nullptr || swap == nullptr)
            return false;
        BlockLock guard(b->mutex);
        const int32_t slot = d->slot();
        if (!saveSlot(swap, b, slot))
            return false;
        if (b->modified[slot] != 0) {
            b->modified[slot] = 0;
            b->modifiedCount.fetch_sub(1);
        }
        return true;
    }

    // One round of shrinking: evict a victim and free it. Exclusive lock held.
    static bool releaseOneLocked(AllocatorState& s)
    {
        const int32_t attempts = 3 * int32_t(s.table.size()) + 1;
        for (int32_t attempt = 0; attempt < attempts; ++attempt) {
            const int32_t index = runClock(s);
            if (index < 0)
                return false;
            TileDataBlock* b = s.table[size_t(index)];
            if (evictLocked(s, b)) {
                removeBlock(s, b);
                return true;
            }
        }
        return false;
    }
};

void TileDataAllocator::allocateTileData(TileDescriptor* descriptor)
{
    TileDataAllocatorImpl::allocate(descriptor);
}

void TileDataAllocator::releaseTileData(TileDescriptor* descriptor)
{
    TileDataAllocatorImpl::releaseTileData(descriptor);
}

void TileDataAllocator::restoreTileData(TileDescriptor* descriptor)
{
    TileDataAllocatorImpl::restore(descriptor);
}

void TileDataAllocator::pin(TileDescriptor* descriptor, int32_t kind)
{
    TileDataAllocatorImpl::pin(descriptor, kind);
}

bool TileDataAllocator::unpin(TileDescriptor* descriptor, int32_t kind)
{
    return TileDataAllocatorImpl::unpin(descriptor, kind);
}

void TileDataAllocator::pinRun(TileDescriptor* const* descriptors, int32_t count, int32_t kind, int32_t& pinned)
{
    TileDataAllocatorImpl::pinRun(descriptors, count, kind, pinned);
}

void TileDataAllocator::unpinRun(TileDescriptor* const* descriptors, int32_t count, int32_t kind)
{
    TileDataAllocatorImpl::unpinRun(descriptors, count, kind);
}

void TileDataAllocator::setBlockLimit(int32_t limit)
{
    AllocatorState& s = state();
    const int32_t n = std::clamp(limit, MinBlockLimit, MaxBlockLimit);
    {
        WriteLock write(s.lock);
        s.limit = n;
    }
    for (;;) {
        WriteLock write(s.lock);
        if (int32_t(s.table.size()) <= n || !TileDataAllocatorImpl::releaseOneLocked(s))
            break;
    }
}

void TileDataAllocator::reserveForReads()
{
    AllocatorState& s = state();
    WriteLock write(s.lock);
    s.table.reserve(std::max(s.table.size(), std::size_t(s.limit)));
    SwapFile* swap = usableSwapFile();
    if (swap == nullptr)
        return;
    // A tile restored is not modified, and one that was written before keeps its slots: only the
    // modified tiles in memory can take new ones.
    int64_t slots = 0;
    for (const TileDataBlock* b : s.table) {
        const int64_t tileBytes = int64_t(b->elementSize) * TileDataBlock::TileElements;
        slots += int64_t(b->modifiedCount.load()) * ((tileBytes + SwapFile::SlotSize - 1) / SwapFile::SlotSize);
    }
    swap->reserveSlots(slots);
}

int32_t TileDataAllocator::blockLimit()
{
    AllocatorState& s = state();
    ReadLock read(s.lock);
    return s.limit;
}

bool TileDataAllocator::releaseOneBlock()
{
    AllocatorState& s = state();
    WriteLock write(s.lock);
    if (int32_t(s.table.size()) <= MinBlockLimit)
        return false;
    return TileDataAllocatorImpl::releaseOneLocked(s);
}

bool TileDataAllocator::writeBack(TileDescriptor* descriptor)
{
    return TileDataAllocatorImpl::writeBack(descriptor);
}

bool TileDataAllocator::flushBlock(TileDataBlock* block)
{
    AllocatorState& s = state();
    WriteLock write(s.lock);
    if (indexOf(s, block) < 0 || block->pinCount.load() > 0)
        return false;
    BlockLock guard(block->mutex);
    if (block->pinCount.load() > 0)
        return false;
    return TileDataAllocatorImpl::saveModified(block);
}

bool TileDataAllocator::evictBlock(TileDataBlock* block)
{
    AllocatorState& s = state();
    WriteLock write(s.lock);
    if (indexOf(s, block) < 0 || !TileDataAllocatorImpl::evictLocked(s, block))
        return false;
    moveToFront(s, block);
    return true;
}

int32_t TileDataAllocator::findPrey()
{
    AllocatorState& s = state();
    WriteLock write(s.lock);
    return runClock(s);
}

bool TileDataAllocator::evict(int32_t blockIndex)
{
    AllocatorState& s = state();
    WriteLock write(s.lock);
    if (blockIndex < 0 || blockIndex >= int32_t(s.table.size()))
        return false;
    TileDataBlock* block = s.table[size_t(blockIndex)];
    if (!TileDataAllocatorImpl::evictLocked(s, block))
        return false;
    moveToFront(s, block);
    return true;
}

int32_t TileDataAllocator::blockIndex(const TileDataBlock* block)
{
    AllocatorState& s = state();
    ReadLock read(s.lock);
    return indexOf(s, block);
}

int32_t TileDataAllocator::blockCount()
{
    AllocatorState& s = state();
    ReadLock read(s.lock);
    return int32_t(s.table.size());
}

int64_t TileDataAllocator::evictionCount()
{
    return state().evictions.load();
}

void TileDataAllocator::initLists()
{
    AllocatorState& s = state();
    WriteLock write(s.lock);
    initListsLocked(s);
}

} // namespace Vemar::DataStorage

#include "datastorage/tiles/TileDescriptorPool.h"

#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/tiles/TileMemoryExhausted.h"
#include "platform/PageMemory.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace Vemar::DataStorage {

// A free record's first word links to the next free record given back. Records never handed out
// lie past `fresh`, free without being linked: a chunk is only written where records are used, so
// making one costs no pass over its pages (on a virtual machine new memory is dear). The records
// lie in pages of their own (large ones where the system offers them).
struct TileDescriptorPool::DescriptorPoolChunk
{
    using Record = std::aligned_storage_t<sizeof(TileDescriptor), alignof(TileDescriptor)>;

    DescriptorPoolChunk()
        : memory(sizeof(Record) * std::size_t(ChunkCapacity))
        , records(reinterpret_cast<Record*>(memory.data()))
    { }

    // A free record; the chunk's lock is held and freeCount is above 0.
    void* takeFree()
    {
        if (freeHead == nullptr)
            return &records[size_t(fresh++)];
        void* record = freeHead;
        freeHead = link(record);
        return record;
    }

    static void* link(void* record)
    {
        void* next = nullptr;
        std::memcpy(&next, record, sizeof next);
        return next;
    }
    static void setLink(void* record, void* next) { std::memcpy(record, &next, sizeof next); }

    bool contains(const void* address) const
    {
        const auto* p = static_cast<const unsigned char*>(address);
        const auto* first = reinterpret_cast<const unsigned char*>(records);
        return p >= first && p < first + sizeof(Record) * size_t(ChunkCapacity);
    }

    Platform::PageRegion memory;
    Record* records;
    // Read under the pool lock to pick a chunk, changed under the chunk's own lock.
    std::atomic<int32_t> freeCount{ChunkCapacity};
    // Records given back, and the first record never handed out; under the chunk's lock.
    void* freeHead = nullptr;
    int32_t fresh = 0;
    std::mutex lock;
};

TileDescriptorPool& TileDescriptorPool::instance()
{
    static TileDescriptorPool* pool = new TileDescriptorPool;
    return *pool;
}

TileDescriptorPool::DescriptorPoolChunk* TileDescriptorPool::chunkOf(const void* address) const
{
    for (const auto& chunk : chunks_)
        if (chunk->contains(address))
            return chunk.get();
    return nullptr;
}

void* TileDescriptorPool::take()
{
    for (;;) {
        std::unique_lock<std::mutex> chunkLock;
        DescriptorPoolChunk* chosen = nullptr;
        {
            std::shared_lock<std::shared_mutex> readLock(lock_);
            for (const auto& chunk : chunks_) {
                if (chunk->freeCount.load() > 0) {
                    chosen = chunk.get();
                    break;
                }
            }
            // The chunk's lock is taken before the pool lock goes, so nobody frees it meanwhile.
            if (chosen != nullptr)
                chunkLock = std::unique_lock<std::mutex>(chosen->lock);
        }
        if (chosen == nullptr) {
            std::unique_lock<std::shared_mutex> writeLock(lock_);
            for (const auto& chunk : chunks_) {
                if (chunk->freeCount.load() > 0) {
                    chosen = chunk.get();
                    break;
                }
            }
            if (chosen == nullptr) {
                if (int32_t(chunks_.size()) >= chunkLimit_)
                    throw TileMemoryExhausted("TileDescriptor limit reached");
                chunks_.push_back(std::make_unique<DescriptorPoolChunk>());
                chosen = chunks_.back().get();
            }
            chunkLock = std::unique_lock<std::mutex>(chosen->lock);
        }
        if (chosen->freeCount.load() > 0) {
            void* record = chosen->takeFree();
            chosen->freeCount.fetch_sub(1);
            return record;
        }
    }
}

void TileDescriptorPool::giveBack(void* storage)
{
    DescriptorPoolChunk* chunk = nullptr;
    bool empty = false;
    {
        std::shared_lock<std::shared_mutex> readLock(lock_);
        chunk = chunkOf(storage);
        if (chunk == nullptr)
            return;
        std::lock_guard<std::mutex> chunkLock(chunk->lock);
        std::memset(storage, 0, sizeof(DescriptorPoolChunk::Record));
        DescriptorPoolChunk::setLink(storage, chunk->freeHead);
        chunk->freeHead = storage;
        empty = chunk->freeCount.fetch_add(1) + 1 == ChunkCapacity;
    }
    if (!empty)
        return;
    std::unique_lock<std::shared_mutex> writeLock(lock_);
    for (auto it = chunks_.begin(); it != chunks_.end(); ++it) {
        if (it->get() != chunk)
            continue;
        // Checked again under the chunk lock: a taker may hold it after leaving the pool lock.
        {
            std::lock_guard<std::mutex> chunkLock(chunk->lock);
            if (chunk->freeCount.load() != ChunkCapacity)
                return;
        }
        chunks_.erase(it);
        return;
    }
}

const void* TileDescriptorPool::poolOf(const void* address)
{
    std::shared_lock<std::shared_mutex> readLock(lock_);
    return chunkOf(address);
}

void TileDescriptorPool::setChunkLimit(int32_t limit)
{
    std::unique_lock<std::shared_mutex> writeLock(lock_);
    chunkLimit_ = std::clamp(limit, int32_t(1), MaxChunks);
}

int32_t TileDescriptorPool::chunkLimit()
{
    std::shared_lock<std::shared_mutex> readLock(lock_);
    return chunkLimit_;
}

int32_t TileDescriptorPool::chunkCount()
{
    std::shared_lock<std::shared_mutex> readLock(lock_);
    return int32_t(chunks_.size());
}

int64_t TileDescriptorPool::inUse()
{
    std::shared_lock<std::shared_mutex> readLock(lock_);
    int64_t used = 0;
    for (const auto& chunk : chunks_)
        used += ChunkCapacity - chunk->freeCount.load();
    return used;
}

} // namespace Vemar::DataStorage

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

// Storage for every TileDescriptor of the process: chunks of 116,508 records with an intrusive
// free list, so the many small tile records cost no general heap traffic. At most 32 chunks
// exist; a chunk is returned as soon as every record in it is free.
//
// Locking: the pool lock (shared to pick a chunk, exclusive to add or free one) is always taken
// before a chunk's own lock, and the pool takes no other lock, so it may be called with any lock
// of the tile layer held.

namespace Vemar::DataStorage {

class TileDescriptorPool
{
public:
    static constexpr int32_t ChunkCapacity = 116508;
    static constexpr int32_t MaxChunks = 32;

    // The process-wide pool, created on first use and never torn down (descriptors still held
    // by live channels at exit keep pointing into it).
    static TileDescriptorPool& instance();

    // Storage for one descriptor. Throws TileMemoryExhausted "TileDescriptor limit
    // reached" when every chunk allowed is full; the locks are released first. Pool lock shared
    // (exclusive when a chunk must be added), then the chosen chunk's lock.
    void* take();
    // Returns storage taken from this pool; frees the chunk when it became entirely free
    // (rechecked under the exclusive pool lock, so no taker can be inside that chunk).
    void giveBack(void* storage);
    // The chunk whose records contain address, or null. Pool lock shared.
    const void* poolOf(const void* address);

    // Pool lock shared; for tests and diagnostics.
    int32_t chunkCount();
    // Records in use, over all chunks. Pool lock shared.
    int64_t inUse();

    // How many chunks may exist: MaxChunks unless lowered, clamped to 1..MaxChunks. Lowering it
    // lets tests reach "TileDescriptor limit reached" without filling 32 chunks; chunks that
    // already exist stay. Pool lock exclusive.
    void setChunkLimit(int32_t limit);
    int32_t chunkLimit();

    TileDescriptorPool() = default;
    TileDescriptorPool(const TileDescriptorPool&) = delete;
    TileDescriptorPool& operator=(const TileDescriptorPool&) = delete;

private:
    struct DescriptorPoolChunk;
    DescriptorPoolChunk* chunkOf(const void* address) const; // pool lock held

    // Guards the chunk list and the limit; taken before any chunk's own lock.
    std::shared_mutex lock_;
    std::vector<std::unique_ptr<DescriptorPoolChunk>> chunks_;
    int32_t chunkLimit_ = MaxChunks;
};

} // namespace Vemar::DataStorage

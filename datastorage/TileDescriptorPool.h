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

namespace Vemar::DataStorage {

class TileDescriptorPool
{
public:
    static constexpr int32_t ChunkCapacity = 116508;
    static constexpr int32_t MaxChunks = 32;

    // The process-wide pool, created on first use and never torn down (descriptors still held
    // by live channels at exit keep pointing into it).
    static TileDescriptorPool& instance();

    // Storage for one descriptor. Throws std::logic_error "TileDescriptor limit reached" when all
    // 32 chunks are full. Takes the pool lock, then one chunk's lock; nothing else.
    void* take();
    // Returns storage taken from this pool; frees the chunk when it became entirely free.
    void giveBack(void* storage);
    // The chunk whose records contain address, or null.
    const void* poolOf(const void* address);

    int32_t chunkCount();
    // Records in use, over all chunks.
    int64_t inUse();

    TileDescriptorPool() = default;
    TileDescriptorPool(const TileDescriptorPool&) = delete;
    TileDescriptorPool& operator=(const TileDescriptorPool&) = delete;

private:
    struct Chunk;
    Chunk* chunkOf(const void* address) const; // pool lock held

    // Guards the chunk list; taken before any chunk's own lock.
    std::shared_mutex lock_;
    std::vector<std::unique_ptr<Chunk>> chunks_;
};

} // namespace Vemar::DataStorage

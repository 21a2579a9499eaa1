#include "datastorage/transfers/ThreadScratch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace Vemar::DataStorage {

namespace {

constexpr size_t FirstSize = 65536;
// Sizes are kept in 32 bits; a larger request fails like an allocation that cannot be had.
constexpr size_t LargestSize = UINT32_MAX;

struct ScratchBuffer
{
    size_t size = 0;
    std::unique_ptr<uint8_t[]> bytes;

    uint8_t* atLeast(size_t n, bool clear)
    {
        if (!bytes || size < n) {
            // The new buffer first: when it cannot be had, the old one and its size stay valid.
            if (n > LargestSize)
                throw std::bad_alloc();
            const size_t wanted = bytes ? n : std::max(n, FirstSize);
            std::unique_ptr<uint8_t[]> grown(new uint8_t[wanted]);
            bytes = std::move(grown);
            size = wanted;
        }
        if (clear && n > 0)
            std::memset(bytes.get(), 0, n);
        return bytes.get();
    }
};

// One record per thread, freed with the thread.
struct ThreadScratch
{
    ScratchBuffer a;
    ScratchBuffer b;
};

ThreadScratch& threadScratch()
{
    thread_local ThreadScratch scratch;
    return scratch;
}

} // namespace

uint8_t* ScratchBufferA(size_t size, bool clear)
{
    return threadScratch().a.atLeast(size, clear);
}

uint8_t* ScratchBufferB(size_t size, bool clear)
{
    return threadScratch().b.atLeast(size, clear);
}

} // namespace Vemar::DataStorage

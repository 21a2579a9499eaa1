/*
 * Stores a block's size in the 4 bytes before the address it hands out, so the size can be read
 * back from the pointer alone. Only such pointers may be passed in, since base steps back over
 * that prefix.
 */
#include "adobeiface/memory/SizedBlock.h"

#include <cstdlib>
#include <cstring>

namespace Vemar::AdobeIFace {
namespace {

constexpr std::size_t kPrefix = 4;

char* base(const void* block)
{
    return static_cast<char*>(const_cast<void*>(block)) - kPrefix;
}

} // namespace

void* AllocateSizedBlock(uint32_t size)
{
    // The sum is made in std::size_t, so with 64 bits even the largest uint32_t size does not
    // wrap.
    auto* memory = static_cast<char*>(std::malloc(kPrefix + static_cast<std::size_t>(size)));
    if (memory == nullptr)
        return nullptr;
    std::memcpy(memory, &size, sizeof size);
    return memory + kPrefix;
}

void FreeSizedBlock(void* block)
{
    if (block != nullptr)
        std::free(base(block));
}

void* ReallocateSizedBlock(void* block, uint32_t size)
{
    if (block == nullptr)
        return AllocateSizedBlock(size);
    auto* memory = static_cast<char*>(std::realloc(base(block), kPrefix + static_cast<std::size_t>(size)));
    if (memory == nullptr)
        return nullptr;
    // Written only after success, as realloc carries the old size over.
    std::memcpy(memory, &size, sizeof size);
    return memory + kPrefix;
}

uint32_t SizedBlockSize(const void* block)
{
    if (block == nullptr)
        return 0;
    uint32_t size = 0;
    std::memcpy(&size, base(block), sizeof size);
    return size;
}

} // namespace Vemar::AdobeIFace

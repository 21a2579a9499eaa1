#pragma once

#include <cstdint>

// Size-prefixed blocks: one heap allocation of 4 + n bytes, the size n in front, the address of the
// bytes handed out. The block procedures of the basic suite and the Buffer suite use them.

namespace Vemar::AdobeIFace {

// Null when the memory cannot be had.
void* AllocateSizedBlock(uint32_t size);
// Frees the block whatever its recorded size (a block of 0 bytes is a real allocation too).
void FreeSizedBlock(void* block);
// Resizes the whole allocation; null on failure, and the old block then stays as it was, size
// and bytes.
void* ReallocateSizedBlock(void* block, uint32_t size);
uint32_t SizedBlockSize(const void* block);

} // namespace Vemar::AdobeIFace

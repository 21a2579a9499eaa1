#pragma once

#include <cstddef>
#include <cstdint>

// A copy into memory that another processor reads next: the shared mapping a chunk of the exchange
// goes through. Through the cache, each line the copy stores must first be taken from the
// processor that read it last (the other process's, which took the chunk before), and each line
// the reader then loads comes from the storing processor's cache: where the two processors lie
// far apart (a virtual machine's processors spread over a host's core complexes), a 1 MiB chunk
// took four times as long as a copy within one processor. Non-temporal stores write the lines
// past the caches, so neither side waits on the other's. Same bytes as memcpy; any thread.

namespace Vemar::DataStorage {

// to[i] = from[i] for i < bytes (the two must not overlap). Copies of 4 KiB or more store the
// 16-byte aligned part of `to` past the caches where SSE2 code may run, ordered before any later
// store, such as the post that hands the memory on; the others are plain copies (CopyPlain).
void CopyStreamed(void* to, const void* from, std::size_t bytes);

// rows rows of bytes each from `from` (rows fromStride apart, any alignment) to `to` (toStride
// apart), every store past the caches and unordered: the caller ends the transfer with StreamFence
// (PixelInterleave.h) before it hands the memory on. For rows of whole 64-byte lines on such
// lines, which a store past the caches writes without reading them first; false, writing nothing,
// for any other rows or where SSE2 code may not run, and the caller copies them through the cache.
bool CopyLineRowsStreamed(
    uint8_t* to, int64_t toStride, const uint8_t* from, int64_t fromStride, int32_t rows, std::size_t bytes);

} // namespace Vemar::DataStorage

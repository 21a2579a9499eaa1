/*
 * Copies memory with SSE2 stores that bypass the caches. One entry takes any addresses and size
 * and falls back to a plain copy; the other takes only rows of whole 64-byte lines. Both stream
 * only when the SSE2 switch permits, through the same 64-byte step.
 */
#include "kernels/StreamedCopy.h"

#include "kernels/PlainCopy.h"
#include "kernels/SimdSwitch.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace Vemar::DataStorage {

namespace {

// 64 bytes from `from` (any alignment) to `to` (16-byte aligned), stored past the caches.
inline void streamLine(uint8_t* to, const uint8_t* from)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), e);
}

} // namespace

void CopyStreamed(void* to, const void* from, std::size_t bytes)
{
    auto* d = static_cast<uint8_t*>(to);
    const auto* s = static_cast<const uint8_t*>(from);
    if (bytes == 0)
        return;
    // Short copies stay in the cache: the fence would cost more than the lines.
    if (bytes < 4096 || sse2Available() < 1) {
        CopyPlain(d, s, bytes);
        return;
    }
    // Streaming stores fault off a 16-byte boundary. An address ending in 5 gives 11; the outer
    // mask turns 16 into 0 when d is aligned.
    const std::size_t head = (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15;
    std::memcpy(d, s, head);
    std::size_t i = head;
    for (; i + 64 <= bytes; i += 64)
        streamLine(d + i, s + i);
    // With 4096 bytes and a head of 11, 63 steps leave 53 here.
    std::memcpy(d + i, s + i, bytes - i);
    // Streaming stores are weakly ordered; the fence keeps later stores from becoming visible
    // before them.
    _mm_sfence();
}

bool CopyLineRowsStreamed(
    uint8_t* to, int64_t toStride, const uint8_t* from, int64_t fromStride, int32_t rows, std::size_t bytes)
{
    // False means nothing was written. The masks start every row on a line boundary, so each step
    // fills one line.
    if (sse2Available() < 1 || (reinterpret_cast<uintptr_t>(to) & 63) != 0 || (toStride & 63) != 0 || (bytes & 63) != 0)
        return false;
    for (int32_t y = 0; y < rows; ++y, to += toStride, from += fromStride) {
        for (std::size_t i = 0; i < bytes; i += 64)
            streamLine(to + i, from + i);
    }
    return true;
}

} // namespace Vemar::DataStorage

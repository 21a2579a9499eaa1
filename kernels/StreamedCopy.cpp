#include "kernels/StreamedCopy.h"

#include "kernels/PlainCopy.h"
#include "kernels/SimdSwitch.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace Vemar::DataStorage {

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
    const std::size_t head = (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15;
    std::memcpy(d, s, head);
    std::size_t i = head;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
    }
    std::memcpy(d + i, s + i, bytes - i);
    _mm_sfence();
}

} // namespace Vemar::DataStorage

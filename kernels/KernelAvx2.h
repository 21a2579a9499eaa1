#pragma once

#include "kernels/Avx2Functions.h"
#include "kernels/KernelCall.h"

#include <cstdint>

// What the AVX2 members of the tile kernels share: the 16-bit arithmetic of KernelArithmetic.h on
// sixteen 16-bit lanes (the same steps lane for lane, so the same values) and the walks over a
// rectangle 32 bytes a step. The functions run only where avx2Available() says so.

#if defined(VEMAR_KERNELS_AVX2)

namespace Vemar::DataStorage::KernelAvx2 {

// roundedProductU16Lanes: (x * y + 32767) div 65535.
VEMAR_AVX2_FUNCTION inline __m256i roundedProductU16(__m256i x, __m256i y)
{
    const __m256i half = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_mullo_epi16(x, y);
    const __m256i high = _mm256_mulhi_epu16(x, y);
    const __m256i carried = _mm256_cmpgt_epi16(_mm256_xor_si256(low, half), zero);
    const __m256i hi = _mm256_sub_epi16(high, carried);
    const __m256i room = _mm256_sub_epi16(half, low);
    const __m256i roundsUp = _mm256_cmpeq_epi16(_mm256_subs_epu16(room, hi), zero);
    return _mm256_sub_epi16(hi, roundsUp);
}

// blendU16Lanes: (a * (65535 - w) + b * w + 32767) div 65535.
VEMAR_AVX2_FUNCTION inline __m256i blendU16(__m256i a, __m256i b, __m256i w)
{
    const __m256i up = _mm256_subs_epu16(b, a);
    const __m256i down = _mm256_subs_epu16(a, b);
    const __m256i rising = _mm256_cmpeq_epi16(down, _mm256_setzero_si256());
    const __m256i step = roundedProductU16(_mm256_or_si256(up, down), w);
    return _mm256_sub_epi16(a, _mm256_sub_epi16(_mm256_xor_si256(step, rising), rising));
}

// Every row of the rectangle 32 bytes a step, wide(loaded sources...) stored at dst; a row's last
// 16 elements that fill no whole vector (an 8-bit row's odd step) go to narrow(dst, sources...),
// the SSE2 group.
template <typename T, typename Wide, typename Narrow, typename... Src>
VEMAR_AVX2_FUNCTION inline void walk32(const KernelSize* size, Wide wide, Narrow narrow, T* dst, const Src*... src)
{
    if (size->rows <= 0 || size->width <= 0)
        return;
    constexpr int32_t PerVector = int32_t(32 / sizeof(T));
    const int32_t whole = size->width - size->width % PerVector;
    for (int32_t row = 0; row < size->rows; ++row) {
        int32_t x = 0;
        for (; x < whole; x += PerVector)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                wide(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x))...));
        if (x < size->width)
            narrow(dst + x, (src + x)...);
        dst += TileRowElements;
        ((src += TileRowElements), ...);
    }
}

// Every row of a float rectangle 8 elements a step: wide(loaded sources...) stored at dst. Rows
// are whole 16-element steps (as walkTile's), so whole vectors. The float members build on it.
template <typename Wide, typename... Src>
VEMAR_AVX2_FUNCTION inline void walkFloats(const KernelSize* size, Wide wide, float* dst, const Src*... src)
{
    assert(size->width <= 0 || size->width % KernelStep == 0);
    if (size->rows <= 0 || size->width <= 0)
        return;
    for (int32_t row = 0; row < size->rows; ++row) {
        for (int32_t x = 0; x < size->width; x += 8)
            _mm256_storeu_ps(dst + x, wide(_mm256_loadu_ps(src + x)...));
        dst += TileRowElements;
        ((src += TileRowElements), ...);
    }
}

} // namespace Vemar::DataStorage::KernelAvx2

#endif

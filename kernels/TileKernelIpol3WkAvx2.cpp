#include "kernels/TileKernelIpol3Wk.h"

#include "kernels/Avx2Functions.h"

namespace Vemar::DataStorage {

#if defined(VEMAR_KERNELS_AVX2)

namespace {

// divide255RoundedLanes and divide255RoundedHighByteLanes on sixteen 16-bit lanes.
VEMAR_AVX2_FUNCTION inline __m256i divide255Rounded(__m256i p)
{
    const __m256i t = _mm256_adds_epu16(p, _mm256_set1_epi16(0x007F));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(t, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

VEMAR_AVX2_FUNCTION inline __m256i divide255RoundedHighByte(__m256i p)
{
    const __m256i y = _mm256_add_epi16(p, _mm256_set1_epi16(0x0080));
    return _mm256_and_si256(
        _mm256_add_epi16(y, _mm256_srli_epi16(y, 8)), _mm256_set1_epi16(static_cast<short>(0xFF00)));
}

// blendByProduct on 32 elements: the same steps lane for lane, so the same bytes.
VEMAR_AVX2_FUNCTION inline __m256i blendByProduct32(__m256i a, __m256i b, __m256i k, __m256i w)
{
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i highBytes = _mm256_set1_epi16(static_cast<short>(0xFF00));
    const __m256i up = _mm256_subs_epu8(b, a);
    const __m256i down = _mm256_subs_epu8(a, b);
    const __m256i rising = _mm256_cmpeq_epi8(down, _mm256_setzero_si256());
    const __m256i difference = _mm256_or_si256(up, down);
    const __m256i weightEven
        = divide255Rounded(_mm256_mullo_epi16(_mm256_and_si256(k, lowBytes), _mm256_and_si256(w, lowBytes)));
    const __m256i weightOdd
        = divide255RoundedHighByte(_mm256_mulhi_epu16(_mm256_and_si256(k, highBytes), _mm256_and_si256(w, highBytes)));
    const __m256i even = divide255Rounded(_mm256_mullo_epi16(_mm256_and_si256(difference, lowBytes), weightEven));
    const __m256i odd
        = divide255RoundedHighByte(_mm256_mulhi_epu16(_mm256_and_si256(difference, highBytes), weightOdd));
    const __m256i step = _mm256_or_si256(even, odd);
    return _mm256_sub_epi8(a, _mm256_sub_epi8(_mm256_xor_si256(step, rising), rising));
}

} // namespace

VEMAR_AVX2_FUNCTION void TileKernelIpol3WkU8Avx2(
    const KernelSize* size, u8 k, u8* dst, const u8* a, const u8* b, const u8* w)
{
    if (size->rows <= 0 || size->width <= 0)
        return;
    const __m256i opacity = _mm256_set1_epi8(static_cast<char>(k));
    const Block16<u8> opacity16 = broadcastBlock(k);
    const int32_t pairs = size->width & ~(2 * KernelStep - 1);
    for (int32_t row = 0; row < size->rows; ++row) {
        int32_t x = 0;
        for (; x < pairs; x += 2 * KernelStep) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
            const __m256i vw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + x));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), blendByProduct32(va, vb, opacity, vw));
        }
        // A row of an odd number of 16-element steps ends with the SSE2 step.
        if (x < size->width)
            storeBlock<false>(dst + x, blendByProduct(loadBlock(a + x), loadBlock(b + x), opacity16, loadBlock(w + x)));
        dst += TileRowElements;
        a += TileRowElements;
        b += TileRowElements;
        w += TileRowElements;
    }
}

#else

void TileKernelIpol3WkU8Avx2(const KernelSize* size, u8 k, u8* dst, const u8* a, const u8* b, const u8* w)
{
    TileKernel_ipol3_wk<u8, u8, u8, u8, u8>::run(size, KernelStep, k, dst, a, b, w);
}

#endif

} // namespace Vemar::DataStorage

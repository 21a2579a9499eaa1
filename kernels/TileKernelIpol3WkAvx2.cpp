/*
 * Blends a toward b through a weight plane scaled by one constant opacity, 32 bytes at a time, for
 * all-u8 and all-u16 planes. Each entry point spreads k over a 256-bit vector for the functor and
 * over a Block16 for the 16-element step, then gives both to KernelAvx2::walk32. The two steps
 * must agree exactly, or a result would depend on which of them handled the element. Without
 * VEMAR_KERNELS_AVX2 both functions run the SSE2 loop.
 */
#include "kernels/TileKernelIpol3Wk.h"

#include "kernels/KernelAvx2.h"

namespace Vemar::DataStorage {

#if defined(VEMAR_KERNELS_AVX2)

namespace {

// divide255RoundedLanes and divide255RoundedHighByteLanes on sixteen 16-bit lanes.
VEMAR_AVX2_FUNCTION inline __m256i divide255Rounded(__m256i p)
{
    // p is a product of two bytes, at most 65025, so adding 127 reaches 65152 at most and does not
    // saturate. The multiply and shift then divide by 255, rounding down: p = 12800 gives 12927 /
    // 255 = 50.
    const __m256i t = _mm256_adds_epu16(p, _mm256_set1_epi16(0x007F));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(t, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

VEMAR_AVX2_FUNCTION inline __m256i divide255RoundedHighByte(__m256i p)
{
    // The quotient stays in the high byte, where the odd elements sit, so it needs no shift back.
    // p = 12800 gives y = 12928, plus 50 is 12978 = 0x32B2, masked to 0x3200: again 50.
    const __m256i y = _mm256_add_epi16(p, _mm256_set1_epi16(0x0080));
    return _mm256_and_si256(
        _mm256_add_epi16(y, _mm256_srli_epi16(y, 8)), _mm256_set1_epi16(static_cast<short>(0xFF00)));
}

// blendByProduct on 32 elements: the same steps lane for lane, so the same bytes.
struct BlendByProductBytes
{
    __m256i k;

    VEMAR_AVX2_FUNCTION __m256i operator()(__m256i a, __m256i b, __m256i w) const
    {
        const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
        const __m256i highBytes = _mm256_set1_epi16(static_cast<short>(0xFF00));
        // At least one of the two saturating differences is zero, so their OR is |b - a|, and down
        // == 0 marks the bytes where b >= a.
        const __m256i up = _mm256_subs_epu8(b, a);
        const __m256i down = _mm256_subs_epu8(a, b);
        const __m256i rising = _mm256_cmpeq_epi8(down, _mm256_setzero_si256());
        const __m256i difference = _mm256_or_si256(up, down);
        const __m256i weightEven
            = divide255Rounded(_mm256_mullo_epi16(_mm256_and_si256(k, lowBytes), _mm256_and_si256(w, lowBytes)));
        // Both factors sit in high bytes, so the high half of their 32-bit product is exactly the
        // product of the two bytes.
        const __m256i weightOdd = divide255RoundedHighByte(
            _mm256_mulhi_epu16(_mm256_and_si256(k, highBytes), _mm256_and_si256(w, highBytes)));
        const __m256i even = divide255Rounded(_mm256_mullo_epi16(_mm256_and_si256(difference, lowBytes), weightEven));
        const __m256i odd
            = divide255RoundedHighByte(_mm256_mulhi_epu16(_mm256_and_si256(difference, highBytes), weightOdd));
        const __m256i step = _mm256_or_si256(even, odd);
        // Where rising is 0xFF, the XOR and subtraction negate step, so it is added to a;
        // elsewhere it is subtracted. a = 200, b = 100 and a weight of 128 give step 50 and the
        // result 150.
        return _mm256_sub_epi8(a, _mm256_sub_epi8(_mm256_xor_si256(step, rising), rising));
    }
};

// The weight k * w rounded to 16 bits, then the blend through it, as the SSE2 step does.
struct BlendByProductWords
{
    __m256i k;

    VEMAR_AVX2_FUNCTION __m256i operator()(__m256i a, __m256i b, __m256i w) const
    {
        return KernelAvx2::blendU16(a, b, KernelAvx2::roundedProductU16(k, w));
    }
};

} // namespace

VEMAR_AVX2_FUNCTION void TileKernelIpol3WkU8Avx2(
    const KernelSize* size, u8 k, u8* dst, const u8* a, const u8* b, const u8* w)
{
    const Block16<u8> opacity = broadcastBlock(k);
    KernelAvx2::walk32(
        size, BlendByProductBytes{_mm256_set1_epi8(static_cast<char>(k))},
        [&opacity](u8* d, const u8* x, const u8* y, const u8* weight) {
            storeBlock<false>(d, blendByProduct(loadBlock(x), loadBlock(y), opacity, loadBlock(weight)));
        },
        dst, a, b, w);
}

VEMAR_AVX2_FUNCTION void TileKernelIpol3WkU16Avx2(
    const KernelSize* size, u16 k, u16* dst, const u16* a, const u16* b, const u16* w)
{
    const Block16<u16> opacity = broadcastBlock(k);
    // A 16-bit row step is 16 elements of 32 bytes: one 256-bit vector.
    KernelAvx2::walk32(
        size, BlendByProductWords{_mm256_set1_epi16(static_cast<short>(k))},
        [&opacity](u16* d, const u16* x, const u16* y, const u16* weight) {
            storeBlock<false>(d, blend(loadBlock(x), loadBlock(y), product(opacity, loadBlock(weight))));
        },
        dst, a, b, w);
}

#else

void TileKernelIpol3WkU8Avx2(const KernelSize* size, u8 k, u8* dst, const u8* a, const u8* b, const u8* w)
{
    // This must be run: apply would come back here for rows of 32 or more elements when
    // avx2Available() is true.
    TileKernel_ipol3_wk<u8, u8, u8, u8, u8>::run(size, KernelStep, k, dst, a, b, w);
}

void TileKernelIpol3WkU16Avx2(const KernelSize* size, u16 k, u16* dst, const u16* a, const u16* b, const u16* w)
{
    TileKernel_ipol3_wk<u16, u16, u16, u16, u16>::run(size, KernelStep, k, dst, a, b, w);
}

#endif

} // namespace Vemar::DataStorage

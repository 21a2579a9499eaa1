/*
 * Multiplies three planes element by element into a destination, 32 bytes per AVX2 vector. Each
 * entry point hands a shared walk the vector product for its format; the integer ones add a lambda
 * that forms the product on blocks through product3. Without VEMAR_KERNELS_AVX2 the same three
 * functions run the TileKernel_mul3 members, so callers can link to them in either build.
 */
#include "kernels/TileKernelMul3.h"

#include "kernels/KernelAvx2.h"

namespace Vemar::DataStorage {

#if defined(VEMAR_KERNELS_AVX2)

namespace {

// divide255Lanes on sixteen 16-bit lanes.
VEMAR_AVX2_FUNCTION inline __m256i divide255(__m256i x)
{
    // Multiplying by 32897 and shifting right by 23 in all gives floor(x / 255) for every 16-bit
    // x: 65024 gives 254, 65025 gives 255.
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

// product3U8Lanes on sixteen 16-bit lanes: the same steps lane for lane, so the same bytes.
VEMAR_AVX2_FUNCTION inline __m256i product3U8(__m256i a, __m256i b, __m256i c)
{
    const __m256i ab = _mm256_mullo_epi16(a, b);
    const __m256i u = divide255(ab);
    // v is the remainder of a * b by 255, at most 254, so v * c + 128 stays within 64898 and no
    // lane wraps.
    const __m256i v = _mm256_sub_epi16(ab, _mm256_mullo_epi16(u, _mm256_set1_epi16(0x00FF)));
    const __m256i rest = divide255(_mm256_add_epi16(_mm256_mullo_epi16(v, c), _mm256_set1_epi16(128)));
    // The nested floors amount to (a * b * c + 32258) / 65025, and z peaks at 65151. For 128, 128,
    // 128: u = 64, v = 64, rest = 32, z = 8350, result 32.
    const __m256i z = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(u, c), rest), _mm256_set1_epi16(126));
    return divide255(z);
}

// 32 bytes: the even and the odd bytes in their 16-bit lanes apart, as the SSE2 step does.
VEMAR_AVX2_FUNCTION inline __m256i product3Bytes(__m256i a, __m256i b, __m256i c)
{
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i even = product3U8(_mm256_and_si256(a, low), _mm256_and_si256(b, low), _mm256_and_si256(c, low));
    const __m256i odd = product3U8(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8), _mm256_srli_epi16(c, 8));
    // Each product is at most 255, so the shifted odd bytes and the even ones never overlap.
    return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}

struct Product3Bytes
{
    VEMAR_AVX2_FUNCTION __m256i operator()(__m256i a, __m256i b, __m256i c) const { return product3Bytes(a, b, c); }
};

struct Product3Words
{
    VEMAR_AVX2_FUNCTION __m256i operator()(__m256i a, __m256i b, __m256i c) const
    {
        using KernelAvx2::roundedProductU16;
        // a * b is rounded back to 16 bits before c comes in, so regrouping the factors can change
        // the result.
        return roundedProductU16(roundedProductU16(a, b), c);
    }
};

struct Product3Floats
{
    VEMAR_AVX2_FUNCTION __m256 operator()(__m256 a, __m256 b, __m256 c) const
    {
        return _mm256_mul_ps(_mm256_mul_ps(a, b), c);
    }
};

} // namespace

VEMAR_AVX2_FUNCTION void TileKernelMul3U8Avx2(const KernelSize* size, u8* dst, const u8* a, const u8* b, const u8* c)
{
    KernelAvx2::walk32(
        size, Product3Bytes(),
        [](u8* d, const u8* x, const u8* y, const u8* z) {
            storeBlock<false>(d, convertBlock<u8>(product3(loadBlock(x), loadBlock(y), loadBlock(z))));
        },
        dst, a, b, c);
}

VEMAR_AVX2_FUNCTION void TileKernelMul3U16Avx2(
    const KernelSize* size, u16* dst, const u16* a, const u16* b, const u16* c)
{
    // A 16-bit row step is 16 elements of 32 bytes: one 256-bit vector.
    KernelAvx2::walk32(
        size, Product3Words(),
        [](u16* d, const u16* x, const u16* y, const u16* z) {
            storeBlock<false>(d, product3(loadBlock(x), loadBlock(y), loadBlock(z)));
        },
        dst, a, b, c);
}

VEMAR_AVX2_FUNCTION void TileKernelMul3F32Avx2(
    const KernelSize* size, f32* dst, const f32* a, const f32* b, const f32* c)
{
    KernelAvx2::walkFloats(size, Product3Floats(), dst, a, b, c);
}

#else

void TileKernelMul3U8Avx2(const KernelSize* size, u8* dst, const u8* a, const u8* b, const u8* c)
{
    TileKernel_mul3<u8, u8, u8, u8>::run(size, KernelStep, dst, a, b, c);
}

void TileKernelMul3U16Avx2(const KernelSize* size, u16* dst, const u16* a, const u16* b, const u16* c)
{
    TileKernel_mul3<u16, u16, u16, u16>::run(size, KernelStep, dst, a, b, c);
}

void TileKernelMul3F32Avx2(const KernelSize* size, f32* dst, const f32* a, const f32* b, const f32* c)
{
    TileKernel_mul3<f32, f32, f32, f32>::run(size, KernelStep, dst, a, b, c);
}

#endif

} // namespace Vemar::DataStorage

/*
 * Runs the mask blend a * (1 - w) + b * w in 256-bit vectors for all-u16 and all-f32 planes. Each
 * entry point passes a stateless functor and the rectangle to a KernelAvx2 walker. Without
 * VEMAR_KERNELS_AVX2 the same two functions run the SSE2 loop instead, so callers link either way.
 */
#include "kernels/TileKernelIpol3.h"

#include "kernels/KernelAvx2.h"

namespace Vemar::DataStorage {

#if defined(VEMAR_KERNELS_AVX2)

namespace {

struct BlendWords
{
    VEMAR_AVX2_FUNCTION __m256i operator()(__m256i a, __m256i b, __m256i w) const
    {
        return KernelAvx2::blendU16(a, b, w);
    }
};

// The float blend: (1 - w) * a + w * b, the complement, both products, then their sum.
struct BlendFloats
{
    VEMAR_AVX2_FUNCTION __m256 operator()(__m256 a, __m256 b, __m256 w) const
    {
        // With w = 0.25, a = 8 and b = 4 this is 0.75 * 8 + 0.25 * 4 = 7.
        const __m256 s = _mm256_sub_ps(_mm256_set1_ps(1.0f), w);
        return _mm256_add_ps(_mm256_mul_ps(s, a), _mm256_mul_ps(w, b));
    }
};

} // namespace

VEMAR_AVX2_FUNCTION void TileKernelIpol3U16Avx2(
    const KernelSize* size, u16* dst, const u16* a, const u16* b, const u16* w)
{
    KernelAvx2::walk32(
        size, BlendWords(),
        [](u16* d, const u16* x, const u16* y, const u16* weight) {
            storeBlock<false>(d, blend(loadBlock(x), loadBlock(y), loadBlock(weight)));
        },
        dst, a, b, w);
}

VEMAR_AVX2_FUNCTION void TileKernelIpol3F32Avx2(
    const KernelSize* size, f32* dst, const f32* a, const f32* b, const f32* w)
{
    KernelAvx2::walkFloats(size, BlendFloats(), dst, a, b, w);
}

#else

void TileKernelIpol3U16Avx2(const KernelSize* size, u16* dst, const u16* a, const u16* b, const u16* w)
{
    // This calls run, not apply: apply hands all-u16 planes back to this function when
    // avx2Available() is true, which would recurse without end.
    TileKernel_ipol3<u16, u16, u16, u16>::run(size, KernelStep, dst, a, b, w);
}

void TileKernelIpol3F32Avx2(const KernelSize* size, f32* dst, const f32* a, const f32* b, const f32* w)
{
    TileKernel_ipol3<f32, f32, f32, f32>::run(size, KernelStep, dst, a, b, w);
}

#endif

} // namespace Vemar::DataStorage

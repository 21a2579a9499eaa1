/*
 * Scales a float weight plane by a constant opacity and blends a toward b through the result, with
 * k broadcast once per call. The functor clamps nothing, so an effective weight outside 0..1
 * extrapolates past a or b.
 */
#include "kernels/TileKernelIpol3Wk.h"

#include "kernels/KernelAvx2.h"

namespace Vemar::DataStorage {

#if defined(VEMAR_KERNELS_AVX2)

namespace {

// The weight k * w, then (1 - kw) * a + kw * b: the SSE2 step's operations in its order.
struct BlendByProductFloats
{
    __m256 k;

    VEMAR_AVX2_FUNCTION __m256 operator()(__m256 a, __m256 b, __m256 w) const
    {
        const __m256 weight = _mm256_mul_ps(k, w);
        const __m256 s = _mm256_sub_ps(_mm256_set1_ps(1.0f), weight);
        return _mm256_add_ps(_mm256_mul_ps(s, a), _mm256_mul_ps(weight, b));
    }
};

} // namespace

VEMAR_AVX2_FUNCTION void TileKernelIpol3WkF32Avx2(
    const KernelSize* size, f32 k, f32* dst, const f32* a, const f32* b, const f32* w)
{
    KernelAvx2::walkFloats(size, BlendByProductFloats{_mm256_set1_ps(k)}, dst, a, b, w);
}

#else

void TileKernelIpol3WkF32Avx2(const KernelSize* size, f32 k, f32* dst, const f32* a, const f32* b, const f32* w)
{
    // Going through apply instead would return here whenever avx2Available() is true.
    TileKernel_ipol3_wk<f32, f32, f32, f32, f32>::run(size, KernelStep, k, dst, a, b, w);
}

#endif

} // namespace Vemar::DataStorage

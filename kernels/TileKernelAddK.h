#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/TileKernelElementwise.h"
#include "kernels/TileKernelGate.h"

#include <emmintrin.h>

#include <cstdint>

// TileKernel_add_k<K,D,A,B>: dst = min(a + k * b, max), b scaled by one constant k and added to
// a, clamped only at the top. Computed in the wider of A and B (neither K nor D counts); k is
// brought into that format once per call, narrowed too (a u16 k over u8 sources acts as
// (k + 127) / 257, a float k over integer sources as its rounded, clamped scale). Integer sums
// add the rounded product with saturation; float forms t = k * b, then t + a, then the minimum
// with 1.0, which a NaN sum also gives.
//
// Members: 81, K slowest.

namespace Vemar::DataStorage {

struct TileKernelOp_add_k
{
    template <typename K, typename... Src> using Compute = WidestFormat<Src...>;

    static u8 element(u8 k, u8 a, u8 b)
    {
        const uint32_t s = a + uint32_t(product(k, b));
        return static_cast<u8>(s > 255 ? 255 : s);
    }
    static u16 element(u16 k, u16 a, u16 b)
    {
        const uint32_t s = a + uint32_t(product(k, b));
        return static_cast<u16>(s > 65535 ? 65535 : s);
    }
    static f32 element(f32 k, f32 a, f32 b)
    {
        const f32 t = k * b;
        const f32 s = t + a;
        return s < 1.0f ? s : 1.0f;
    }

    static Block16<u8> block(const Block16<u8>& k, const Block16<u8>& a, const Block16<u8>& b)
    {
        return {_mm_adds_epu8(a.v, convertBlock<u8>(product(k, b)).v)};
    }
    static Block16<u16> block(const Block16<u16>& k, const Block16<u16>& a, const Block16<u16>& b)
    {
        return mapRegisters([](__m128i x, __m128i t) { return _mm_adds_epu16(x, t); }, a, product(k, b));
    }
    static Block16<f32> block(const Block16<f32>& k, const Block16<f32>& a, const Block16<f32>& b)
    {
        const __m128 one = simdFloat(SimdConstants.SimdConst_f32_1);
        return mapRegisters(
            [one](__m128 kk, __m128 x, __m128 y) { return _mm_min_ps(_mm_add_ps(_mm_mul_ps(kk, y), x), one); }, k, a,
            b);
    }
};

template <typename K, typename D, typename A, typename B>
struct TileKernel_add_k : TileKernelElementwiseK<TileKernelOp_add_k, K, D, A, B>
{
};

namespace Scalar {

template <typename K, typename D, typename A, typename B>
struct TileKernel_add_k : TileKernelElementwiseK<TileKernelOp_add_k, K, D, A, B>
{
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename K, typename D, typename A, typename B>
using TileKernelGate_add_k = TileKernelGate<TileKernel_add_k<K, D, A, B>, Scalar::TileKernel_add_k<K, D, A, B>>;

} // namespace Vemar::DataStorage

#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/TileKernelElementwise.h"
#include "kernels/TileKernelGate.h"

#include <emmintrin.h>

#include <cstdint>

// TileKernel_union_k<K,D,A,B>: dst = a + k * b - a * k * b, the union of a with b scaled by one
// constant k, computed in float for every member: k, a and b are each converted to float, then
// t = k * b, s = t + a, p = t * a and s - p, each rounded to single precision in that order
// (other arrangements of the formula round differently). Nothing is clamped before the
// conversion into D, and the 8-bit results are deliberately those of this float evaluation, not
// always the integer nearest to the exact value.
//
// Members: 81, K slowest.

namespace Vemar::DataStorage {

struct TileKernelOp_union_k
{
    template <typename K, typename... Src> using Compute = f32;

    static f32 element(f32 k, f32 a, f32 b)
    {
        const f32 t = k * b;
        const f32 s = t + a;
        const f32 p = t * a;
        return s - p;
    }

    static Block16<f32> block(const Block16<f32>& k, const Block16<f32>& a, const Block16<f32>& b)
    {
        return mapRegisters(
            [](__m128 kk, __m128 x, __m128 y) {
                const __m128 t = _mm_mul_ps(kk, y);
                return _mm_sub_ps(_mm_add_ps(t, x), _mm_mul_ps(t, x));
            },
            k, a, b);
    }
};

template <typename K, typename D, typename A, typename B>
struct TileKernel_union_k : TileKernelElementwiseK<TileKernelOp_union_k, K, D, A, B>
{
};

namespace Scalar {

template <typename K, typename D, typename A, typename B>
struct TileKernel_union_k : TileKernelElementwiseK<TileKernelOp_union_k, K, D, A, B>
{
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename K, typename D, typename A, typename B>
using TileKernelGate_union_k = TileKernelGate<TileKernel_union_k<K, D, A, B>, Scalar::TileKernel_union_k<K, D, A, B>>;

} // namespace Vemar::DataStorage

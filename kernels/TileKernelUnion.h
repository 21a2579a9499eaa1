#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/TileKernelElementwise.h"
#include "kernels/TileKernelGate.h"

#include <emmintrin.h>

#include <cstdint>

// TileKernel_union<D,A,B>: dst = a + b - a * b, the alpha union, computed in float for every
// member: s = a + b, p = a * b, then s - p, each rounded to single precision in that order.
// Nothing is clamped before the conversion into D.
//
// Members: 27, D slowest.

namespace Vemar::DataStorage {

struct TileKernelOp_union
{
    template <typename... Src> using Compute = f32;

    static f32 element(f32 a, f32 b)
    {
        const f32 s = a + b;
        const f32 p = a * b;
        return s - p;
    }

    static Block16<f32> block(const Block16<f32>& a, const Block16<f32>& b)
    {
        return mapRegisters([](__m128 x, __m128 y) { return _mm_sub_ps(_mm_add_ps(x, y), _mm_mul_ps(x, y)); }, a, b);
    }
};

template <typename D, typename A, typename B>
struct TileKernel_union : TileKernelElementwise<TileKernelOp_union, D, A, B>
{
};

namespace Scalar {

template <typename D, typename A, typename B>
struct TileKernel_union : TileKernelElementwise<TileKernelOp_union, D, A, B>
{
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A, typename B>
using TileKernelGate_union = TileKernelGate<TileKernel_union<D, A, B>, Scalar::TileKernel_union<D, A, B>>;

} // namespace Vemar::DataStorage

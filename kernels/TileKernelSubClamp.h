#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/TileKernelElementwise.h"
#include "kernels/TileKernelGate.h"

#include <emmintrin.h>

#include <cstdint>

// TileKernel_sub_clamp<D,A,B>: dst = max(a - b, 0), computed in the wider of A and B (D does
// not count), clamped there before the conversion into D. Integer differences saturate at 0; a
// float difference d gives d where d > 0 and +0.0 otherwise, so NaN and -0.0 give +0.0. There is
// no clamp at the top.
//
// Members: 27, D slowest.

namespace Vemar::DataStorage {

struct TileKernelOp_sub_clamp
{
    template <typename... Src> using Compute = WidestFormat<Src...>;

    static u8 element(u8 a, u8 b) { return static_cast<u8>(a > b ? a - b : 0); }
    static u16 element(u16 a, u16 b) { return static_cast<u16>(a > b ? a - b : 0); }
    static f32 element(f32 a, f32 b)
    {
        const f32 d = a - b;
        return d > 0.0f ? d : 0.0f;
    }

    static Block16<u8> block(const Block16<u8>& a, const Block16<u8>& b)
    {
        return mapRegisters([](__m128i x, __m128i y) { return _mm_subs_epu8(x, y); }, a, b);
    }
    static Block16<u16> block(const Block16<u16>& a, const Block16<u16>& b)
    {
        return mapRegisters([](__m128i x, __m128i y) { return _mm_subs_epu16(x, y); }, a, b);
    }
    // maxps(d, 0) is d where d > 0 and its second operand, +0.0, otherwise.
    static Block16<f32> block(const Block16<f32>& a, const Block16<f32>& b)
    {
        const __m128 zero = simdFloat(SimdConstants.SimdConst_zero_a);
        return mapRegisters([zero](__m128 x, __m128 y) { return _mm_max_ps(_mm_sub_ps(x, y), zero); }, a, b);
    }
};

template <typename D, typename A, typename B>
struct TileKernel_sub_clamp : TileKernelElementwise<TileKernelOp_sub_clamp, D, A, B>
{
};

namespace Scalar {

template <typename D, typename A, typename B>
struct TileKernel_sub_clamp : TileKernelElementwise<TileKernelOp_sub_clamp, D, A, B>
{
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A, typename B>
using TileKernelGate_sub_clamp = TileKernelGate<TileKernel_sub_clamp<D, A, B>, Scalar::TileKernel_sub_clamp<D, A, B>>;

} // namespace Vemar::DataStorage

#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/TileKernelElementwise.h"
#include "kernels/TileKernelGate.h"

#include <emmintrin.h>

#include <cstdint>

// TileKernel_add_sat<D,A,B>: dst = min(a + b, max), computed in the wider of A and B (D does
// not count). Integer sums saturate; the float sum s gives s when s < 1.0 and 1.0 otherwise, so a
// NaN sum gives 1.0 and a negative sum stays negative.
//
// Members: 27, D slowest.

namespace Vemar::DataStorage {

struct TileKernelOp_add_sat
{
    template <typename... Src> using Compute = WidestFormat<Src...>;

    static u8 element(u8 a, u8 b) { return static_cast<u8>(a + b > 255 ? 255 : a + b); }
    static u16 element(u16 a, u16 b) { return static_cast<u16>(a + b > 65535 ? 65535 : a + b); }
    static f32 element(f32 a, f32 b)
    {
        const f32 s = a + b;
        return s < 1.0f ? s : 1.0f;
    }

    static Block16<u8> block(const Block16<u8>& a, const Block16<u8>& b)
    {
        return mapRegisters([](__m128i x, __m128i y) { return _mm_adds_epu8(x, y); }, a, b);
    }
    static Block16<u16> block(const Block16<u16>& a, const Block16<u16>& b)
    {
        return mapRegisters([](__m128i x, __m128i y) { return _mm_adds_epu16(x, y); }, a, b);
    }
    // minps gives its second operand unless the first is less, NaN included.
    static Block16<f32> block(const Block16<f32>& a, const Block16<f32>& b)
    {
        const __m128 one = simdFloat(SimdConstants.SimdConst_f32_1);
        return mapRegisters([one](__m128 x, __m128 y) { return _mm_min_ps(_mm_add_ps(x, y), one); }, a, b);
    }
};

template <typename D, typename A, typename B>
struct TileKernel_add_sat : TileKernelElementwise<TileKernelOp_add_sat, D, A, B>
{
};

namespace Scalar {

template <typename D, typename A, typename B>
struct TileKernel_add_sat : TileKernelElementwise<TileKernelOp_add_sat, D, A, B>
{
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A, typename B>
using TileKernelGate_add_sat = TileKernelGate<TileKernel_add_sat<D, A, B>, Scalar::TileKernel_add_sat<D, A, B>>;

} // namespace Vemar::DataStorage

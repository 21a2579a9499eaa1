#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/TileKernelElementwise.h"
#include "kernels/TileKernelGate.h"

#include <emmintrin.h>

#include <cstdint>

// TileKernel_add<D,A,B>: dst = a + b, computed in the wider of A and B (D does not count). The
// integer sums wrap (u8 200 + 100 gives 44), the float sum is not clamped; so
// TileKernel_add<u16,u8,u8> widens the wrapped 8-bit sum, and a float sum above 1.0 reaches an
// integer destination through the clamping conversion.
//
// Members: 27, D slowest.

namespace Vemar::DataStorage {

struct TileKernelOp_add
{
    template <typename... Src> using Compute = WidestFormat<Src...>;

    static u8 element(u8 a, u8 b) { return static_cast<u8>(a + b); }
    static u16 element(u16 a, u16 b) { return static_cast<u16>(a + b); }
    static f32 element(f32 a, f32 b) { return a + b; }

    static Block16<u8> block(const Block16<u8>& a, const Block16<u8>& b)
    {
        return mapRegisters([](__m128i x, __m128i y) { return _mm_add_epi8(x, y); }, a, b);
    }
    static Block16<u16> block(const Block16<u16>& a, const Block16<u16>& b)
    {
        return mapRegisters([](__m128i x, __m128i y) { return _mm_add_epi16(x, y); }, a, b);
    }
    static Block16<f32> block(const Block16<f32>& a, const Block16<f32>& b)
    {
        return mapRegisters([](__m128 x, __m128 y) { return _mm_add_ps(x, y); }, a, b);
    }
};

template <typename D, typename A, typename B> struct TileKernel_add : TileKernelElementwise<TileKernelOp_add, D, A, B>
{
};

namespace Scalar {

template <typename D, typename A, typename B> struct TileKernel_add : TileKernelElementwise<TileKernelOp_add, D, A, B>
{
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A, typename B>
using TileKernelGate_add = TileKernelGate<TileKernel_add<D, A, B>, Scalar::TileKernel_add<D, A, B>>;

} // namespace Vemar::DataStorage

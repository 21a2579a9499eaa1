#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/TileKernelElementwise.h"
#include "kernels/TileKernelGate.h"

#include <emmintrin.h>

#include <cstdint>

// TileKernel_sub<D,A,B>: dst = a - b, computed in the wider of A and B (D does not count). The
// integer differences wrap (u8 10 - 20 gives 246, also into wider destinations); the float
// difference may be negative and reaches an integer destination through the clamping
// conversion.
//
// Members: 27, D slowest.

namespace Vemar::DataStorage {

struct TileKernelOp_sub
{
    template <typename... Src> using Compute = WidestFormat<Src...>;

    static u8 element(u8 a, u8 b) { return static_cast<u8>(a - b); }
    static u16 element(u16 a, u16 b) { return static_cast<u16>(a - b); }
    static f32 element(f32 a, f32 b) { return a - b; }

    static Block16<u8> block(const Block16<u8>& a, const Block16<u8>& b)
    {
        return mapRegisters([](__m128i x, __m128i y) { return _mm_sub_epi8(x, y); }, a, b);
    }
    static Block16<u16> block(const Block16<u16>& a, const Block16<u16>& b)
    {
        return mapRegisters([](__m128i x, __m128i y) { return _mm_sub_epi16(x, y); }, a, b);
    }
    static Block16<f32> block(const Block16<f32>& a, const Block16<f32>& b)
    {
        return mapRegisters([](__m128 x, __m128 y) { return _mm_sub_ps(x, y); }, a, b);
    }
};

template <typename D, typename A, typename B> struct TileKernel_sub : TileKernelElementwise<TileKernelOp_sub, D, A, B>
{
};

namespace Scalar {

template <typename D, typename A, typename B> struct TileKernel_sub : TileKernelElementwise<TileKernelOp_sub, D, A, B>
{
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A, typename B>
using TileKernelGate_sub = TileKernelGate<TileKernel_sub<D, A, B>, Scalar::TileKernel_sub<D, A, B>>;

} // namespace Vemar::DataStorage

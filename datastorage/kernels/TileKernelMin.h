#pragma once

#include "datastorage/kernels/KernelArithmetic.h"
#include "datastorage/kernels/KernelCall.h"
#include "datastorage/kernels/TileKernelElementwise.h"
#include "datastorage/kernels/TileKernelGate.h"

#include <emmintrin.h>

#include <cstdint>

// TileKernel_min<D,A,B>: dst = the smaller of a and b, compared in the wider of A and B (D does
// not count). The result is one of the two values bit for bit; when they are equal or cannot be
// ordered it is a: b wins only where b < a, so a NaN in either gives a, and +0 against -0 gives
// a.
//
// Members: 27, D slowest.

namespace Vemar::DataStorage {

struct TileKernelOp_min
{
    template <typename... Src> using Compute = WidestFormat<Src...>;

    static u8 element(u8 a, u8 b) { return b < a ? b : a; }
    static u16 element(u16 a, u16 b) { return b < a ? b : a; }
    static f32 element(f32 a, f32 b) { return b < a ? b : a; }

    static Block16<u8> block(const Block16<u8>& a, const Block16<u8>& b)
    {
        return mapRegisters([](__m128i x, __m128i y) { return _mm_min_epu8(x, y); }, a, b);
    }
    // SSE2 compares 16-bit lanes only as signed: flipping the top bit maps the unsigned order onto
    // the signed one and back.
    static Block16<u16> block(const Block16<u16>& a, const Block16<u16>& b)
    {
        const __m128i flip = simdInt(SimdConstants.SimdConst_u16_8000);
        return mapRegisters(
            [flip](__m128i x, __m128i y) {
                return _mm_xor_si128(_mm_min_epi16(_mm_xor_si128(x, flip), _mm_xor_si128(y, flip)), flip);
            },
            a, b);
    }
    // minps(b, a) is b where b < a and a otherwise, unordered included.
    static Block16<f32> block(const Block16<f32>& a, const Block16<f32>& b)
    {
        return mapRegisters([](__m128 x, __m128 y) { return _mm_min_ps(y, x); }, a, b);
    }
};

template <typename D, typename A, typename B> struct TileKernel_min : TileKernelElementwise<TileKernelOp_min, D, A, B>
{
};

namespace Scalar {

template <typename D, typename A, typename B> struct TileKernel_min : TileKernelElementwise<TileKernelOp_min, D, A, B>
{
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A, typename B>
using TileKernelGate_min = TileKernelGate<TileKernel_min<D, A, B>, Scalar::TileKernel_min<D, A, B>>;

} // namespace Vemar::DataStorage

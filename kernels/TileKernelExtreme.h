#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"

#include <emmintrin.h>

// The operation of TileKernel_max (Larger) and TileKernel_min: the larger or the smaller of a and
// b, compared in the wider of A and B (D does not count). The result is one of the two values bit
// for bit; when they are equal or cannot be ordered it is a: b wins only where it is strictly
// larger (smaller), so a NaN in either gives a, and +0 against -0 gives a.

namespace Vemar::DataStorage {

template <bool Larger> struct TileKernelOp_extreme
{
    template <typename... Src> using Compute = WidestFormat<Src...>;

    template <typename T> static T element(T a, T b)
    {
        const bool takeB = Larger ? a < b : b < a;
        return takeB ? b : a;
    }
    static u8 element(u8 a, u8 b) { return element<u8>(a, b); }
    static u16 element(u16 a, u16 b) { return element<u16>(a, b); }
    static f32 element(f32 a, f32 b) { return element<f32>(a, b); }

    static Block16<u8> block(const Block16<u8>& a, const Block16<u8>& b)
    {
        return mapRegisters([](__m128i x, __m128i y) { return Larger ? _mm_max_epu8(x, y) : _mm_min_epu8(x, y); },
            a, b);
    }
    // SSE2 compares 16-bit lanes only as signed: flipping the top bit maps the unsigned order onto
    // the signed one and back.
    static Block16<u16> block(const Block16<u16>& a, const Block16<u16>& b)
    {
        const __m128i flip = simdInt(SimdConstants.SimdConst_u16_8000);
        return mapRegisters(
            [flip](__m128i x, __m128i y) {
                const __m128i sx = _mm_xor_si128(x, flip);
                const __m128i sy = _mm_xor_si128(y, flip);
                return _mm_xor_si128(Larger ? _mm_max_epi16(sx, sy) : _mm_min_epi16(sx, sy), flip);
            },
            a, b);
    }
    // maxps(b, a) (minps(b, a)) is b where b > a (b < a) and a otherwise, unordered included.
    static Block16<f32> block(const Block16<f32>& a, const Block16<f32>& b)
    {
        return mapRegisters([](__m128 x, __m128 y) { return Larger ? _mm_max_ps(y, x) : _mm_min_ps(y, x); }, a, b);
    }
};

} // namespace Vemar::DataStorage

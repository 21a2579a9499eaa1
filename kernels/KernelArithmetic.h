#pragma once

#include "kernels/KernelCall.h"
#include "kernels/SimdConstants.h"

#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

// The arithmetic the complement, erase and interpolation families share, in the format a kernel
// computes in: complement (max - x), product (x * y / max, rounded to nearest in the integer
// formats) and blend (a * (max - w) + b * w over max, with one rounding of the whole sum). Each
// comes twice under one name: on one element (the scalar path) and on a Block16 (the SSE2 path,
// where 8-bit products and blends stay in their 16-bit lanes until converted); the two agree bit
// for bit.
//
// Float steps are single-precision, one rounding each, in the written order; the build forbids
// contracting them into fused multiply-adds.

namespace Vemar::DataStorage {

// ---- one element ------------------------------------------------------------------------------

inline u8 complement(u8 x)
{
    return static_cast<u8>(255u - x);
}
inline u16 complement(u16 x)
{
    return static_cast<u16>(65535u - x);
}
inline f32 complement(f32 x)
{
    return 1.0f - x;
}

inline u8 product(u8 x, u8 y)
{
    return static_cast<u8>(divide255Rounded(uint32_t(x) * y));
}
inline u16 product(u16 x, u16 y)
{
    return static_cast<u16>(divide65535Rounded(uint32_t(x) * y));
}
inline f32 product(f32 x, f32 y)
{
    return x * y;
}

inline u8 blend(u8 a, u8 b, u8 w)
{
    return static_cast<u8>(divide255Rounded((255u - w) * a + uint32_t(w) * b));
}
inline u16 blend(u16 a, u16 b, u16 w)
{
    return static_cast<u16>(divide65535Rounded((65535u - w) * uint32_t(a) + uint32_t(w) * b));
}
inline f32 blend(f32 a, f32 b, f32 w)
{
    const f32 s = 1.0f - w;
    const f32 p = s * a;
    const f32 q = w * b;
    return p + q;
}

// ---- sixteen elements -------------------------------------------------------------------------

namespace KernelArithmeticDetail {

// 8-bit work happens in 16-bit lanes, the even and the odd bytes apart.
inline __m128i evenBytes(__m128i v)
{
    return _mm_and_si128(v, simdInt(SimdConstants.SimdConst_u16_00ff_a));
}
inline __m128i oddBytes(__m128i v)
{
    return _mm_srli_epi16(v, 8);
}
inline __m128i joinBytes(__m128i even, __m128i odd)
{
    return _mm_or_si128(even, _mm_slli_epi16(odd, 8));
}

// a * (255 - w) + b * w, rounded once; the sum never exceeds 65025, so the saturating adds
// never act.
inline __m128i blendU8Lanes(__m128i a, __m128i b, __m128i w)
{
    const __m128i inverse = _mm_subs_epu8(simdInt(SimdConstants.SimdConst_u16_00ff_b), w);
    return divide255RoundedLanes(_mm_adds_epu16(_mm_mullo_epi16(a, inverse), _mm_mullo_epi16(b, w)));
}

inline __m128i complementU16Lanes(__m128i x)
{
    return _mm_sub_epi16(simdInt(SimdConstants.SimdConst_ones_b), x);
}

// (x * y + 32767) div 65535 of eight u16 lane pairs, the rounded 16-bit product, without leaving
// 16-bit lanes: no widening to 32 bits, no packing back. With the exact product split into its
// halves H and L by the two 16-bit multiplies, x * y + 32767 = hi * 65536 + lo, and its quotient
// by 65535 is hi plus the carry out of lo + hi + 1 (exact for every product of two u16 values).
inline __m128i roundedProductU16Lanes(__m128i x, __m128i y)
{
    const __m128i half = simdInt(SimdConstants.SimdConst_u16_8000);
    const __m128i zero = simdInt(SimdConstants.SimdConst_zero_b);
    const __m128i low = _mm_mullo_epi16(x, y);
    const __m128i high = _mm_mulhi_epu16(x, y);
    // L + 32767 carries into the high half exactly when L > 32768.
    const __m128i carried = _mm_cmpgt_epi16(_mm_xor_si128(low, half), zero);
    const __m128i hi = _mm_sub_epi16(high, carried);
    // lo + hi + 1 carries when hi >= 65535 - lo, and 65535 - lo = 32768 - L in 16 bits.
    const __m128i room = _mm_sub_epi16(half, low);
    const __m128i roundsUp = _mm_cmpeq_epi16(_mm_subs_epu16(room, hi), zero);
    return _mm_sub_epi16(hi, roundsUp);
}

// (a * (65535 - w) + b * w + 32767) div 65535, one rounding of the whole sum. Since the sum is
// 65535 * a + (b - a) * w, the quotient is a + (|b - a| * w + 32767) div 65535 where b >= a and
// a - (|b - a| * w + 32767) div 65535 where b < a: one rounded product instead of two products
// and a 32-bit division, with the same result for every a, b and w.
inline __m128i blendU16Lanes(__m128i a, __m128i b, __m128i w)
{
    const __m128i up = _mm_subs_epu16(b, a);
    const __m128i down = _mm_subs_epu16(a, b);
    const __m128i rising = _mm_cmpeq_epi16(down, simdInt(SimdConstants.SimdConst_zero_b)); // all ones: b >= a
    const __m128i step = roundedProductU16Lanes(_mm_or_si128(up, down), w);
    // a + step where b >= a, a - step elsewhere: (step ^ rising) - rising negates step there.
    return _mm_sub_epi16(a, _mm_sub_epi16(_mm_xor_si128(step, rising), rising));
}

} // namespace KernelArithmeticDetail

inline Block16<u8> complement(const Block16<u8>& x)
{
    return {_mm_sub_epi8(simdInt(SimdConstants.SimdConst_ones_c), x.v)};
}

inline Block16<u16> complement(const Block16<u16>& x)
{
    using namespace KernelArithmeticDetail;
    return {{complementU16Lanes(x.v[0]), complementU16Lanes(x.v[1])}};
}

inline Block16<f32> complement(const Block16<f32>& x)
{
    const __m128 one = simdFloat(SimdConstants.SimdConst_f32_1);
    return {{_mm_sub_ps(one, x.v[0]), _mm_sub_ps(one, x.v[1]), _mm_sub_ps(one, x.v[2]), _mm_sub_ps(one, x.v[3])}};
}

// Sixteen 8-bit results as the 16-bit lanes they were computed in leave them: the even elements
// in one register and the odd ones in the other, each value in the low byte of its lane. An 8-bit
// destination joins them into bytes; a wider one takes them from here, which spares joining the
// bytes only to take them apart again.
struct U8Lanes
{
    __m128i even;
    __m128i odd;
};

inline U8Lanes product(const Block16<u8>& x, const Block16<u8>& y)
{
    using namespace KernelArithmeticDetail;
    return {divide255RoundedLanes(_mm_mullo_epi16(evenBytes(x.v), evenBytes(y.v))),
        divide255RoundedLanes(_mm_mullo_epi16(oddBytes(x.v), oddBytes(y.v)))};
}

inline Block16<u16> product(const Block16<u16>& x, const Block16<u16>& y)
{
    using namespace KernelArithmeticDetail;
    return {{roundedProductU16Lanes(x.v[0], y.v[0]), roundedProductU16Lanes(x.v[1], y.v[1])}};
}

inline Block16<f32> product(const Block16<f32>& x, const Block16<f32>& y)
{
    return {{_mm_mul_ps(x.v[0], y.v[0]), _mm_mul_ps(x.v[1], y.v[1]), _mm_mul_ps(x.v[2], y.v[2]),
        _mm_mul_ps(x.v[3], y.v[3])}};
}

inline U8Lanes blend(const Block16<u8>& a, const Block16<u8>& b, const Block16<u8>& w)
{
    using namespace KernelArithmeticDetail;
    return {blendU8Lanes(evenBytes(a.v), evenBytes(b.v), evenBytes(w.v)),
        blendU8Lanes(oddBytes(a.v), oddBytes(b.v), oddBytes(w.v))};
}

// The blend by a weight that is itself a rounded product, k * w / 255 (an opacity times a weight
// plane), with the same roundings as blend(a, b, product(k, w)) element by element. Since
// a * (255 - v) + b * v = 255 * a + (b - a) * v, the rounded quotient is
// a + (|b - a| * v + 127) div 255 where b >= a and a - (|b - a| * v + 127) div 255 where b < a:
// one multiply per lane instead of two, the sign applied to whole bytes. The odd bytes never
// leave the high byte of their lanes: the high half of (x << 8) * (y << 8) is x * y.
inline Block16<u8> blendByProduct(const Block16<u8>& a, const Block16<u8>& b, const Block16<u8>& k,
    const Block16<u8>& w)
{
    using namespace KernelArithmeticDetail;
    const __m128i highBytes = _mm_set1_epi16(static_cast<short>(0xFF00));
    const __m128i up = _mm_subs_epu8(b.v, a.v);
    const __m128i down = _mm_subs_epu8(a.v, b.v);
    const __m128i rising = _mm_cmpeq_epi8(down, simdInt(SimdConstants.SimdConst_zero_b)); // all ones: b >= a
    const __m128i difference = _mm_or_si128(up, down);
    const __m128i weightEven = divide255RoundedLanes(_mm_mullo_epi16(evenBytes(k.v), evenBytes(w.v)));
    const __m128i weightOdd = divide255RoundedHighByteLanes(
        _mm_mulhi_epu16(_mm_and_si128(k.v, highBytes), _mm_and_si128(w.v, highBytes)));
    const __m128i even = divide255RoundedLanes(_mm_mullo_epi16(evenBytes(difference), weightEven));
    const __m128i odd
        = divide255RoundedHighByteLanes(_mm_mulhi_epu16(_mm_and_si128(difference, highBytes), weightOdd));
    const __m128i step = _mm_or_si128(even, odd);
    // a + step where b >= a, a - step elsewhere: (step ^ rising) - rising negates step there.
    return {_mm_sub_epi8(a.v, _mm_sub_epi8(_mm_xor_si128(step, rising), rising))};
}

inline Block16<u16> blend(const Block16<u16>& a, const Block16<u16>& b, const Block16<u16>& w)
{
    using namespace KernelArithmeticDetail;
    return {{blendU16Lanes(a.v[0], b.v[0], w.v[0]), blendU16Lanes(a.v[1], b.v[1], w.v[1])}};
}

// (1 - w) * a + w * b: the complement, both products, then their sum.
inline Block16<f32> blend(const Block16<f32>& a, const Block16<f32>& b, const Block16<f32>& w)
{
    const __m128 one = simdFloat(SimdConstants.SimdConst_f32_1);
    Block16<f32> r;
    for (int i = 0; i < 4; ++i) {
        const __m128 s = _mm_sub_ps(one, w.v[i]);
        r.v[i] = _mm_add_ps(_mm_mul_ps(s, a.v[i]), _mm_mul_ps(w.v[i], b.v[i]));
    }
    return r;
}

// 8-bit results still in their lanes to format D; lane for lane what convertBlock<D> gives for
// the joined bytes.
template <typename D> inline Block16<D> convertBlock(const U8Lanes& r)
{
    using namespace KernelArithmeticDetail;
    if constexpr (std::is_same_v<D, u8>) {
        return {joinBytes(r.even, r.odd)};
    } else {
        // Interleaving the even and odd lanes gives elements 0..7 and 8..15 as 16-bit values.
        const __m128i first = _mm_unpacklo_epi16(r.even, r.odd);
        const __m128i second = _mm_unpackhi_epi16(r.even, r.odd);
        if constexpr (std::is_same_v<D, u16>) {
            const __m128i k257 = simdInt(SimdConstants.SimdConst_u16_0101);
            return {{_mm_mullo_epi16(first, k257), _mm_mullo_epi16(second, k257)}};
        } else {
            static_assert(std::is_same_v<D, f32>, "formats are u8, u16 and f32");
            const __m128i zero = simdInt(SimdConstants.SimdConst_zero_b);
            const __m128 scale = simdFloat(SimdConstants.SimdConst_f32_inv255);
            return {{_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(first, zero)), scale),
                _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(first, zero)), scale),
                _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(second, zero)), scale),
                _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(second, zero)), scale)}};
        }
    }
}

// One scalar in every lane.
inline Block16<u8> broadcastBlock(u8 k)
{
    return {_mm_set1_epi8(static_cast<char>(k))};
}

inline Block16<u16> broadcastBlock(u16 k)
{
    const __m128i v = _mm_set1_epi16(static_cast<short>(k));
    return {{v, v}};
}

inline Block16<f32> broadcastBlock(f32 k)
{
    const __m128 v = _mm_set1_ps(k);
    return {{v, v, v, v}};
}

} // namespace Vemar::DataStorage

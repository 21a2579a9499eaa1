#pragma once

#include "kernels/SimdConstants.h"

#include <emmintrin.h>

#include <cassert>
#include <cmath>
#include <cstdint>
#include <type_traits>

// What every tile kernel shares: the element formats, the size record, the exact conversions
// between formats (a scalar form and a 16-element SSE2 form that agree bit for bit), the rounded
// 8-bit and 16-bit products, and the walk over a rectangle inside a 64 x 64 tile with its two
// store paths.
//
// A kernel handles 16 elements a step and has no tail: its caller guarantees a width that is a
// multiple of 16 and runs its own scalar loop otherwise. Pointers address the rectangle's first
// element inside each operand's tile; rows lie 64 elements apart in every format.
//
// Float to 8-bit and 16-bit conversions clamp to the target's range, NaN giving 0, on every path:
// a float document whose values stray just above 1.0 then stays white instead of wrapping to
// black, and the SIMD and scalar paths cannot disagree.

namespace Vemar::DataStorage {

// Format tags, used in member names in argument order (TileKernel_add<u8,u16,f32>).
using u8 = uint8_t;
using u16 = uint16_t;
using f32 = float;

// Width then rows of the rectangle. A whole run of tile rows may come as {64 x rows, 1}.
struct KernelSize
{
    int32_t width;
    int32_t rows;
};

// Elements per kernel step, and elements between consecutive rows of a tile.
constexpr int32_t KernelStep = 16;
constexpr int32_t TileRowElements = 64;

template <typename F> struct KernelFormat;

template <> struct KernelFormat<u8>
{
    static constexpr int32_t channelType = -1;
    static constexpr int index = 0; // digit in a family's member number
    static constexpr u8 max = 255;
};

template <> struct KernelFormat<u16>
{
    static constexpr int32_t channelType = -2;
    static constexpr int index = 1;
    static constexpr u16 max = 65535;
};

template <> struct KernelFormat<f32>
{
    static constexpr int32_t channelType = -3;
    static constexpr int index = 2;
    static constexpr f32 max = 1.0f;
};

// The widest of the given formats (u8 < u16 < f32): the format most kernels compute in.
template <typename First, typename... Rest> struct WidestFormatOf
{
    using type = First;
};
template <typename First, typename Second, typename... Rest> struct WidestFormatOf<First, Second, Rest...>
{
    using type = typename WidestFormatOf<
        std::conditional_t<(KernelFormat<Second>::index > KernelFormat<First>::index), Second, First>, Rest...>::type;
};
template <typename... F> using WidestFormat = typename WidestFormatOf<F...>::type;

// A member's number within its family: the formats, in argument order, read as base-3 digits
// (u8 0, u16 1, f32 2) with the first most significant. TileKernel_ipol3<u16,u8,u8,f32> is 29.
template <typename... F> constexpr int kernelMemberIndex()
{
    int index = 0;
    ((index = index * 3 + KernelFormat<F>::index), ...);
    return index;
}

// ---------------------------------------------------------------------------------------------
// Scalar conversions between formats

// The floats nearest 1/255 (bits 0x3B808081) and 1/65535 (bits 0x37800080). Integer to float is
// a multiplication by these, never a division: the two differ in the last bit for many values,
// and 255 and 65535 still give exactly 1.0.
constexpr f32 InverseOf255 = 1.0f / 255.0f;
constexpr f32 InverseOf65535 = 1.0f / 65535.0f;

namespace KernelDetail {

// Rounds a product that is already known to lie in (0, limit) to nearest, ties to even.
inline int32_t roundInRange(f32 p)
{
    return static_cast<int32_t>(std::lrint(p));
}

inline u8 toU8(f32 x)
{
    const f32 p = x * 255.0f;
    if (!(p > 0.0f)) // also NaN
        return 0;
    if (p >= 255.0f)
        return 255;
    return static_cast<u8>(roundInRange(p));
}

inline u16 toU16(f32 x)
{
    const f32 p = x * 65535.0f;
    if (!(p > 0.0f))
        return 0;
    if (p >= 65535.0f)
        return 65535;
    return static_cast<u16>(roundInRange(p));
}

} // namespace KernelDetail

// One element of format S converted to format D.
template <typename D, typename S> inline D convertFormat(S x)
{
    if constexpr (std::is_same_v<D, S>) {
        return x;
    } else if constexpr (std::is_same_v<D, u16> && std::is_same_v<S, u8>) {
        return static_cast<u16>(x * 257u);
    } else if constexpr (std::is_same_v<D, u8> && std::is_same_v<S, u16>) {
        return static_cast<u8>((uint32_t(x) + 127u) / 257u);
    } else if constexpr (std::is_same_v<D, f32> && std::is_same_v<S, u8>) {
        return static_cast<f32>(x) * InverseOf255;
    } else if constexpr (std::is_same_v<D, f32> && std::is_same_v<S, u16>) {
        return static_cast<f32>(x) * InverseOf65535;
    } else if constexpr (std::is_same_v<D, u8> && std::is_same_v<S, f32>) {
        return KernelDetail::toU8(x);
    } else {
        static_assert(std::is_same_v<D, u16> && std::is_same_v<S, f32>, "formats are u8, u16 and f32");
        return KernelDetail::toU16(x);
    }
}

// (p + 127) / 255 for a product p of two 8-bit values (p <= 65025): the rounded 8-bit product.
constexpr uint32_t divide255Rounded(uint32_t p)
{
    return (p + 127u) / 255u;
}

// (p + 32767) / 65535 for a product p of two 16-bit values: the rounded 16-bit product.
constexpr uint32_t divide65535Rounded(uint32_t p)
{
    return uint32_t((uint64_t(p) + 32767u) / 65535u);
}

// ---------------------------------------------------------------------------------------------
// Sixteen elements in registers

template <typename F> struct Block16;

template <> struct Block16<u8>
{
    __m128i v;
};

template <> struct Block16<u16>
{
    __m128i v[2]; // elements 0..7, 8..15
};

template <> struct Block16<f32>
{
    __m128 v[4]; // elements 0..3, 4..7, 8..11, 12..15
};

// Loads are unaligned on both paths: they cost the same on aligned data and never fault.
inline Block16<u8> loadBlock(const u8* p)
{
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}

inline Block16<u16> loadBlock(const u16* p)
{
    return {{_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8))}};
}

inline Block16<f32> loadBlock(const f32* p)
{
    return {{_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12)}};
}

// Streaming stores need 16-byte aligned targets and bypass the cache; the walk that uses them
// ends with one store fence.
template <bool Streaming> inline void storeBlock(u8* p, const Block16<u8>& b)
{
    if constexpr (Streaming)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), b.v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b.v);
}

template <bool Streaming> inline void storeBlock(u16* p, const Block16<u16>& b)
{
    for (int i = 0; i < 2; ++i) {
        __m128i* target = reinterpret_cast<__m128i*>(p + 8 * i);
        if constexpr (Streaming)
            _mm_stream_si128(target, b.v[i]);
        else
            _mm_storeu_si128(target, b.v[i]);
    }
}

template <bool Streaming> inline void storeBlock(f32* p, const Block16<f32>& b)
{
    for (int i = 0; i < 4; ++i) {
        if constexpr (Streaming)
            _mm_stream_ps(p + 4 * i, b.v[i]);
        else
            _mm_storeu_ps(p + 4 * i, b.v[i]);
    }
}

namespace KernelDetail {

// x * 257 is x in both bytes of the lane: each byte interleaved with itself, one instruction for
// eight lanes where a widening and a multiplication take two.
inline Block16<u16> u8ToU16(const Block16<u8>& b)
{
    return {{_mm_unpacklo_epi8(b.v, b.v), _mm_unpackhi_epi8(b.v, b.v)}};
}

// (x + 127) / 257 as the high half of min(x + 127, 65535) * 0xFF01, shifted right by 8 more.
inline __m128i u16ToU8Lanes(__m128i x)
{
    const __m128i t = _mm_adds_epu16(x, simdInt(SimdConstants.SimdConst_u16_007f));
    return _mm_srli_epi16(_mm_mulhi_epu16(t, simdInt(SimdConstants.SimdConst_u16_ff01)), 8);
}

inline Block16<u8> u16ToU8(const Block16<u16>& b)
{
    return {_mm_packus_epi16(u16ToU8Lanes(b.v[0]), u16ToU8Lanes(b.v[1]))};
}

inline Block16<f32> u8ToF32(const Block16<u8>& b)
{
    const __m128i zero = simdInt(SimdConstants.SimdConst_zero_b);
    const __m128 scale = simdFloat(SimdConstants.SimdConst_f32_inv255);
    const __m128i lo = _mm_unpacklo_epi8(b.v, zero);
    const __m128i hi = _mm_unpackhi_epi8(b.v, zero);
    return {{_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), scale),
        _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), scale),
        _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), scale),
        _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), scale)}};
}

inline Block16<f32> u16ToF32(const Block16<u16>& b)
{
    const __m128i zero = simdInt(SimdConstants.SimdConst_zero_b);
    const __m128 scale = simdFloat(SimdConstants.SimdConst_f32_inv65535);
    return {{_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(b.v[0], zero)), scale),
        _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(b.v[0], zero)), scale),
        _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(b.v[1], zero)), scale),
        _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(b.v[1], zero)), scale)}};
}

// x * limit in single precision, clamped to [0, limit] (max first, so NaN becomes 0), then
// rounded to nearest even. Clamping before rounding gives the same as after: the bounds are
// whole numbers.
inline __m128i scaleClampRound(__m128 x, __m128 limit)
{
    const __m128 p = _mm_mul_ps(x, limit);
    const __m128 clamped = _mm_min_ps(_mm_max_ps(p, _mm_setzero_ps()), limit);
    return _mm_cvtps_epi32(clamped);
}

inline Block16<u8> f32ToU8(const Block16<f32>& b)
{
    const __m128 limit = simdFloat(SimdConstants.SimdConst_f32_255);
    const __m128i w0 = _mm_packs_epi32(scaleClampRound(b.v[0], limit), scaleClampRound(b.v[1], limit));
    const __m128i w1 = _mm_packs_epi32(scaleClampRound(b.v[2], limit), scaleClampRound(b.v[3], limit));
    return {_mm_packus_epi16(w0, w1)};
}

// 0..65535 in 32-bit lanes to 16-bit lanes: SSE2 has only the signed 32 -> 16 pack, so the
// values are moved into the signed range and back.
inline __m128i packU32ToU16(__m128i a, __m128i b)
{
    const __m128i bias32 = _mm_set1_epi32(32768);
    const __m128i bias16 = simdInt(SimdConstants.SimdConst_u16_8000);
    return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias32), _mm_sub_epi32(b, bias32)), bias16);
}

inline Block16<u16> f32ToU16(const Block16<f32>& b)
{
    const __m128 limit = simdFloat(SimdConstants.SimdConst_f32_65535);
    return {{packU32ToU16(scaleClampRound(b.v[0], limit), scaleClampRound(b.v[1], limit)),
        packU32ToU16(scaleClampRound(b.v[2], limit), scaleClampRound(b.v[3], limit))}};
}

} // namespace KernelDetail

// Sixteen elements of format S converted to format D; lane for lane equal to convertFormat.
template <typename D, typename S> inline Block16<D> convertBlock(const Block16<S>& b)
{
    if constexpr (std::is_same_v<D, S>) {
        return b;
    } else if constexpr (std::is_same_v<D, u16> && std::is_same_v<S, u8>) {
        return KernelDetail::u8ToU16(b);
    } else if constexpr (std::is_same_v<D, u8> && std::is_same_v<S, u16>) {
        return KernelDetail::u16ToU8(b);
    } else if constexpr (std::is_same_v<D, f32> && std::is_same_v<S, u8>) {
        return KernelDetail::u8ToF32(b);
    } else if constexpr (std::is_same_v<D, f32> && std::is_same_v<S, u16>) {
        return KernelDetail::u16ToF32(b);
    } else if constexpr (std::is_same_v<D, u8> && std::is_same_v<S, f32>) {
        return KernelDetail::f32ToU8(b);
    } else {
        static_assert(std::is_same_v<D, u16> && std::is_same_v<S, f32>, "formats are u8, u16 and f32");
        return KernelDetail::f32ToU16(b);
    }
}

// Eight 16-bit lanes p <= 65025 (products of two 8-bit values) to (p + 127) / 255: the high half
// of (p + 127) * 0x8081, shifted right by 7 more.
inline __m128i divide255RoundedLanes(__m128i p)
{
    const __m128i t = _mm_adds_epu16(p, simdInt(SimdConstants.SimdConst_u16_007f));
    return _mm_srli_epi16(_mm_mulhi_epu16(t, simdInt(SimdConstants.SimdConst_u16_8081)), 7);
}

// The same quotient in the high byte of each lane, the low byte clear: with y = p + 128,
// (y + (y >> 8)) >> 8 equals (p + 127) / 255 for every p <= 65025, and y + (y >> 8) stays below
// 65536. Masking the high byte replaces the shift down and the shift back up an odd byte needs.
inline __m128i divide255RoundedHighByteLanes(__m128i p)
{
    const __m128i y = _mm_add_epi16(p, _mm_set1_epi16(0x0080));
    return _mm_and_si128(_mm_add_epi16(y, _mm_srli_epi16(y, 8)), _mm_set1_epi16(static_cast<short>(0xFF00)));
}

// Four unsigned 32-bit lanes p <= 65535 * 65535 to (p + 32767) / 65535 without leaving 32 bits:
// with x = p + 32767, (x + (x >> 16) + (((x & 0xFFFF) + (x >> 15)) >> 16)) >> 16.
inline __m128i divide65535RoundedLanes(__m128i p)
{
    const __m128i x = _mm_add_epi32(p, simdInt(SimdConstants.SimdConst_u32_00007fff));
    const __m128i low = _mm_and_si128(x, simdInt(SimdConstants.SimdConst_u32_0000ffff_a));
    const __m128i carry = _mm_srli_epi32(_mm_add_epi32(low, _mm_srli_epi32(x, 15)), 16);
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(x, _mm_srli_epi32(x, 16)), carry), 16);
}

// ---------------------------------------------------------------------------------------------
// The walk over a rectangle

template <typename P> inline bool isAligned16(const P* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15u) == 0;
}

namespace KernelDetail {

template <bool Streaming, typename Group, typename Dst, typename... Src>
inline void walkRows(const KernelSize& size, int32_t step, Group& group, Dst* dst, const Src*... src)
{
    for (int32_t row = 0; row < size.rows; ++row) {
        for (int32_t x = 0; x < size.width; x += step)
            group(std::integral_constant<bool, Streaming>{}, dst + x, (src + x)...);
        dst += TileRowElements;
        ((src += TileRowElements), ...);
    }
}

} // namespace KernelDetail

// Runs group(streaming, dst, src...) once per 16 elements of every row of the rectangle. group
// loads its 16 operand elements, computes, and stores with storeBlock<streaming.value>.
//
// A kernel writes at most one 64 x 64 tile (16 KiB), which its caller reads again right away, so
// the walk always stores through the cache: non-temporal stores would push the tile out of it, and
// the store fence they need before another thread may read the tile costs about as much as the
// whole computation of a small rectangle. The streaming form of the group stays for callers that
// write runs far larger than the cache (see RowKernel_convert).
//
// Every caller passes the step 16; a step of 0 or less would never reach the end of a row, so
// it does nothing at all.
template <typename Group, typename Dst, typename... Src>
inline void walkTile(const KernelSize* size, int32_t step, Group&& group, Dst* dst, const Src*... src)
{
    assert(size->width <= 0 || size->width % KernelStep == 0);
    if (size->rows <= 0 || size->width <= 0 || step <= 0)
        return;
    KernelDetail::walkRows<false>(*size, step, group, dst, src...);
}

} // namespace Vemar::DataStorage

#pragma once

#include "datastorage/kernels/KernelArithmetic.h"
#include "datastorage/kernels/KernelCall.h"
#include "datastorage/kernels/ScalarTileWalk.h"
#include "datastorage/kernels/TileKernelGate.h"
#include "datastorage/kernels/TileKernelTraits.h"

#include <emmintrin.h>

#include <cstdint>

// TileKernel_mul3<D,A,B,C>: dst = a * b * c, each value read as a fraction of its format's
// maximum, so full * full * x gives x and a zero anywhere gives zero.
//
// Computed in the widest of A, B and C (D does not count):
// - 8-bit: one rounding of the whole product, (a * b * c + 32258) / 65025. The constant is
//   127 * 254, not half of 65025: remainders just above one half still round down, which is what
//   the documents of the editor were made with.
// - 16-bit: two roundings, a * b first, then times c; the result depends on which operand is c.
// - float: (a * b) * c in single precision, a * b first; a negative zero result becomes +0.0.
//
// Members: 81, ordered D, A, B, C with D slowest.

namespace Vemar::DataStorage {

// ---- one element ------------------------------------------------------------------------------

inline u8 product3(u8 a, u8 b, u8 c)
{
    return static_cast<u8>((uint32_t(a) * b * c + 32258u) / 65025u);
}

inline u16 product3(u16 a, u16 b, u16 c)
{
    return product(product(a, b), c);
}

inline f32 product3(f32 a, f32 b, f32 c)
{
    const f32 ab = a * b;
    return ab * c + 0.0f;
}

// ---- sixteen elements -------------------------------------------------------------------------

namespace KernelMul3Detail {

// Four unsigned 32-bit lanes t = p + 32258 (p at most 255^3) to t / 65025 by shifts and adds;
// exact over that whole range (the tests check every value).
inline __m128i divide65025Lanes(__m128i x)
{
    const __m128i t = _mm_add_epi32(_mm_slli_epi32(x, 1), x);
    const __m128i y1 = _mm_srli_epi32(_mm_add_epi32(_mm_srli_epi32(t, 9), x), 6);
    const __m128i y2 = _mm_srli_epi32(_mm_add_epi32(y1, t), 9);
    const __m128i y3 = _mm_srli_epi32(_mm_add_epi32(y2, x), 7);
    return _mm_srli_epi32(_mm_add_epi32(y3, x), 16);
}

// Eight 16-bit lanes of 8-bit values (a, b, c) to (a * b * c + 32258) / 65025 in the same lanes:
// a * b fits 16 bits, its product with c is put together from the two halves of 16-bit multiplies.
inline __m128i product3U8Lanes(__m128i a, __m128i b, __m128i c)
{
    const __m128i ab = _mm_mullo_epi16(a, b);
    const __m128i low = _mm_mullo_epi16(ab, c);
    const __m128i high = _mm_mulhi_epu16(ab, c);
    const __m128i rounding = _mm_set1_epi32(32258);
    const __m128i first = divide65025Lanes(_mm_add_epi32(_mm_unpacklo_epi16(low, high), rounding));
    const __m128i second = divide65025Lanes(_mm_add_epi32(_mm_unpackhi_epi16(low, high), rounding));
    // The quotients are at most 255, so the signed pack keeps them.
    return _mm_packs_epi32(first, second);
}

} // namespace KernelMul3Detail

inline U8Lanes product3(const Block16<u8>& a, const Block16<u8>& b, const Block16<u8>& c)
{
    using namespace KernelArithmeticDetail;
    using KernelMul3Detail::product3U8Lanes;
    return {product3U8Lanes(evenBytes(a.v), evenBytes(b.v), evenBytes(c.v)),
        product3U8Lanes(oddBytes(a.v), oddBytes(b.v), oddBytes(c.v))};
}

inline Block16<u16> product3(const Block16<u16>& a, const Block16<u16>& b, const Block16<u16>& c)
{
    return product(product(a, b), c);
}

inline Block16<f32> product3(const Block16<f32>& a, const Block16<f32>& b, const Block16<f32>& c)
{
    const __m128 zero = _mm_setzero_ps();
    Block16<f32> r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(a.v[i], b.v[i]), c.v[i]), zero);
    return r;
}

// ---- the members ------------------------------------------------------------------------------

template <typename D, typename A, typename B, typename C> struct TileKernel_mul3 : TileKernelTraits
{
    using Compute = WidestFormat<A, B, C>;

    static void run(const KernelSize* size, int32_t step, D* dst, const A* a, const B* b, const C* c)
    {
        walkTile(
            size, step,
            [](auto streaming, D* d, const A* pa, const B* pb, const C* pc) VEMAR_KERNEL_INLINE {
                const Block16<Compute> x = convertBlock<Compute>(loadBlock(pa));
                const Block16<Compute> y = convertBlock<Compute>(loadBlock(pb));
                const Block16<Compute> z = convertBlock<Compute>(loadBlock(pc));
                storeBlock<decltype(streaming)::value>(d, convertBlock<D>(product3(x, y, z)));
            },
            dst, a, b, c);
    }

    static void apply(const KernelSize* size, D* dst, const A* a, const B* b, const C* c)
    {
        run(size, KernelStep, dst, a, b, c);
    }
};

namespace Scalar {

template <typename D, typename A, typename B, typename C> struct TileKernel_mul3 : TileKernelTraits
{
    using Compute = WidestFormat<A, B, C>;

    static void run(const KernelSize* size, int32_t step, D* dst, const A* a, const B* b, const C* c)
    {
        walkTileElements(
            size, step,
            [](A x, B y, C z) VEMAR_KERNEL_INLINE {
                return convertFormat<D>(
                    product3(convertFormat<Compute>(x), convertFormat<Compute>(y), convertFormat<Compute>(z)));
            },
            dst, a, b, c);
    }

    static void apply(const KernelSize* size, D* dst, const A* a, const B* b, const C* c)
    {
        run(size, KernelStep, dst, a, b, c);
    }
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A, typename B, typename C>
using TileKernelGate_mul3 = TileKernelGate<TileKernel_mul3<D, A, B, C>, Scalar::TileKernel_mul3<D, A, B, C>>;

} // namespace Vemar::DataStorage

#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/ScalarTileWalk.h"
#include "kernels/SimdSwitch.h"
#include "kernels/TileKernelGate.h"
#include "kernels/TileKernelTraits.h"

#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

// TileKernel_mul3<D,A,B,C>: dst = a * b * c, each value read as a fraction of its format's
// maximum, so full * full * x gives x and a zero anywhere gives zero.
//
// Computed in the widest of A, B and C (D does not count):
// - 8-bit: one rounding of the whole product, (a * b * c + 32258) / 65025. The constant is
//   127 * 254, not half of 65025: remainders just above one half still round down, which is what
//   the documents of the editor were made with.
// - 16-bit: two roundings, a * b first, then times c; the result depends on which operand is c.
// - float: (a * b) * c in single precision, a * b first, the plain IEEE product: a zero result
//   keeps its sign (0.5 * 0.5 * -0.0 gives -0.0). The operations' element loops make it +0.0.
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
    return ab * c;
}

// ---- sixteen elements -------------------------------------------------------------------------

namespace KernelMul3Detail {

// x / 255 rounded down for every 16-bit x: the high half of x * 0x8081, shifted right by 7 more.
inline __m128i divide255Lanes(__m128i x)
{
    return _mm_srli_epi16(_mm_mulhi_epu16(x, simdInt(SimdConstants.SimdConst_u16_8081)), 7);
}

// Eight 16-bit lanes of 8-bit values (a, b, c) to (a * b * c + 32258) / 65025 without leaving
// 16-bit lanes. With ab = a * b = 255 u + v (v < 255), and 32258 = 255 * 126 + 128:
// (ab * c + 32258) / 255 = u * c + 126 + (v * c + 128) / 255 rounded down, every term below
// 65536, and dividing that by 255 once more gives the quotient by 65025 (floors of floors).
// The tests check every a, b and c.
inline __m128i product3U8Lanes(__m128i a, __m128i b, __m128i c)
{
    const __m128i ab = _mm_mullo_epi16(a, b);
    const __m128i u = divide255Lanes(ab);
    const __m128i v = _mm_sub_epi16(ab, _mm_mullo_epi16(u, simdInt(SimdConstants.SimdConst_u16_00ff_b)));
    const __m128i rest = divide255Lanes(_mm_add_epi16(_mm_mullo_epi16(v, c), _mm_set1_epi16(128)));
    const __m128i z = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(u, c), rest), _mm_set1_epi16(126));
    return divide255Lanes(z);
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
    Block16<f32> r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = _mm_mul_ps(_mm_mul_ps(a.v[i], b.v[i]), c.v[i]);
    return r;
}

// ---- the members ------------------------------------------------------------------------------

// The all-8-bit and the all-16-bit members 32 bytes a step, where avx2Available() says so (an
// 8-bit row's odd 16-element step takes the SSE2 step); the same values as the SSE2 members and
// their scalar twins. The SSE2 members hand their rectangles to them.
void TileKernelMul3U8Avx2(const KernelSize* size, u8* dst, const u8* a, const u8* b, const u8* c);
void TileKernelMul3U16Avx2(const KernelSize* size, u16* dst, const u16* a, const u16* b, const u16* c);
// The all-float member 8 elements a vector the same way, (a * b) * c, two roundings, no fused
// step: the same bits as the SSE2 member and its scalar twin.
void TileKernelMul3F32Avx2(const KernelSize* size, f32* dst, const f32* a, const f32* b, const f32* c);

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
        if constexpr (allOf<u8>()) {
            if (size->width >= 2 * KernelStep && avx2Available()) {
                TileKernelMul3U8Avx2(size, dst, a, b, c);
                return;
            }
        } else if constexpr (allOf<u16>()) {
            if (avx2Available()) {
                TileKernelMul3U16Avx2(size, dst, a, b, c);
                return;
            }
        } else if constexpr (allOf<f32>()) {
            if (avx2Available()) {
                TileKernelMul3F32Avx2(size, dst, a, b, c);
                return;
            }
        }
        run(size, KernelStep, dst, a, b, c);
    }

private:
    template <typename T> static constexpr bool allOf()
    {
        return std::is_same_v<D, T> && std::is_same_v<A, T> && std::is_same_v<B, T> && std::is_same_v<C, T>;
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

#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/ScalarTileWalk.h"
#include "kernels/SimdSwitch.h"
#include "kernels/TileKernelGate.h"
#include "kernels/TileKernelTraits.h"

#include <cstdint>
#include <type_traits>

// TileKernel_ipol3_wk<K,D,A,B,W>: dst = a * (1 - k * w) + b * k * w, a weight plane scaled by an
// opacity k. Computed in the widest of A, B and W (neither K nor D counts). k is brought into
// that format first, then the effective weight kw = k * w is formed there (rounded to nearest in
// the integer formats), and a and b are blended with it exactly as the plain weight-plane kernel
// does. So a float k over three u8 planes still computes in 8-bit integers.
//
// Members: 243, ordered K, D, A, B, W with K slowest.

namespace Vemar::DataStorage {

// The member over float planes into a float destination (any opacity format, brought to float
// first) 8 elements a vector, where avx2Available() says so: k * w, then the blend through it, each
// step rounded, no fused step; the same bits as the SSE2 member and its scalar twin.
void TileKernelIpol3WkF32Avx2(const KernelSize* size, f32 k, f32* dst, const f32* a, const f32* b, const f32* w);

// The all-8-bit member 32 elements a step, where avx2Available() says so (a row's odd 16-element
// step takes the SSE2 step); the same bytes as the SSE2 member and its scalar twin. The SSE2
// member hands rows of at least 32 elements to it.
void TileKernelIpol3WkU8Avx2(const KernelSize* size, u8 k, u8* dst, const u8* a, const u8* b, const u8* w);
// The member over 16-bit planes into a 16-bit destination (any opacity format, brought to 16 bits
// first) 16 elements a step, where avx2Available() says so; the same values as the SSE2 member
// and its scalar twin, which hands its rectangles to it.
void TileKernelIpol3WkU16Avx2(const KernelSize* size, u16 k, u16* dst, const u16* a, const u16* b, const u16* w);

template <typename K, typename D, typename A, typename B, typename W> struct TileKernel_ipol3_wk : TileKernelTraits
{
    using Compute = WidestFormat<A, B, W>;
    static constexpr bool AllWords
        = std::is_same_v<D, u16> && std::is_same_v<A, u16> && std::is_same_v<B, u16> && std::is_same_v<W, u16>;

    static void run(const KernelSize* size, int32_t step, K k, D* dst, const A* a, const B* b, const W* w)
    {
        const Block16<Compute> opacity = broadcastBlock(convertFormat<Compute>(k));
        walkTile(
            size, step,
            [&opacity](auto streaming, D* d, const A* pa, const B* pb, const W* pw) VEMAR_KERNEL_INLINE {
                const Block16<Compute> x = convertBlock<Compute>(loadBlock(pa));
                const Block16<Compute> y = convertBlock<Compute>(loadBlock(pb));
                if constexpr (std::is_same_v<Compute, u8>) {
                    storeBlock<decltype(streaming)::value>(
                        d, convertBlock<D>(blendByProduct(x, y, opacity, loadBlock(pw))));
                } else {
                    const Block16<Compute> weight = product(opacity, convertBlock<Compute>(loadBlock(pw)));
                    storeBlock<decltype(streaming)::value>(d, convertBlock<D>(blend(x, y, weight)));
                }
            },
            dst, a, b, w);
    }

    static void apply(const KernelSize* size, K k, D* dst, const A* a, const B* b, const W* w)
    {
        constexpr bool allFloats
            = std::is_same_v<D, f32> && std::is_same_v<A, f32> && std::is_same_v<B, f32> && std::is_same_v<W, f32>;
        if constexpr (allFloats) {
            if (avx2Available()) {
                TileKernelIpol3WkF32Avx2(size, convertFormat<f32>(k), dst, a, b, w);
                return;
            }
        }
        if constexpr (std::is_same_v<Compute, u8> && std::is_same_v<D, u8>) {
            if (size->width >= 2 * KernelStep && avx2Available()) {
                TileKernelIpol3WkU8Avx2(size, convertFormat<u8>(k), dst, a, b, w);
                return;
            }
        }
        if constexpr (AllWords) {
            if (avx2Available()) {
                TileKernelIpol3WkU16Avx2(size, convertFormat<u16>(k), dst, a, b, w);
                return;
            }
        }
        run(size, KernelStep, k, dst, a, b, w);
    }
};

namespace Scalar {

template <typename K, typename D, typename A, typename B, typename W> struct TileKernel_ipol3_wk : TileKernelTraits
{
    using Compute = WidestFormat<A, B, W>;

    static void run(const KernelSize* size, int32_t step, K k, D* dst, const A* a, const B* b, const W* w)
    {
        const Compute opacity = convertFormat<Compute>(k);
        walkTileElements(
            size, step,
            [opacity](A x, B y, W weight) VEMAR_KERNEL_INLINE {
                const Compute kw = product(opacity, convertFormat<Compute>(weight));
                return convertFormat<D>(blend(convertFormat<Compute>(x), convertFormat<Compute>(y), kw));
            },
            dst, a, b, w);
    }

    static void apply(const KernelSize* size, K k, D* dst, const A* a, const B* b, const W* w)
    {
        run(size, KernelStep, k, dst, a, b, w);
    }
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename K, typename D, typename A, typename B, typename W>
using TileKernelGate_ipol3_wk
    = TileKernelGate<TileKernel_ipol3_wk<K, D, A, B, W>, Scalar::TileKernel_ipol3_wk<K, D, A, B, W>>;

} // namespace Vemar::DataStorage

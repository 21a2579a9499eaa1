#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/ScalarTileWalk.h"
#include "kernels/SimdSwitch.h"
#include "kernels/TileKernelGate.h"
#include "kernels/TileKernelTraits.h"

#include <cstdint>
#include <type_traits>

// TileKernel_ipol3<D,A,B,W>: dst = a * (1 - w) + b * w through a weight plane, values read as
// fractions of their format's maximum. This is the mask blend after a filter run
// (out = in * (1 - m) + out * m: the destination is also b).
//
// Computed in the wider of A and B only: the weight is brought into that format even when it is
// wider (a u16 weight over u8 sources becomes (w + 127) / 257 before use). One rounding of the
// whole sum in the integer formats; in float 1 - w, both products, then the sum.
//
// Members: 81, ordered D, A, B, W with D slowest.

namespace Vemar::DataStorage {

// The all-16-bit member 32 bytes a step, where avx2Available() says so; the same values as the
// SSE2 member and its scalar twin. The SSE2 member hands its rectangles to it.
void TileKernelIpol3U16Avx2(const KernelSize* size, u16* dst, const u16* a, const u16* b, const u16* w);
// The all-float member 8 elements a vector the same way: 1 - w, both products, their sum, each
// rounded, no fused step; the same bits as the SSE2 member and its scalar twin.
void TileKernelIpol3F32Avx2(const KernelSize* size, f32* dst, const f32* a, const f32* b, const f32* w);

template <typename D, typename A, typename B, typename W> struct TileKernel_ipol3 : TileKernelTraits
{
    using Compute = WidestFormat<A, B>;
    static constexpr bool AllWords
        = std::is_same_v<D, u16> && std::is_same_v<A, u16> && std::is_same_v<B, u16> && std::is_same_v<W, u16>;
    static constexpr bool AllFloats
        = std::is_same_v<D, f32> && std::is_same_v<A, f32> && std::is_same_v<B, f32> && std::is_same_v<W, f32>;

    static void run(const KernelSize* size, int32_t step, D* dst, const A* a, const B* b, const W* w)
    {
        walkTile(
            size, step,
            [](auto streaming, D* d, const A* pa, const B* pb, const W* pw) VEMAR_KERNEL_INLINE {
                const Block16<Compute> x = convertBlock<Compute>(loadBlock(pa));
                const Block16<Compute> y = convertBlock<Compute>(loadBlock(pb));
                const Block16<Compute> weight = convertBlock<Compute>(loadBlock(pw));
                storeBlock<decltype(streaming)::value>(d, convertBlock<D>(blend(x, y, weight)));
            },
            dst, a, b, w);
    }

    static void apply(const KernelSize* size, D* dst, const A* a, const B* b, const W* w)
    {
        if constexpr (AllWords) {
            if (avx2Available()) {
                TileKernelIpol3U16Avx2(size, dst, a, b, w);
                return;
            }
        } else if constexpr (AllFloats) {
            if (avx2Available()) {
                TileKernelIpol3F32Avx2(size, dst, a, b, w);
                return;
            }
        }
        run(size, KernelStep, dst, a, b, w);
    }
};

namespace Scalar {

template <typename D, typename A, typename B, typename W> struct TileKernel_ipol3 : TileKernelTraits
{
    using Compute = WidestFormat<A, B>;

    static void run(const KernelSize* size, int32_t step, D* dst, const A* a, const B* b, const W* w)
    {
        walkTileElements(
            size, step,
            [](A x, B y, W weight) VEMAR_KERNEL_INLINE {
                return convertFormat<D>(
                    blend(convertFormat<Compute>(x), convertFormat<Compute>(y), convertFormat<Compute>(weight)));
            },
            dst, a, b, w);
    }

    static void apply(const KernelSize* size, D* dst, const A* a, const B* b, const W* w)
    {
        run(size, KernelStep, dst, a, b, w);
    }
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A, typename B, typename W>
using TileKernelGate_ipol3 = TileKernelGate<TileKernel_ipol3<D, A, B, W>, Scalar::TileKernel_ipol3<D, A, B, W>>;

} // namespace Vemar::DataStorage

#pragma once

#include "kernels/KernelCall.h"
#include "kernels/OverCompositeCore.h"
#include "kernels/ScalarTileWalk.h"
#include "kernels/TileKernelGate.h"
#include "kernels/TileKernelTraits.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

// TileKernel_over_k<D,C1,A1,C2,A2>: over-compositing (OverCompositeCore) whose second alpha is
// one float opacity k for the whole rectangle: k = 0 leaves c1, k = 1 gives c2. The second alpha
// plane a2 is part of the call, as in the plane-alpha family, but never read and never advanced,
// so the three members that differ only in A2 behave alike.
//
// Members: 243, ordered D, C1, A1, C2, A2 with D slowest; k is not in the name.

namespace Vemar::DataStorage {

template <typename D, typename C1, typename A1, typename C2, typename A2> struct TileKernel_over_k : TileKernelTraits
{
    using Core = OverCompositeCore<D, C1, A1, C2>;

    static void run(
        const KernelSize* size, int32_t step, f32 k, D* dst, const C1* c1, const A1* a1, const C2* c2, const A2* /*a2*/)
    {
        // An integer first alpha and a finite opacity give finite union alphas.
        if (!std::is_same_v<A1, f32> && std::isfinite(k))
            walk<true>(size, step, k, dst, c1, a1, c2);
        else
            walk<false>(size, step, k, dst, c1, a1, c2);
    }

    static void apply(const KernelSize* size, f32 k, D* dst, const C1* c1, const A1* a1, const C2* c2, const A2* a2)
    {
        run(size, KernelStep, k, dst, c1, a1, c2, a2);
    }

private:
    template <bool FiniteUnion>
    static void walk(const KernelSize* size, int32_t step, f32 k, D* dst, const C1* c1, const A1* a1, const C2* c2)
    {
        const __m128 opacity = _mm_set1_ps(k);
        const OverConstants constants;
        walkTile(
            size, step,
            [&constants, opacity](auto streaming, D* d, const C1* p1, const A1* q1, const C2* p2) VEMAR_KERNEL_INLINE {
                Core::template group<decltype(streaming)::value, FiniteUnion>(
                    constants, d, p1, q1, p2, [opacity](int) VEMAR_KERNEL_INLINE { return opacity; });
            },
            dst, c1, a1, c2);
    }
};

namespace Scalar {

template <typename D, typename C1, typename A1, typename C2, typename A2> struct TileKernel_over_k : TileKernelTraits
{
    using Core = OverCompositeCore<D, C1, A1, C2>;

    static void run(
        const KernelSize* size, int32_t step, f32 k, D* dst, const C1* c1, const A1* a1, const C2* c2, const A2* /*a2*/)
    {
        walkTileElements(
            size, step, [k](C1 x1, A1 y1, C2 x2) VEMAR_KERNEL_INLINE { return Core::element(x1, y1, x2, k); }, dst, c1,
            a1, c2);
    }

    static void apply(const KernelSize* size, f32 k, D* dst, const C1* c1, const A1* a1, const C2* c2, const A2* a2)
    {
        run(size, KernelStep, k, dst, c1, a1, c2, a2);
    }
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename C1, typename A1, typename C2, typename A2>
using TileKernelGate_over_k
    = TileKernelGate<TileKernel_over_k<D, C1, A1, C2, A2>, Scalar::TileKernel_over_k<D, C1, A1, C2, A2>>;

} // namespace Vemar::DataStorage

#pragma once

#include "kernels/KernelCall.h"
#include "kernels/OverCompositeCore.h"
#include "kernels/ScalarTileWalk.h"
#include "kernels/TileKernelGate.h"
#include "kernels/TileKernelTraits.h"

#include <cstdint>
#include <type_traits>

// TileKernel_over<D,C1,A1,C2,A2>: the second colour c2 with its alpha plane a2 laid over the first
// colour c1 with its alpha plane a1; the target receives the composite's colour, N / U limited to
// full scale, and c1 where both layers are transparent (OverCompositeCore). The union alpha is
// not written. Every member computes in float whatever its formats.
//
// Members: 243, ordered D, C1, A1, C2, A2 with D slowest. The table is built in one file per
// target format (TileKernelOverU8.cpp, ...), each 81 members.

namespace Vemar::DataStorage {

template <typename D, typename C1, typename A1, typename C2, typename A2> struct TileKernel_over : TileKernelTraits
{
    using Core = OverCompositeCore<D, C1, A1, C2>;
    // Integer alpha planes widen into 0..1, so the union alpha is finite.
    static constexpr bool FiniteUnion = !std::is_same_v<A1, f32> && !std::is_same_v<A2, f32>;

    static void run(
        const KernelSize* size, int32_t step, D* dst, const C1* c1, const A1* a1, const C2* c2, const A2* a2)
    {
        const OverConstants k;
        walkTile(
            size, step,
            [&k](auto streaming, D* d, const C1* p1, const A1* q1, const C2* p2, const A2* q2) VEMAR_KERNEL_INLINE {
                Core::template group<decltype(streaming)::value, FiniteUnion>(k, d, p1, q1, p2,
                    [&k, q2](int i) VEMAR_KERNEL_INLINE { return OverCompositeDetail::widenQuarter(q2, i, k); });
            },
            dst, c1, a1, c2, a2);
    }

    static void apply(const KernelSize* size, D* dst, const C1* c1, const A1* a1, const C2* c2, const A2* a2)
    {
        run(size, KernelStep, dst, c1, a1, c2, a2);
    }
};

namespace Scalar {

template <typename D, typename C1, typename A1, typename C2, typename A2> struct TileKernel_over : TileKernelTraits
{
    using Core = OverCompositeCore<D, C1, A1, C2>;

    static void run(
        const KernelSize* size, int32_t step, D* dst, const C1* c1, const A1* a1, const C2* c2, const A2* a2)
    {
        walkTileElements(
            size, step,
            [](C1 x1, A1 y1, C2 x2, A2 y2)
                VEMAR_KERNEL_INLINE { return Core::element(x1, y1, x2, convertFormat<f32>(y2)); },
            dst, c1, a1, c2, a2);
    }

    static void apply(const KernelSize* size, D* dst, const C1* c1, const A1* a1, const C2* c2, const A2* a2)
    {
        run(size, KernelStep, dst, c1, a1, c2, a2);
    }
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename C1, typename A1, typename C2, typename A2>
using TileKernelGate_over
    = TileKernelGate<TileKernel_over<D, C1, A1, C2, A2>, Scalar::TileKernel_over<D, C1, A1, C2, A2>>;

} // namespace Vemar::DataStorage

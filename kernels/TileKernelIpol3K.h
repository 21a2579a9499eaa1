#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/ScalarTileWalk.h"
#include "kernels/TileKernelGate.h"
#include "kernels/TileKernelTraits.h"

#include <cstdint>

// TileKernel_ipol3_k<K,D,A,B>: dst = a * (1 - k) + b * k with one constant weight k, the mask
// blend over a mask tile that holds a single value. Computed in the wider of A and B; k is
// brought into that format once per call (also narrowed: a u16 k over u8 sources acts as
// (k + 127) / 257, a float k over integer sources as its rounded, clamped scale), so the blend
// of two integer planes stays in integer lanes.
//
// Members: 81, ordered K, D, A, B with K slowest.

namespace Vemar::DataStorage {

template <typename K, typename D, typename A, typename B> struct TileKernel_ipol3_k : TileKernelTraits
{
    using Compute = WidestFormat<A, B>;

    static void run(const KernelSize* size, int32_t step, K k, D* dst, const A* a, const B* b)
    {
        const Block16<Compute> weight = broadcastBlock(convertFormat<Compute>(k));
        walkTile(
            size, step,
            [&weight](auto streaming, D* d, const A* pa, const B* pb) VEMAR_KERNEL_INLINE {
                const Block16<Compute> x = convertBlock<Compute>(loadBlock(pa));
                const Block16<Compute> y = convertBlock<Compute>(loadBlock(pb));
                storeBlock<decltype(streaming)::value>(d, convertBlock<D>(blend(x, y, weight)));
            },
            dst, a, b);
    }

    static void apply(const KernelSize* size, K k, D* dst, const A* a, const B* b)
    {
        run(size, KernelStep, k, dst, a, b);
    }
};

namespace Scalar {

template <typename K, typename D, typename A, typename B> struct TileKernel_ipol3_k : TileKernelTraits
{
    using Compute = WidestFormat<A, B>;

    static void run(const KernelSize* size, int32_t step, K k, D* dst, const A* a, const B* b)
    {
        const Compute weight = convertFormat<Compute>(k);
        walkTileElements(
            size, step,
            [weight](A x, B y) VEMAR_KERNEL_INLINE {
                return convertFormat<D>(blend(convertFormat<Compute>(x), convertFormat<Compute>(y), weight));
            },
            dst, a, b);
    }

    static void apply(const KernelSize* size, K k, D* dst, const A* a, const B* b)
    {
        run(size, KernelStep, k, dst, a, b);
    }
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename K, typename D, typename A, typename B>
using TileKernelGate_ipol3_k = TileKernelGate<TileKernel_ipol3_k<K, D, A, B>, Scalar::TileKernel_ipol3_k<K, D, A, B>>;

} // namespace Vemar::DataStorage

#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/ScalarTileWalk.h"
#include "kernels/TileKernelGate.h"
#include "kernels/TileKernelTraits.h"

#include <cstdint>

// TileKernel_erase<D,A,B>: dst = a * (max - b), the first operand scaled by the complement of
// the second. Computed in the wider of A and B (D does not count); integer formats use the
// rounded products, float computes q = 1 - b, then a * q.
//
// Members: 27, D slowest.

namespace Vemar::DataStorage {

template <typename D, typename A, typename B> struct TileKernel_erase : TileKernelTraits
{
    using Compute = WidestFormat<A, B>;

    static void run(const KernelSize* size, int32_t step, D* dst, const A* a, const B* b)
    {
        walkTile(
            size, step,
            [](auto streaming, D* d, const A* pa, const B* pb) VEMAR_KERNEL_INLINE {
                const Block16<Compute> x = convertBlock<Compute>(loadBlock(pa));
                const Block16<Compute> y = convertBlock<Compute>(loadBlock(pb));
                storeBlock<decltype(streaming)::value>(d, convertBlock<D>(product(x, complement(y))));
            },
            dst, a, b);
    }

    static void apply(const KernelSize* size, D* dst, const A* a, const B* b) { run(size, KernelStep, dst, a, b); }
};

namespace Scalar {

template <typename D, typename A, typename B> struct TileKernel_erase : TileKernelTraits
{
    using Compute = WidestFormat<A, B>;

    static void run(const KernelSize* size, int32_t step, D* dst, const A* a, const B* b)
    {
        walkTileElements(
            size, step,
            [](A x, B y) VEMAR_KERNEL_INLINE {
                const Compute cx = convertFormat<Compute>(x);
                const Compute cy = convertFormat<Compute>(y);
                return convertFormat<D>(product(cx, complement(cy)));
            },
            dst, a, b);
    }

    static void apply(const KernelSize* size, D* dst, const A* a, const B* b) { run(size, KernelStep, dst, a, b); }
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A, typename B>
using TileKernelGate_erase = TileKernelGate<TileKernel_erase<D, A, B>, Scalar::TileKernel_erase<D, A, B>>;

} // namespace Vemar::DataStorage

#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/ScalarTileWalk.h"
#include "kernels/TileKernelGate.h"
#include "kernels/TileKernelTraits.h"

#include <cstdint>

// TileKernel_invert<D,A>: dst = max - a. The complement is taken in a's own format and only then
// converted to the destination's, so TileKernel_invert<u8,u16> gives ((65535 - a) + 127) / 257.
// The invert operation runs it to flip CMYK channels, in place (dst == a) and with equal
// formats; each step loads before it stores, so in place is safe.
//
// Members: 9, D slowest (TileKernel_invert<u8,u8> is member 0).

namespace Vemar::DataStorage {

template <typename D, typename A> struct TileKernel_invert : TileKernelTraits
{
    static void run(const KernelSize* size, int32_t step, D* dst, const A* a)
    {
        walkTile(
            size, step,
            [](auto streaming, D* d, const A* pa) VEMAR_KERNEL_INLINE {
                storeBlock<decltype(streaming)::value>(d, convertBlock<D>(complement(loadBlock(pa))));
            },
            dst, a);
    }

    // The loop is inlined here, so the equal-format members used for CMYK run without a call.
    static void apply(const KernelSize* size, D* dst, const A* a) { run(size, KernelStep, dst, a); }
};

namespace Scalar {

template <typename D, typename A> struct TileKernel_invert : TileKernelTraits
{
    static void run(const KernelSize* size, int32_t step, D* dst, const A* a)
    {
        walkTileElements(
            size, step, [](A x) VEMAR_KERNEL_INLINE { return convertFormat<D>(complement(x)); }, dst, a);
    }

    static void apply(const KernelSize* size, D* dst, const A* a) { run(size, KernelStep, dst, a); }
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A>
using TileKernelGate_invert = TileKernelGate<TileKernel_invert<D, A>, Scalar::TileKernel_invert<D, A>>;

} // namespace Vemar::DataStorage

#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/ScalarTileWalk.h"
#include "kernels/TileKernelTraits.h"

#include <emmintrin.h>

#include <cstdint>

// The loop of the element-wise families: every destination element is one operation on the
// operand elements at its own position, computed in one format and converted to the
// destination's. A family is then an operation alone, written once per computation format:
//
//   struct Op
//   {
//       template <typename... Src> using Compute = ...;   // the format it computes in
//       static T element(T x, ...);                       // one element, for the scalar twin
//       static Block16<T> block(const Block16<T>& x, ...); // sixteen, for the SSE2 member
//   };
//
// (an 8-bit block may also return the U8Lanes of a product). The families that take a scalar k
// use the second pair of loops below; their Compute sees k's format first, so that each family
// decides whether it counts, and element and block receive k, brought into that format once per
// call, before the operands.

namespace Vemar::DataStorage {

// One lane operation applied register by register to blocks of one format: f(x.v, y.v) for the
// one register of an 8-bit block, to each of the two of a 16-bit block and the four of a float
// block.
template <typename F, typename... Rest>
inline Block16<u8> mapRegisters(F f, const Block16<u8>& first, const Rest&... rest)
{
    return {f(first.v, rest.v...)};
}

template <typename F, typename... Rest>
inline Block16<u16> mapRegisters(F f, const Block16<u16>& first, const Rest&... rest)
{
    return {{f(first.v[0], rest.v[0]...), f(first.v[1], rest.v[1]...)}};
}

template <typename F, typename... Rest>
inline Block16<f32> mapRegisters(F f, const Block16<f32>& first, const Rest&... rest)
{
    return {{f(first.v[0], rest.v[0]...), f(first.v[1], rest.v[1]...), f(first.v[2], rest.v[2]...),
        f(first.v[3], rest.v[3]...)}};
}

// The SSE2 member of an element-wise family without a scalar: TileKernel_<op><D, Src...>.
template <typename Op, typename D, typename... Src> struct TileKernelElementwise : TileKernelTraits
{
    using Compute = typename Op::template Compute<Src...>;

    static void run(const KernelSize* size, int32_t step, D* dst, const Src*... src)
    {
        walkTile(
            size, step,
            [](auto streaming, D* d, const Src*... p) VEMAR_KERNEL_INLINE {
                storeBlock<decltype(streaming)::value>(
                    d, convertBlock<D>(Op::block(convertBlock<Compute>(loadBlock(p))...)));
            },
            dst, src...);
    }

    static void apply(const KernelSize* size, D* dst, const Src*... src) { run(size, KernelStep, dst, src...); }
};

// The SSE2 member of an element-wise family with a scalar: TileKernel_<op><K, D, Src...>.
template <typename Op, typename K, typename D, typename... Src> struct TileKernelElementwiseK : TileKernelTraits
{
    using Compute = typename Op::template Compute<K, Src...>;

    static void run(const KernelSize* size, int32_t step, K k, D* dst, const Src*... src)
    {
        const Block16<Compute> factor = broadcastBlock(convertFormat<Compute>(k));
        walkTile(
            size, step,
            [&factor](auto streaming, D* d, const Src*... p) VEMAR_KERNEL_INLINE {
                storeBlock<decltype(streaming)::value>(
                    d, convertBlock<D>(Op::block(factor, convertBlock<Compute>(loadBlock(p))...)));
            },
            dst, src...);
    }

    static void apply(const KernelSize* size, K k, D* dst, const Src*... src) { run(size, KernelStep, k, dst, src...); }
};

namespace Scalar {

// The scalar twins: the same operation element by element, for any width.
template <typename Op, typename D, typename... Src> struct TileKernelElementwise : TileKernelTraits
{
    using Compute = typename Op::template Compute<Src...>;

    static void run(const KernelSize* size, int32_t step, D* dst, const Src*... src)
    {
        walkTileElements(
            size, step,
            [](Src... x) VEMAR_KERNEL_INLINE { return convertFormat<D>(Op::element(convertFormat<Compute>(x)...)); },
            dst, src...);
    }

    static void apply(const KernelSize* size, D* dst, const Src*... src) { run(size, KernelStep, dst, src...); }
};

template <typename Op, typename K, typename D, typename... Src> struct TileKernelElementwiseK : TileKernelTraits
{
    using Compute = typename Op::template Compute<K, Src...>;

    static void run(const KernelSize* size, int32_t step, K k, D* dst, const Src*... src)
    {
        const Compute factor = convertFormat<Compute>(k);
        walkTileElements(
            size, step,
            [factor](Src... x)
                VEMAR_KERNEL_INLINE { return convertFormat<D>(Op::element(factor, convertFormat<Compute>(x)...)); },
            dst, src...);
    }

    static void apply(const KernelSize* size, K k, D* dst, const Src*... src) { run(size, KernelStep, k, dst, src...); }
};

} // namespace Scalar

} // namespace Vemar::DataStorage

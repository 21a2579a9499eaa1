#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/TileKernelMul3.h"
#include "processing/ProcessingFormats.h"

#include <type_traits>

// One destination element of the invert, interpolation and multiplication operations from one
// element of each source: the arithmetic of their scalar loops, built from the same conversions
// and products as the SIMD tile kernels, so a loop and its kernel agree bit for bit on every
// input (floats going to 8 or 16 bits clamp, NaN to 0, on both paths) but one: a float result
// that is zero is stored as +0.0 here, where the kernels keep the sign of the IEEE result
// (-0.0 * 1 * 1 gives -0.0 in the kernel and +0.0 in the loop).
//
// Each converts its operands to one computation format, computes there and converts the result to
// D last; D never chooses the format.

namespace Vemar::DataStorage {

// A float zero as +0.0 (x + 0.0 leaves every other value, NaN included, as it is); integers
// unchanged. The last step of the float arithmetic in the element loops.
template <typename E> inline E positiveZero(E x)
{
    if constexpr (std::is_same_v<E, f32>)
        return x + 0.0f;
    else
        return x;
}

// max - s in S's own scale, then converted to D.
template <ChannelType D, ChannelType S> inline ElementOf<D> ElementOp_invert(ElementOf<S> s)
{
    return convertFormat<ElementOf<D>>(complement(s));
}

// a * (1 - w) + b * w in the wider of A and B; the weight is brought into that format whatever
// its own width (a u16 weight over u8 sources becomes (w + 127) / 257 first).
template <ChannelType D, ChannelType A, ChannelType B, ChannelType W>
inline ElementOf<D> ElementOp_ipol3(ElementOf<A> a, ElementOf<B> b, ElementOf<W> w)
{
    using T = WidestFormat<ElementOf<A>, ElementOf<B>>;
    return convertFormat<ElementOf<D>>(
        positiveZero(blend(convertFormat<T>(a), convertFormat<T>(b), convertFormat<T>(w))));
}

// a * b * c in the widest of A, B and C (see TileKernel_mul3 for the roundings).
template <ChannelType D, ChannelType A, ChannelType B, ChannelType C>
inline ElementOf<D> ElementOp_mul3(ElementOf<A> a, ElementOf<B> b, ElementOf<C> c)
{
    using T = WidestFormat<ElementOf<A>, ElementOf<B>, ElementOf<C>>;
    return convertFormat<ElementOf<D>>(
        positiveZero(product3(convertFormat<T>(a), convertFormat<T>(b), convertFormat<T>(c))));
}

} // namespace Vemar::DataStorage

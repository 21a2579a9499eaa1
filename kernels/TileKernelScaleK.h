#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/TileKernelElementwise.h"
#include "kernels/TileKernelGate.h"

#include <emmintrin.h>

#include <cstdint>

// TileKernel_scale_k<K,D,A>: dst = k * a, one plane scaled by one constant factor. Unlike the
// other scalar families the factor's own format counts: the member computes in the wider of K
// and A (D does not count), so neither is ever narrowed on the way in, and forms the rounded
// product there, (k * a + 127) / 255 or (k * a + 32767) / 65535 in the integer formats, the
// single-precision product of the converted values in float.
//
// Members: 27, K slowest.

namespace Vemar::DataStorage {

struct TileKernelOp_scale_k
{
    template <typename K, typename... Src> using Compute = WidestFormat<K, Src...>;

    template <typename T> static T element(T k, T a) { return product(k, a); }
    template <typename T> static auto block(const Block16<T>& k, const Block16<T>& a) { return product(k, a); }
};

template <typename K, typename D, typename A>
struct TileKernel_scale_k : TileKernelElementwiseK<TileKernelOp_scale_k, K, D, A>
{
};

namespace Scalar {

template <typename K, typename D, typename A>
struct TileKernel_scale_k : TileKernelElementwiseK<TileKernelOp_scale_k, K, D, A>
{
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename K, typename D, typename A>
using TileKernelGate_scale_k = TileKernelGate<TileKernel_scale_k<K, D, A>, Scalar::TileKernel_scale_k<K, D, A>>;

} // namespace Vemar::DataStorage

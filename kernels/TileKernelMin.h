#pragma once

#include "kernels/TileKernelElementwise.h"
#include "kernels/TileKernelExtreme.h"
#include "kernels/TileKernelGate.h"

// TileKernel_min<D,A,B>: dst = the smaller of a and b (see TileKernelOp_extreme).
//
// Members: 27, D slowest.

namespace Vemar::DataStorage {

using TileKernelOp_min = TileKernelOp_extreme<false>;

template <typename D, typename A, typename B> struct TileKernel_min : TileKernelElementwise<TileKernelOp_min, D, A, B>
{
};

namespace Scalar {

template <typename D, typename A, typename B> struct TileKernel_min : TileKernelElementwise<TileKernelOp_min, D, A, B>
{
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A, typename B>
using TileKernelGate_min = TileKernelGate<TileKernel_min<D, A, B>, Scalar::TileKernel_min<D, A, B>>;

} // namespace Vemar::DataStorage

#pragma once

#include "kernels/TileKernelElementwise.h"
#include "kernels/TileKernelExtreme.h"
#include "kernels/TileKernelGate.h"

// TileKernel_max<D,A,B>: dst = the larger of a and b (see TileKernelOp_extreme).
//
// Members: 27, D slowest.

namespace Vemar::DataStorage {

using TileKernelOp_max = TileKernelOp_extreme<true>;

template <typename D, typename A, typename B> struct TileKernel_max : TileKernelElementwise<TileKernelOp_max, D, A, B>
{
};

namespace Scalar {

template <typename D, typename A, typename B> struct TileKernel_max : TileKernelElementwise<TileKernelOp_max, D, A, B>
{
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A, typename B>
using TileKernelGate_max = TileKernelGate<TileKernel_max<D, A, B>, Scalar::TileKernel_max<D, A, B>>;

} // namespace Vemar::DataStorage

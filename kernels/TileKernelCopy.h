#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/TileKernelElementwise.h"
#include "kernels/TileKernelGate.h"

#include <emmintrin.h>

#include <cstdint>

// TileKernel_copy<D,A>: dst = a converted from A to D; the three members of equal formats move
// every bit pattern unchanged, NaN payloads included.
//
// Members: 9, D slowest.

namespace Vemar::DataStorage {

struct TileKernelOp_copy
{
    template <typename... Src> using Compute = WidestFormat<Src...>;

    template <typename T> static T element(T a) { return a; }
    template <typename T> static Block16<T> block(const Block16<T>& a) { return a; }
};

template <typename D, typename A> struct TileKernel_copy : TileKernelElementwise<TileKernelOp_copy, D, A>
{
};

namespace Scalar {

template <typename D, typename A> struct TileKernel_copy : TileKernelElementwise<TileKernelOp_copy, D, A>
{
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A>
using TileKernelGate_copy = TileKernelGate<TileKernel_copy<D, A>, Scalar::TileKernel_copy<D, A>>;

} // namespace Vemar::DataStorage

#pragma once

#include "kernels/KernelArithmetic.h"
#include "kernels/KernelCall.h"
#include "kernels/TileKernelElementwise.h"
#include "kernels/TileKernelGate.h"

#include <emmintrin.h>

#include <cstdint>

// TileKernel_mul<D,A,B>: dst = a * b on the 0..1 scale of each format, computed in the wider of
// A and B (D does not count): the rounded products (a * b + 127) / 255 and
// (a * b + 32767) / 65535 in the integer formats, the single-precision product in float.
// Nothing is clamped before the conversion into D.
//
// Members: 27, D slowest.

namespace Vemar::DataStorage {

struct TileKernelOp_mul
{
    template <typename... Src> using Compute = WidestFormat<Src...>;

    template <typename T> static T element(T a, T b) { return product(a, b); }
    template <typename T> static auto block(const Block16<T>& a, const Block16<T>& b) { return product(a, b); }
};

template <typename D, typename A, typename B> struct TileKernel_mul : TileKernelElementwise<TileKernelOp_mul, D, A, B>
{
};

namespace Scalar {

template <typename D, typename A, typename B> struct TileKernel_mul : TileKernelElementwise<TileKernelOp_mul, D, A, B>
{
};

} // namespace Scalar

// The SSE2 member where it may run, the scalar twin otherwise.
template <typename D, typename A, typename B>
using TileKernelGate_mul = TileKernelGate<TileKernel_mul<D, A, B>, Scalar::TileKernel_mul<D, A, B>>;

} // namespace Vemar::DataStorage

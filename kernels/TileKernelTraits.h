#pragma once

#include "kernels/KernelCall.h"

#include <cstdint>

// The two traits every tile kernel member carries: whether a rectangle's width suits its loop (a
// multiple of 16, negative multiples included; the rows are not looked at) and how many elements
// one step of the loop handles. Members inherit them, so every family of the library answers
// alike; callers make the same width test themselves before choosing a kernel.

// The per-group and per-element bodies of the kernel loops are lambdas handed to the walks; the
// compiler does not always inline them through the walk, which would cost a call per 16
// elements. Both the SSE2 members and their scalar twins force it alike.
#define VEMAR_KERNEL_INLINE __attribute__((always_inline))

namespace Vemar::DataStorage {

struct TileKernelTraits
{
    static bool accepts(const KernelSize* size) { return (size->width & (KernelStep - 1)) == 0; }
    static constexpr int32_t step() { return KernelStep; }
};

} // namespace Vemar::DataStorage

#pragma once

#include "datastorage/kernels/KernelCall.h"

#include <cstdint>

// The two traits every tile kernel member carries: whether a rectangle's width suits its loop (a
// multiple of 16, negative multiples included; the rows are not looked at) and how many elements
// one step of the loop handles. Members inherit them, so every family of the library answers
// alike; callers make the same width test themselves before choosing a kernel.

namespace Vemar::DataStorage {

struct TileKernelTraits
{
    static bool accepts(const KernelSize* size) { return (size->width & (KernelStep - 1)) == 0; }
    static constexpr int32_t step() { return KernelStep; }
};

} // namespace Vemar::DataStorage

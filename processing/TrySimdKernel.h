#pragma once

#include "kernels/KernelCall.h"
#include "kernels/SimdSwitch.h"

// The gate between an operation's piece and a SIMD tile kernel: the kernel runs only when the
// piece is at least 2 elements wide, the SIMD switch allows it and the width is a multiple of 16,
// tested in this order (narrow pieces never ask the switch). On false the caller runs its scalar
// loop over the whole piece: a piece is never split into a SIMD part and a scalar rest. The rows
// are not looked at; a kernel writes nothing for rows of 0 or less.

namespace Vemar::DataStorage {

// Kernel::apply(&size, args...) when the gate allows it; true when it ran.
template <typename Kernel, typename... Args> inline bool trySimdKernel(const KernelSize& size, Args... args)
{
    if (size.width < 2)
        return false;
    if (sse2Available() < 1)
        return false;
    if ((size.width & (KernelStep - 1)) != 0)
        return false;
    Kernel::apply(&size, args...);
    return true;
}

} // namespace Vemar::DataStorage

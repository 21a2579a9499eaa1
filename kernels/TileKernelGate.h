#pragma once

#include "kernels/KernelCall.h"
#include "kernels/SimdSwitch.h"

#include <cstdint>

// The choice every caller of a tile kernel makes: the SSE2 member when the SIMD switch allows it
// and the rectangle suits it (at least 2 elements wide and a multiple of 16), otherwise the
// member's scalar twin, which computes the same values for any width. The switch itself is
// worked out once per process; reading it here is one relaxed load.

namespace Vemar::DataStorage {

template <typename Sse2Member, typename ScalarMember> struct TileKernelGate
{
    template <typename... Args> static void apply(const KernelSize* size, Args... args)
    {
        if (sse2Available() > 0 && size->width >= 2 && Sse2Member::accepts(size))
            Sse2Member::apply(size, args...);
        else
            ScalarMember::apply(size, args...);
    }
};

} // namespace Vemar::DataStorage

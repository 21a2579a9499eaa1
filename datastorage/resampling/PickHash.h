#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

namespace Vemar::DataStorage {

// The bits a sample gives the pick reduction's hash. Integer samples give themselves. Float samples
// give the low 32 bits of their truncation toward zero as a 64-bit integer, which for samples in
// [0, 2^32) is plain truncation; NaN gives 0, samples at or below -9.2e18 give 0 and samples at or
// above 9.2e18 give all ones. The pick runs on every sample of a reduction, so the float form
// selects with masks instead of branches: the processor's truncation gives 0 in the low bits for
// NaN and for everything outside the 64-bit range, and the two comparisons settle the ends.
template <typename T> inline std::uint32_t PickHashBits(T sample)
{
    if constexpr (std::is_integral_v<T>) {
        return std::uint32_t(sample);
    } else {
        const double v = double(sample);
        const auto truncated = std::uint32_t(std::uint64_t(_mm_cvttsd_si64(_mm_set_sd(v))));
        const std::uint32_t low = 0u - std::uint32_t(v <= -9.2e18);
        const std::uint32_t high = 0u - std::uint32_t(v >= 9.2e18);
        return (truncated & ~low) | high;
    }
}

} // namespace Vemar::DataStorage

#pragma once

#include "kernels/KernelCall.h"

#include <cstdint>

// Row converters: change a run of back-to-back elements from format S to format D, 16 elements
// a step, for the element-buffer conversions of the image store and the sample conversions of
// the plug-in host. A converter converts the largest multiple of 16 elements that the count
// allows, returns that number ((count / 16) * 16, truncated toward zero) and leaves the rest to
// its caller, which converts it with convertFormat. Nothing else is read or written.
//
// RowKernel_convert is the SSE2 path: call it only when sse2Available() answers 1 or more. When
// the target run is at least RowStreamingThresholdBytes long and its pointer is aligned to its
// element size, it stores with non-temporal writes (bypassing the cache), the elements before the
// target's first 16-byte boundary and after its last whole block from there one by one, and ends
// with one store fence; otherwise it uses plain stores (equal formats: the C library's copy).
// Shorter runs fit a core's own cache and are read again right away, so streaming them out of it,
// and waiting for the fence, costs more than it saves: on a 2 MiB second-level cache, streaming
// 1 MiB took 1.3 to 1.6 times as long as plain stores, from 2 MiB on it was mostly faster, and by
// 16 MiB it took half the time or less. Scalar::RowKernel_convert converts the same elements to
// the same values without SIMD; the tests and benchmarks hold the two side by side. Pointers need
// no alignment, not even to their element size.

namespace Vemar::DataStorage {

constexpr int64_t RowStreamingThresholdBytes = int64_t(2) << 20;

template <typename D, typename S> struct RowKernel_convert
{
    static int32_t process(int32_t count, D* dst, const S* src);
    // A converter takes any count and converts the whole steps of it.
    static constexpr bool accepts(int32_t) { return true; }
    static constexpr int32_t step() { return KernelStep; }
};

namespace Scalar {

template <typename D, typename S> struct RowKernel_convert
{
    static int32_t process(int32_t count, D* dst, const S* src);
    static constexpr bool accepts(int32_t) { return true; }
    static constexpr int32_t step() { return KernelStep; }
};

} // namespace Scalar

#define VEMAR_ROW_CONVERTER_DECLARE(D, S)                                                                              \
    extern template struct RowKernel_convert<D, S>;                                                                    \
    extern template struct Scalar::RowKernel_convert<D, S>;
VEMAR_ROW_CONVERTER_DECLARE(u8, u8)
VEMAR_ROW_CONVERTER_DECLARE(u8, u16)
VEMAR_ROW_CONVERTER_DECLARE(u8, f32)
VEMAR_ROW_CONVERTER_DECLARE(u16, u8)
VEMAR_ROW_CONVERTER_DECLARE(u16, u16)
VEMAR_ROW_CONVERTER_DECLARE(u16, f32)
VEMAR_ROW_CONVERTER_DECLARE(f32, u8)
VEMAR_ROW_CONVERTER_DECLARE(f32, u16)
VEMAR_ROW_CONVERTER_DECLARE(f32, f32)
#undef VEMAR_ROW_CONVERTER_DECLARE

} // namespace Vemar::DataStorage

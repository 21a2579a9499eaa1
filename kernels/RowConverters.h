#pragma once

#include "kernels/KernelCall.h"

#include <cstdint>
#include <type_traits>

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
// 16 MiB it took half the time or less. A 16-bit copy of 4M elements (8 MiB of target, within a
// 300 MiB shared third-level cache) streamed 1.1 to 3.3 times as fast as its scalar twin, alone on
// one processor and beside a copy of 128 MiB on another (load 1.7 to 4.2), but not on every host
// (see the twin's list below). Copies between equal
// formats of RowLibraryCopyFromBytes and more do not stream: the C library's copy streams on its
// own past about 75 MiB on that host, with a loop that took 0.6 to 0.8 times as long as ours from
// 80 MiB to 512 MiB of target (ours 1.3 to 1.6 times as fast as the scalar twin at 40 to 64 MiB,
// where the library's copy still used plain stores and took longer than ours; load 3.6 to 3.9).
// Scalar::RowKernel_convert converts the same elements to the same values without SIMD; the tests
// and benchmarks hold the two side by side. Pointers need no alignment, not even to their element
// size.
//
// The scalar twin is compiled as any other code, and GCC turns its loop into SSE2 code of its own.
// Where that ran about as fast as the hand-written path or faster (the twin's time over the path's,
// median of repeated measurements on 8 processors at load 4 to 9), the SSE2 path hands the run to
// the twin (rowConvertTakesScalarTwin says where), so the results are the twin's to the bit:
// - 8-bit to float from 1024 elements and 16-bit to float from 128, up to the streaming length:
//   the same instructions on both sides. From those lengths the ratio fell to 0.96 to 1.17 (16-bit
//   sources: 0.97 to 1.08), and past the first-level cache (8-bit sources from 16384 elements) to
//   0.64 to 0.88; shorter runs measured 1.07 to 1.4;
// - runs from 8-bit sources (a copy, or to 16 bits or float) that would stream while source and
//   target together take less than 16 MiB: streaming measured 0.86 to 1.3 in most runs (8-bit to
//   float on 1M elements: 0.72 to 0.82), and 1.5 to 3.4 from 16 MiB on. Sources of 16 bits and
//   floats gained 1.04 to 1.7 from streaming already at 2 MiB of target and keep it, but for
//   16-bit copies that would stream while source and target together take less than 32 MiB: on a
//   host with 2 MiB of second-level cache a core and 480 MiB of shared third-level cache, 4M
//   elements measured 0.58 to 1.09 in most runs and 6M 0.58 to 1.83, where 8M measured 1.79 to
//   1.95 (load about 1.5);
// - 8- to 16-bit widening to a target off a 16-byte boundary from 2048 elements, where it does not
//   stream: 0.996 to 1.06 (1024 elements 1.07 to 1.12, 64 elements 1.63 to 1.7; with the target on
//   a boundary, 4096 elements measured 1.23 to 1.48), load about 1;
// - 8- and 16-bit copies of at most 64 bytes, where one call of the C library's copy costs more
//   than GCC's few 16-byte moves: 0.55 to 0.84 up to 48 bytes, 1.07 to 1.27 at 64, and 1.11 to
//   1.54 from 80 bytes on (float copies: 1.28 from 16 elements on).

namespace Vemar::DataStorage {

constexpr int64_t RowStreamingThresholdBytes = int64_t(2) << 20;

// The shortest runs, in elements, of 8-bit and of 16-bit sources to float that go to the scalar
// twin when they do not stream.
constexpr int32_t RowTwinFromU8ToF32 = 1024;
constexpr int32_t RowTwinFromU16ToF32 = 128;
// The longest 8- and 16-bit copies, in bytes, that go to the scalar twin.
constexpr int64_t RowTwinCopyUpToBytes = 64;
// The bytes of source and target together from which a run from an 8-bit source keeps the
// streaming stores.
constexpr int64_t RowU8StreamingFromBytes = int64_t(16) << 20;
// The same for a 16-bit copy.
constexpr int64_t RowU16CopyStreamingFromBytes = int64_t(32) << 20;
// The shortest runs, in elements, of 8-bit to 16-bit widening to a target off a 16-byte boundary
// that go to the scalar twin when they do not stream.
constexpr int32_t RowTwinFromU8ToU16Unaligned = 2048;

// The bytes of target from which a copy between equal formats goes to the C library's copy even
// where it would stream.
constexpr int64_t RowLibraryCopyFromBytes = int64_t(80) << 20;

// Whether n elements (a whole number of steps) to dst take the streaming stores; the source pointer
// only names the format.
template <typename D, typename S> inline bool rowConvertStreams(int32_t n, const D* dst, const S*)
{
    const int64_t bytes = int64_t(n) * int64_t(sizeof(D));
    if (std::is_same_v<D, S> && bytes >= RowLibraryCopyFromBytes)
        return false;
    return bytes >= RowStreamingThresholdBytes && reinterpret_cast<uintptr_t>(dst) % sizeof(D) == 0;
}

// Whether RowKernel_convert<D, S> hands count elements to dst to its scalar twin; the source
// pointer only names the format.
template <typename D, typename S> inline bool rowConvertTakesScalarTwin(int32_t count, const D* dst, const S* src)
{
    const int32_t n = count / KernelStep * KernelStep;
    if (n <= 0)
        return false;
    const bool streams = rowConvertStreams(n, dst, src);
    const bool shortStream = streams && int64_t(n) * int64_t(sizeof(D) + sizeof(S)) < RowU8StreamingFromBytes;
    if constexpr (std::is_same_v<D, f32> && std::is_same_v<S, u8>) {
        return n >= RowTwinFromU8ToF32 && (!streams || shortStream);
    } else if constexpr (std::is_same_v<D, f32> && std::is_same_v<S, u16>) {
        return !streams && n >= RowTwinFromU16ToF32;
    } else {
        bool twin = false;
        if constexpr (std::is_same_v<D, S> && !std::is_same_v<D, f32>)
            twin = int64_t(n) * int64_t(sizeof(D)) <= RowTwinCopyUpToBytes;
        if constexpr (std::is_same_v<D, u16> && std::is_same_v<S, u16>)
            twin = twin || (streams && int64_t(n) * 4 < RowU16CopyStreamingFromBytes);
        if constexpr (std::is_same_v<S, u8>)
            twin = twin || shortStream;
        if constexpr (std::is_same_v<D, u16> && std::is_same_v<S, u8>)
            twin = twin || (!streams && n >= RowTwinFromU8ToU16Unaligned && reinterpret_cast<uintptr_t>(dst) % 16 != 0);
        return twin;
    }
}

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

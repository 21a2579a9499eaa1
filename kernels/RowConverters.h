#pragma once

#include "kernels/KernelCall.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

// Row converters: change a run of back-to-back elements from format S to format D, 16 elements
// a step, for the element-buffer conversions of the image store and the sample conversions of
// the plug-in host. A converter converts the largest multiple of 16 elements that the count
// allows, returns that number ((count / 16) * 16, truncated toward zero) and leaves the rest to
// its caller, which converts it with convertFormat. Nothing else is read or written.
//
// RowKernel_convert is the SSE2 path: call it only when sse2Available() answers 1 or more. It
// chooses its stores by what the processor reports of its caches (rowCoreCacheBytes), not by one
// host's figures:
// - A conversion whose target run is at least a core's own cache long, to a pointer aligned to its
//   element size, stores with non-temporal writes (bypassing the cache), the elements before the
//   target's first 16-byte boundary and after its last whole block from there one by one, and ends
//   with one store fence. Such a run leaves the core's cache anyway, and streaming it saves reading
//   every target line first; a shorter one is read again from the cache right away, and streaming
//   it out, then waiting for the fence, costs more than it saves (on a 2 MiB second-level cache,
//   streaming 1 MiB took 1.3 to 1.6 times as long as plain stores, from 2 MiB on it was mostly
//   faster, and by 16 MiB it took half the time or less).
// - A copy between equal formats moves bytes only, which the C library's copy does with the widest
//   moves the processor has: it takes runs of more than 128 bytes that fit a core's own cache
//   (2.1 to 2.8 times as fast as the scalar twin from 4 KiB to 64 KiB, 1.3 at 1 MiB, on an AMD
//   EPYC host). A copy never streams: past a core's cache both sides go at the memory's pace (the
//   twin took 0.86 to 1.13 of the library's copy's time from 16 to 64 MiB on that host, load 27 to
//   28, and 0.87 to 0.93 at 128 MiB, which the library's copy streams), while our streamed copies
//   of 32 and 64 MiB measured 0.68 to 0.90 of the twin there and 1.15 to 1.38 on a Xeon host: such
//   copies go to the twin on every host.
//   Where the library's copy has its slow case (a target 1 to 31 bytes past the source modulo 4
//   KiB), the run goes to it in pieces of at most 2 KiB instead (CopyPlain).
// Scalar::RowKernel_convert converts the same elements to the same values without SIMD; the tests
// and benchmarks hold the two side by side. Pointers need no alignment, not even to their element
// size.
//
// The scalar twin is compiled as any other code, and GCC turns its loop into SSE2 code of its own.
// Where that ran about as fast as the hand-written path or faster (the twin's time over the path's,
// median of repeated measurements on 8 processors at load 4 to 9), the SSE2 path hands the run to
// the twin (rowConvertTakesScalarTwin says where), so the results are the twin's to the bit:
// - 8-bit to float from 1024 elements and 16-bit to float from 64, where they do not stream and the
//   processor offers no AVX2 (see below): the same instructions on both sides. From 1024 and 128
//   elements the ratio fell to 0.96 to 1.17 (16-bit sources: 0.97 to 1.08), and past the
//   first-level cache (8-bit sources from 16384 elements) to 0.64 to 0.88; shorter runs measured
//   1.07 to 1.4 on the Xeon host, but 16-bit sources of 64 elements 0.93 to 1.09 and 8-bit ones
//   0.85 to 1.23 on the AMD host (load 29 to 40, and about 1);
// - conversions from 8- and 16-bit sources to wider targets that would stream while source and
//   target together take less than 32 times a core's cache: on a Xeon host with 2 MiB a core,
//   streaming measured 0.86 to 1.3 in most runs below 16 MiB (8-bit to float on 1M elements: 0.72
//   to 0.82), and 1.5 to 3.4 from 16 MiB on; on an AMD EPYC host with 1 MiB a core, 8- to 16-bit
//   widening of 4M elements (12 MiB) streamed at 0.90 to 1.07 (load 35), and on a quiet run 8- and
//   16-bit sources to float of 4M elements (20 and 24 MiB) at 0.91 to 0.94 (load about 1), where
//   the host's third-level cache holds the target. Floats to narrower targets gained 1.04 to 1.7
//   from streaming already at 2 MiB of target and keep it;
// - 8- to 16-bit widening to a target off a 16-byte boundary from 2048 elements, where it does not
//   stream: 0.996 to 1.06 (1024 elements 1.07 to 1.12, 64 elements 1.63 to 1.7; with the target on
//   a boundary, 4096 elements measured 1.23 to 1.48), load about 1;
// - 8- and 16-bit copies of at most 128 bytes, where one call of the C library's copy costs more
//   than GCC's few 16-byte moves: on the Xeon host 0.55 to 0.84 up to 48 bytes, 1.07 to 1.27 at
//   64, and 1.11 to 1.54 from 80 bytes on, on the AMD host 0.96 to 1.11 at 128 (load 35 to 40;
//   float copies: 1.28 from 16 elements on, 1.34 to 1.67 at 256 bytes);
// - copies between equal formats longer than a core's cache (see above).
// Where the processor offers AVX2, 8- and 16-bit runs that do not stream widen to float eight
// lanes a vector, which the twin's SSE2 loop does not match at any length: on the AMD EPYC host,
// three runs at load about 1, 8-bit sources measured 1.23 to 1.65 of the twin on 64 elements and
// 1.23 to 2.5 from 128 to 65536, 16-bit sources 1.21 to 1.33 on 64 and 1.1 to 2.3 from 128 to
// 65536. Runs that stream keep the SSE2 path and its choices above.
// Where the processor runs 256-bit vectors as two 128-bit halves (RowVectorsHalved: AMD's first Zen
// cores and their kin, see Platform::vectorsRunHalved), the eight-lane form gains nothing: on an
// AMD EPYC family 23 model 1 (Zen 1) VM, pinned to one processor at load 1 to 3.5, it measured
// 0.90 to 0.91 of the twin on 64 elements from 8-bit sources and 0.80 to 0.91 from 16-bit ones,
// and on 4096 elements 0.99 to 1.16 and 0.87 to 0.98. Such a core stores 16 bytes a cycle at most,
// so there the widening runs four lanes a vector (SSE4.1's zero extension under the AVX2 mark),
// with aligned stores from the target's first 16-byte boundary; on that host, three runs at load 1
// to 3, 8-bit sources measured 1.26 to 1.68 of the twin from 128 to 16384 elements and 16-bit ones
// 1.15 to 1.39 from 128 to 512 on a boundary and 1.19 to 1.53 off one. The twin takes:
// - runs shorter than RowHalvedOwnFrom: on 64 elements the call costs what the form saves (8-bit
//   sources 1.03 to 1.28, 16-bit ones 0.91 to 1.15);
// - 8-bit sources to a target off its element's alignment, which the form cannot align: 0.96 to
//   1.06 at every length (16-bit sources measured 1.5 to 2.0 there and keep the form);
// - 16-bit sources to a 16-byte boundary from RowHalvedTwinFromU16ToF32OnBoundary: both sides
//   store as fast as the core does, 1.04 to 1.11 from 1024 to 16384 elements;
// - copies of at most RowHalvedTwinCopyUpToBytes: the C library's copy measured 0.80 to 0.94 of the
//   twin on 256 bytes of 8- and 16-bit elements, on 512 bytes 0.86 to 0.90 to a boundary and 1.03
//   to 1.09 off one (floats, the same 16-byte moves on the twin's side: 0.80 to 1.5, by where the
//   heap put source and target);
// - copies to a 16-byte boundary from RowHalvedTwinCopyOnBoundaryFromBytes up to a core's cache:
//   both move 16 bytes a store, the core's limit, and the library's copy measured 0.99 to 1.04 on
//   8 KiB of 16-bit elements, 0.99 to 1.01 on 16 KiB of 8-bit ones and 0.98 to 1.07 of floats in
//   most runs. Some placements of source and target slow the twin's loop alone (floats: 1.7 to
//   1.96 in one run; 16 KiB copied on its own took the twin 1.6 to 2.1 times as long at some
//   distances between the two, 0.97 to 1.05 at most), and a few the library's copy alone (0.69):
//   neither side is faster by a fact the converter can read. Shorter ones keep the library's copy,
//   which gains the twin's start (4 KiB of 8-bit elements: 1.93 to 2.07 in seven runs, 1.06 to 1.09
//   in three with another placement; 1 to 2 KiB: 1.21 to 2.3), as do copies off a boundary, whose
//   stores the library's copy aligns (1.47 to 2.04 from 1 KiB on).

namespace Vemar::DataStorage {

// The second-level cache this processor reports, in bytes (0 when it reports none), read once
// when the program starts: a plain load for the converters, which a call of 64 elements (a few
// nanoseconds) cannot afford to wait on a lock or a call for.
extern const int64_t RowReportedLevel2Bytes;

// Whether this processor widens 8- and 16-bit runs to float eight lanes a vector (AVX2), read once
// when the program starts, as the cache size is.
extern const bool RowWideningAvx2;

// Whether this processor has AVX2 but runs 256-bit vectors as two 128-bit halves
// (Platform::vectorsRunHalved), read once when the program starts, as the cache size is.
extern const bool RowVectorsHalved;

// The conversions that have that AVX2 form.
template <typename D, typename S>
constexpr bool rowWidensToFloat = std::is_same_v<D, f32> && (std::is_same_v<S, u8> || std::is_same_v<S, u16>);

// No core's own cache is taken as smaller, so that shorter runs are decided without asking.
constexpr int64_t RowCoreCacheAtLeastBytes = int64_t(256) << 10;

// The bytes of a core's own cache the converters choose by, for a reported second-level cache:
// that cache (at least RowCoreCacheAtLeastBytes), or 2 MiB when none is reported.
inline int64_t rowCoreCacheBytes(int64_t reportedLevel2)
{
    return reportedLevel2 > 0 ? std::max(reportedLevel2, RowCoreCacheAtLeastBytes) : int64_t(2) << 20;
}

// The shortest runs, in elements, of 8-bit and of 16-bit sources to float that go to the scalar
// twin when they do not stream.
constexpr int32_t RowTwinFromU8ToF32 = 1024;
constexpr int32_t RowTwinFromU16ToF32 = 64;
// The longest 8- and 16-bit copies, in bytes, that go to the scalar twin.
constexpr int64_t RowTwinCopyUpToBytes = 128;
// How many times a core's cache the source and target of a widening run (from an 8-bit source, or
// from a 16-bit one to float) must take together for it to keep the streaming stores.
constexpr int64_t RowWideningStreamingCoreCaches = 32;
// The shortest runs, in elements, of 8-bit to 16-bit widening to a target off a 16-byte boundary
// that go to the scalar twin when they do not stream.
constexpr int32_t RowTwinFromU8ToU16Unaligned = 2048;

// Whether n elements (a whole number of steps) to dst take the streaming stores; the source pointer
// only names the format. Copies between equal formats never do.
template <typename D, typename S>
inline bool rowConvertStreams(int32_t n, const D* dst, const S*, int64_t reportedLevel2 = RowReportedLevel2Bytes)
{
    if constexpr (std::is_same_v<D, S>)
        return false;
    const int64_t bytes = int64_t(n) * int64_t(sizeof(D));
    // The first test decides short runs without the reported size.
    return bytes >= RowCoreCacheAtLeastBytes && bytes >= rowCoreCacheBytes(reportedLevel2)
        && reinterpret_cast<uintptr_t>(dst) % sizeof(D) == 0;
}

// Where the processor runs 256-bit vectors as two halves (RowVectorsHalved), the shortest widening
// runs to float, in elements, to a target aligned to its element that keep the four-lane form, ...
constexpr int32_t RowHalvedOwnFrom = 128;
// ... the shortest runs of 16-bit sources to float to a 16-byte boundary that go to the twin, ...
constexpr int32_t RowHalvedTwinFromU16ToF32OnBoundary = 1024;
// ... the longest copies, in bytes, that go to the twin whatever their target, ...
constexpr int64_t RowHalvedTwinCopyUpToBytes = 512;
// ... and the shortest copies, in bytes, to a 16-byte boundary that go to the twin.
constexpr int64_t RowHalvedTwinCopyOnBoundaryFromBytes = 8192;

// Whether RowKernel_convert<D, S> hands count elements to dst to its scalar twin; the source
// pointer only names the format.
template <typename D, typename S>
inline bool rowConvertTakesScalarTwin(int32_t count, const D* dst, const S* src,
    int64_t reportedLevel2 = RowReportedLevel2Bytes, bool wideningAvx2 = RowWideningAvx2,
    bool halved = RowVectorsHalved)
{
    const int32_t n = count / KernelStep * KernelStep;
    if (n <= 0)
        return false;
    const int64_t targetBytes = int64_t(n) * int64_t(sizeof(D));
    // A run short of any core's cache neither streams nor passes it.
    const int64_t core
        = targetBytes < RowCoreCacheAtLeastBytes ? RowCoreCacheAtLeastBytes : rowCoreCacheBytes(reportedLevel2);
    const uintptr_t target = reinterpret_cast<uintptr_t>(dst);
    if constexpr (std::is_same_v<D, S>) {
        if (halved && targetBytes <= core
            && (targetBytes <= RowHalvedTwinCopyUpToBytes
                || (target % 16 == 0 && targetBytes >= RowHalvedTwinCopyOnBoundaryFromBytes)))
            return true;
        return (targetBytes <= RowTwinCopyUpToBytes && !std::is_same_v<D, f32>) || targetBytes > core;
    }
    const bool streams = rowConvertStreams(n, dst, src, reportedLevel2);
    const int64_t bothBytes = int64_t(n) * int64_t(sizeof(D) + sizeof(S));
    const bool widens = std::is_same_v<S, u8> || (std::is_same_v<D, f32> && std::is_same_v<S, u16>);
    const bool shortStream = widens && streams && bothBytes < RowWideningStreamingCoreCaches * core;
    if constexpr (rowWidensToFloat<D, S>) {
        if (wideningAvx2 && !streams && !halved)
            return false;
        if (wideningAvx2 && !streams) {
            if (target % sizeof(f32) != 0)
                return std::is_same_v<S, u8>;
            if (n < RowHalvedOwnFrom)
                return true;
            return std::is_same_v<S, u16> && target % 16 == 0 && n >= RowHalvedTwinFromU16ToF32OnBoundary;
        }
    }
    if constexpr (std::is_same_v<D, f32> && std::is_same_v<S, u8>)
        return n >= RowTwinFromU8ToF32 && (!streams || shortStream);
    if constexpr (std::is_same_v<D, f32> && std::is_same_v<S, u16>)
        return n >= RowTwinFromU16ToF32 && (!streams || shortStream);
    if constexpr (std::is_same_v<D, u16> && std::is_same_v<S, u8>)
        return shortStream
            || (!streams && n >= RowTwinFromU8ToU16Unaligned && reinterpret_cast<uintptr_t>(dst) % 16 != 0);
    return false;
}

template <typename D, typename S> struct RowKernel_convert
{
    static int32_t process(int32_t count, D* dst, const S* src);
    // The same, with the AVX2 widening to float taken only where wideningAvx2 says (and the
    // processor offers it), and chosen as for a processor that runs 256-bit vectors as two halves
    // where halved says, so that tests run each form on any processor with AVX2.
    static int32_t processBy(int32_t count, D* dst, const S* src, bool wideningAvx2, bool halved = RowVectorsHalved);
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

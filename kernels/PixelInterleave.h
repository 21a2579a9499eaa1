#pragma once

#include <cstdint>

// Interleaving of three or four rows of bytes into one row of 3- or 4-byte pixels and back: the
// inner loop of every 8-bit RGB(A) transfer between planar tiles and a plug-in's buffer. Each has
// a scalar reference and an SSE2 twin with the same results, the 3-byte ones an AVX2 twin as well;
// the plain names run the AVX2 twin where avx2Available() says so, else the SSE2 twin when
// sse2Available() allows it. Rows may have any length; nothing is read or written outside the n
// pixels.

namespace Vemar::DataStorage {

// dst[3i + k] = plane k [i], for i < n. With `streaming`, the SSE2 twin writes 16-byte aligned
// destinations with non-temporal stores; callers end such a transfer with StreamFence. Without it,
// and in the scalar twin, every store goes through the cache.
void InterleaveBytes3(
    uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t n, bool streaming = false);
void InterleaveBytes3Scalar(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t n);
void InterleaveBytes3Sse2(
    uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t n, bool streaming = false);
// The AVX2 twin, 32 pixels a step (the plug-in's 3-byte input is read through it); only where
// avx2Available() says so.
void InterleaveBytes3Avx2(
    uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t n, bool streaming = false);

// The rows of a block at once: for r < rows, the row form into dst + r * dstPitch from plane k at
// pk + r * planePitch, with the same results (a tile's rows in one call, as below). Short rows
// through the cache a page or more apart (a tile's rows in a level-wide buffer), which the
// processor's own prefetching does not follow, have their lines asked for a few rows ahead.
void InterleaveBytes3Rows(uint8_t* dst, int64_t dstPitch, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
    int64_t planePitch, int32_t n, int32_t rows, bool streaming = false);
void InterleaveBytes3RowsAvx2(uint8_t* dst, int64_t dstPitch, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
    int64_t planePitch, int32_t n, int32_t rows, bool streaming = false);

// dst[4i + k] = plane k [i]; `streaming` as above.
void InterleaveBytes4(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
    int32_t n, bool streaming = false);
void InterleaveBytes4Scalar(
    uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3, int32_t n);
void InterleaveBytes4Sse2(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
    int32_t n, bool streaming = false);

// plane k [i] = src[3i + k]. With `streaming`, the SSE2 twins write rows made of whole 64-byte
// lines (64-byte aligned, n a multiple of 64) with non-temporal stores, which spares reading each
// line before it is overwritten; callers end such a transfer with StreamFence. Other rows, and
// the scalar twins, store through the cache.
void DeinterleaveBytes3(uint8_t* p0, uint8_t* p1, uint8_t* p2, const uint8_t* src, int32_t n, bool streaming = false);
void DeinterleaveBytes3Scalar(uint8_t* p0, uint8_t* p1, uint8_t* p2, const uint8_t* src, int32_t n);
void DeinterleaveBytes3Sse2(
    uint8_t* p0, uint8_t* p1, uint8_t* p2, const uint8_t* src, int32_t n, bool streaming = false);
// The AVX2 twin, 32 pixels a step (twice the SSE2 twin's speed: the store of every plug-in output
// runs through it), 64 when streaming, so that each plane's line is stored whole before the next
// plane's; only where avx2Available() says so.
void DeinterleaveBytes3Avx2(
    uint8_t* p0, uint8_t* p1, uint8_t* p2, const uint8_t* src, int32_t n, bool streaming = false);

// The rows of a block at once: for r < rows, the row form over plane k at pk + r * planePitch and
// the pixels at src + r * srcPitch, with the same results. A tile's rows in one call spare the
// per-row choice of twin and set-up, which cost as much as the bytes of a 64-pixel row. The AVX2
// twin streams only when planePitch keeps every row on whole lines.
void DeinterleaveBytes3Rows(uint8_t* p0, uint8_t* p1, uint8_t* p2, int64_t planePitch, const uint8_t* src,
    int64_t srcPitch, int32_t n, int32_t rows, bool streaming = false);
void DeinterleaveBytes3RowsAvx2(uint8_t* p0, uint8_t* p1, uint8_t* p2, int64_t planePitch, const uint8_t* src,
    int64_t srcPitch, int32_t n, int32_t rows, bool streaming = false);

// plane k [i] = src[4i + k]; `streaming` as above.
void DeinterleaveBytes4(
    uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, const uint8_t* src, int32_t n, bool streaming = false);
void DeinterleaveBytes4Scalar(uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, const uint8_t* src, int32_t n);
void DeinterleaveBytes4Sse2(
    uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, const uint8_t* src, int32_t n, bool streaming = false);

// Orders the non-temporal stores of the interleavers before any later store (a no-op without SSE2).
void StreamFence();

} // namespace Vemar::DataStorage

#pragma once

#include <cstdint>

// The 2:1 box reduction of two source rows into one row of a coarser pyramid level: output i is
// the block average of upper[2i], upper[2i + 1], lower[2i] and lower[2i + 1]. Integer samples sum
// exactly and truncate ((a + b + c + d) >> 2); floating-point samples add in the order
// ((a + b) + c) + d and are then multiplied by 0.25, so every path gives the same values: the
// same bits for every output that is a number (signed zeros and infinities too), and a NaN
// wherever one path gives a NaN. A NaN's bits may differ, though: where two NaNs meet in one
// addition (two NaN samples, or a NaN sample and the one an infinity and its negative make), the
// sum keeps one operand's sign and payload, and the scalar twin's compiler may swap the operands.
//
// RowKernel_halfBox is the SSE2 path (call it only when sse2Available() answers 1 or more); it
// reduces the largest multiple of its step that count allows, returns that number and leaves the
// rest to the caller. Scalar::RowKernel_halfBox reduces all count outputs. Pointers need no
// alignment; nothing outside the 2 x count source samples of each row and the count outputs is
// touched.

namespace Vemar::DataStorage {

template <typename T> struct RowKernel_halfBox
{
    static int32_t process(int32_t count, T* dst, const T* upper, const T* lower);
    // rows output rows of count samples each, the scalar twin doing what the steps leave: output
    // row r at dst + r * dstPitch from source rows src + 2r * srcPitch and the one after it
    // (pitches in elements). One call for a whole tile keeps the per-row overhead out of the loop.
    static void processRows(int32_t rows, int32_t count, T* dst, int32_t dstPitch, const T* src, int32_t srcPitch);
    // A whole 64 x 64 tile (pitch 64) from the four 64 x 64 tiles below it, quads upper left,
    // upper right, lower left, lower right. While it works it asks for every cache line of the
    // tiles in ahead (null entries: none), and of aheadOut (null: none) for writing, without
    // waiting for them: the caller names the tiles it reduces and writes next, so that they
    // arrive while this one is computed. Neither is read or written.
    static void processTile(T* dst, const T* const quads[4], const void* const ahead[4], void* aheadOut = nullptr);
};

// The AVX2 twin of the 8-bit path (call it only where avx2Available() answers true): 32 outputs a
// step, then one SSE2-sized step of 16 where that many remain, so that no row length leaves more
// to the scalar twin than the SSE2 path does. Same contract and results as RowKernel_halfBox.
namespace Avx2 {

template <typename T> struct RowKernel_halfBox;

template <> struct RowKernel_halfBox<uint8_t>
{
    static int32_t process(int32_t count, uint8_t* dst, const uint8_t* upper, const uint8_t* lower);
    static void processRows(
        int32_t rows, int32_t count, uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);
    static void processTile(
        uint8_t* dst, const uint8_t* const quads[4], const void* const ahead[4], void* aheadOut = nullptr);
};

// The AVX2 twin of the double path (where avx2Available() answers true): four outputs a step,
// then one SSE2-sized step of two where that many remain. Same contract and results.
template <> struct RowKernel_halfBox<double>
{
    static int32_t process(int32_t count, double* dst, const double* upper, const double* lower);
    static void processRows(
        int32_t rows, int32_t count, double* dst, int32_t dstPitch, const double* src, int32_t srcPitch);
    static void processTile(
        double* dst, const double* const quads[4], const void* const ahead[4], void* aheadOut = nullptr);
};

} // namespace Avx2

namespace Scalar {

template <typename T> struct RowKernel_halfBox
{
    static int32_t process(int32_t count, T* dst, const T* upper, const T* lower);
    static void processRows(int32_t rows, int32_t count, T* dst, int32_t dstPitch, const T* src, int32_t srcPitch);
    static void processTile(T* dst, const T* const quads[4], const void* const ahead[4], void* aheadOut = nullptr);
};

} // namespace Scalar

#define VEMAR_ROW_REDUCTION_DECLARE(T)                                                                                 \
    extern template struct RowKernel_halfBox<T>;                                                                       \
    extern template struct Scalar::RowKernel_halfBox<T>;
VEMAR_ROW_REDUCTION_DECLARE(uint8_t)
VEMAR_ROW_REDUCTION_DECLARE(uint16_t)
VEMAR_ROW_REDUCTION_DECLARE(float)
VEMAR_ROW_REDUCTION_DECLARE(double)
#undef VEMAR_ROW_REDUCTION_DECLARE

} // namespace Vemar::DataStorage

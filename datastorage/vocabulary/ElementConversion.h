#pragma once

#include "datastorage/vocabulary/ChannelType.h"

#include <cstdint>

// Conversions, copies, fills and blends of element buffers: the one place where sample values
// change width or representation when data moves between channels, tiles, planes, pyramid levels
// and caller buffers.
//
// Buffers are plain memory owned by the caller. Every function takes untyped pointers plus
// element types, element steps and row pitches in bytes (a step equal to the element size means
// a contiguous row); none allocates, keeps a pointer or takes a lock. Elements need no alignment.
// The destination comes first.
//
// Conversion rules (source -> destination): 8 -> 16 bit x * 257; 16 -> 8 bit (x + 127) / 257;
// integers -> float multiply by the nearest float (or double) to 1/255 or 1/65535; float and
// double -> integers round x * 255 or x * 65535 to nearest, ties to even, clamped to the
// target's range with NaN giving 0; float <-> double widen exactly or narrow to nearest. A raw
// type n > 0 only copies to itself. Any other pair (and any value that is not an element type,
// see isChannelType) is refused with the critical message
// "can't convert memory for src type: %d, dst type: %d\n", leaving the destination untouched.

namespace Vemar::DataStorage {

// Converts height rows of width elements. Element i of row r lies at dst + r * dstPitch +
// i * dstStep (likewise for the source). True when the pair is supported, also when there is
// nothing to convert (width or height 0 or less).
bool ConvertMemory(void* dst, const void* src, ChannelType dstType, ChannelType srcType, int width, int height,
    int dstStep, int srcStep, int dstPitch, int srcPitch);

// Converts count back-to-back elements; with count 1 it converts one element value. A negative
// count converts nothing.
bool ConvertMemoryContiguous(void* dst, const void* src, ChannelType dstType, ChannelType srcType, int count);

// Converts one row of count elements with the given element steps.
bool ConvertMemoryRow(
    void* dst, const void* src, ChannelType dstType, ChannelType srcType, int count, int dstStep, int srcStep);

// Writes the element at value (elementSize bytes, read before the first store, so it may lie in
// the destination) into rows rows of count back-to-back elements, pitch bytes apart. An element
// size outside 1..127, a count or row count of 0 or less writes nothing.
void FillElements(void* dst, const void* value, int elementSize, int count, int rows, int pitch);

// The same with elements step bytes apart.
void FillElementsStrided(void* dst, const void* value, int elementSize, int count, int rows, int step, int pitch);

// One back-to-back run of count elements.
void FillElementsRow(void* dst, const void* value, int elementSize, int count);

// Moves each of count elements of dst toward the element of src at the same index by factor in
// (0, 1]. A factor of 0 or less changes nothing and succeeds; different or non-numeric types
// fail without a message.
bool BlendMemory(void* dst, const void* src, ChannelType dstType, ChannelType srcType, float factor, int count);

// Moves each element of dst toward src by the weight at the same index times factor; weights
// have the elements' type.
bool BlendMemoryMasked(void* dst, const void* src, const void* weights, ChannelType type, ChannelType weightsType,
    float factor, int count);

// (x - fromLow) / (fromHigh - fromLow) * (toHigh - toLow) + toLow, every step in single
// precision (an empty source range divides by zero).
float RemapRange(float x, float fromLow, float fromHigh, float toLow, float toHigh);

// Greatest common divisor of the magnitudes of a and b; gcd(x, 0) = |x|, gcd(0, 0) = 0.
int GreatestCommonDivisor(int a, int b);

} // namespace Vemar::DataStorage

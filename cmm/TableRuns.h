#pragma once

#include "cmm/Precalc8.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Runs of one value at the ends of a 16-bit table: how many entries from the start, or back from
// the end, hold exactly that value. A curve's reversal asks for the flat runs of 0 and 0xFFFF at
// its table's ends at every call, and a gamma curve's first tens of entries round to 0: eight
// entries a step where CMMUsesSSE2() allows, one at a time in the scalar twins, the same counts.
// Each reads only the count entries it is given. Any thread.

namespace Vemar::CMM {

inline int LeadingRunScalar(const uint16_t* table, int count, uint16_t value)
{
    int n = 0;
    while (n < count && table[n] == value)
        ++n;
    return n;
}

inline int TrailingRunScalar(const uint16_t* table, int count, uint16_t value)
{
    int n = 0;
    while (n < count && table[count - 1 - n] == value)
        ++n;
    return n;
}

#if defined(__SSE2__)

namespace TableRunsDetail {

// The byte mask of the eight entries at from that equal value: two bits an entry, the first
// entry's lowest.
inline int equalMask(const uint16_t* from, __m128i value)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), value));
}

} // namespace TableRunsDetail

inline int LeadingRun(const uint16_t* table, int count, uint16_t value)
{
    if (!CMMUsesSSE2())
        return LeadingRunScalar(table, count, value);
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    int n = 0;
    for (; n + 8 <= count; n += 8) {
        const int mask = TableRunsDetail::equalMask(table + n, v);
        if (mask != 0xFFFF)
            return n + __builtin_ctz(~unsigned(mask)) / 2;
    }
    return n + LeadingRunScalar(table + n, count - n, value);
}

inline int TrailingRun(const uint16_t* table, int count, uint16_t value)
{
    if (!CMMUsesSSE2())
        return TrailingRunScalar(table, count, value);
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    int n = 0;
    for (; n + 8 <= count; n += 8) {
        const int mask = TableRunsDetail::equalMask(table + count - n - 8, v);
        // The last entry's bits are the highest: the equal entries at the end are its leading ones.
        if (mask != 0xFFFF)
            return n + __builtin_clz((~unsigned(mask) & 0xFFFFu) << 16) / 2;
    }
    return n + TrailingRunScalar(table, count - n, value);
}

#else

inline int LeadingRun(const uint16_t* table, int count, uint16_t value)
{
    return LeadingRunScalar(table, count, value);
}

inline int TrailingRun(const uint16_t* table, int count, uint16_t value)
{
    return TrailingRunScalar(table, count, value);
}

#endif

} // namespace Vemar::CMM

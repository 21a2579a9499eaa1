#pragma once

// Plain memory for the floors beside the image store's operations: buffers of the kind tile memory
// is made of (whole pages from the system, large pages where it offers them on request, as tile
// memory asks), written once when made so that no timed pass pays for first touches. A floor on
// such memory does what its row does to memory, with no tile store, no pins and no arithmetic to
// speak of, so the row's time over the floor's holds the row's own work and not the host's memory
// or page settings. Used on one thread.

#include "platform/PageMemory.h"

#include <benchmark/benchmark.h>

#include <emmintrin.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

class PlainBuffer
{
public:
    PlainBuffer(std::size_t bytes, uint8_t fill)
        : region_(bytes)
    {
        std::memset(region_.data(), fill, bytes);
    }

    uint8_t* data() const { return region_.data(); }
    std::size_t size() const { return region_.size(); }

private:
    Vemar::Platform::PageRegion region_;
};

// One pass over bytes (a multiple of 16) of plain planes: the target stored 16 bytes at a time,
// each store the fold of a load of every source at the same place and, when inPlace, of the target
// itself (inverted, so that a pass over the target alone is an invert in place). The planes start
// on 16-byte boundaries.
template <int Sources, bool InPlace> void plainPass(uint8_t* target, const uint8_t* const sources[], std::size_t bytes)
{
    const __m128i ones = _mm_set1_epi8(-1);
    for (std::size_t i = 0; i < bytes; i += 16) {
        __m128i v = ones;
        if (InPlace)
            v = _mm_xor_si128(v, _mm_load_si128(reinterpret_cast<const __m128i*>(target + i)));
        for (int s = 0; s < Sources; ++s)
            v = _mm_xor_si128(v, _mm_load_si128(reinterpret_cast<const __m128i*>(sources[s] + i)));
        _mm_store_si128(reinterpret_cast<__m128i*>(target + i), v);
    }
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
}

// The floor of a whole filter run through the exchange, in milliseconds: four memcpy passes over
// bytes between a and b (the document into the mapping and out of it, the result back the same
// way), which a run cannot beat.
inline double fourCopiesMs(uint8_t* a, uint8_t* b, std::size_t bytes)
{
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < 4; ++pass) {
        std::memcpy(pass % 2 ? a : b, pass % 2 ? b : a, bytes);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

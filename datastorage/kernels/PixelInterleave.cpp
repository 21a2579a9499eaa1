/*
 * Converts rows of pixels between separate byte planes and interleaved form, with three or four
 * bytes per pixel. The unsuffixed functions ask sse2Available on each call and pick the SSE2 or
 * the scalar kernel; the SSE2 kernels handle blocks of 16 pixels and leave the remainder to the
 * scalar ones. Some kernels write past the cache: the three-byte interleaver whenever its
 * destination is 16-byte aligned, the deinterleavers only on request and for whole cache lines. No
 * kernel fences its own writes, so StreamFence has to follow the last row before another thread
 * uses the result.
 */
#include "datastorage/kernels/PixelInterleave.h"

#include "datastorage/kernels/SimdSwitch.h"

#include <emmintrin.h>

#include <cstring>
#include <initializer_list>

namespace Vemar::DataStorage {

namespace {

// Pixels per SSE2 block: one register from each plane, so 48 or 64 interleaved bytes.
constexpr int32_t Step = 16;

// Per 64-bit lane: bytes 0-2 kept, and bytes 3-5 taken from bytes 4-6 (two 3-byte pixels of two
// 4-byte lanes packed into 6 bytes).
inline __m128i packPairs(__m128i q)
{
    const __m128i low = _mm_set1_epi64x(0x0000000000FFFFFFLL);
    // A lane a b c 0 d e f 0 becomes a b c d e f 0 0: the shift by one byte brings d e f to bytes
    // 3-5, and the mask drops the c and filler bytes that moved along.
    const __m128i high = _mm_set1_epi64x(0x0000FFFFFF000000LL);
    return _mm_or_si128(_mm_and_si128(q, low), _mm_and_si128(_mm_srli_epi64(q, 8), high));
}

// Byte k of every 32-bit lane of four registers, as 16 bytes.
inline __m128i gatherByte(__m128i a, __m128i b, __m128i c, __m128i d, int k)
{
    const __m128i mask = _mm_set1_epi32(0xFF);
    // k runs from 0 to 3; for k = 2 each lane is shifted by 16 bits, which brings its third byte
    // to the bottom for the mask.
    const __m128i count = _mm_cvtsi32_si128(8 * k);
    const __m128i a1 = _mm_and_si128(_mm_srl_epi32(a, count), mask);
    const __m128i b1 = _mm_and_si128(_mm_srl_epi32(b, count), mask);
    const __m128i c1 = _mm_and_si128(_mm_srl_epi32(c, count), mask);
    const __m128i d1 = _mm_and_si128(_mm_srl_epi32(d, count), mask);
    // Both packs saturate, but after masking each lane is 0 to 255, so no value changes. The order
    // stays a, b, c, d, which is pixel order.
    return _mm_packus_epi16(_mm_packs_epi32(a1, b1), _mm_packs_epi32(c1, d1));
}

inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store16(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// p must be 16-byte aligned, or the streaming store faults. The deinterleavers meet this through
// wholeLines and by advancing 16 bytes at a time.
inline void stream16(uint8_t* p, __m128i v)
{
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
}

// Whether every destination row is made of whole 64-byte cache lines, which may then be written
// past the cache (partial lines would be flushed piecemeal).
inline bool wholeLines(int32_t n, std::initializer_list<const uint8_t*> rows)
{
    // n counts bytes per plane row: 128 qualifies, 96 does not. As 64 is a multiple of Step, a row
    // that passes leaves nothing for the scalar tail and is streamed completely.
    if (n <= 0 || n % 64 != 0)
        return false;
    for (const uint8_t* row : rows)
        if ((reinterpret_cast<uintptr_t>(row) & 63) != 0)
            return false;
    return true;
}

} // namespace

// dst must not overlap the planes: writing at 3 * i runs ahead of reading at i, so plane bytes
// would be overwritten before they are read.
void InterleaveBytes3Scalar(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        dst[3 * i] = p0[i];
        dst[3 * i + 1] = p1[i];
        dst[3 * i + 2] = p2[i];
    }
}

void InterleaveBytes4Scalar(
    uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        dst[4 * i] = p0[i];
        dst[4 * i + 1] = p1[i];
        dst[4 * i + 2] = p2[i];
        dst[4 * i + 3] = p3[i];
    }
}

void DeinterleaveBytes3Scalar(uint8_t* p0, uint8_t* p1, uint8_t* p2, const uint8_t* src, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        p0[i] = src[3 * i];
        p1[i] = src[3 * i + 1];
        p2[i] = src[3 * i + 2];
    }
}

void DeinterleaveBytes4Scalar(uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, const uint8_t* src, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        p0[i] = src[4 * i];
        p1[i] = src[4 * i + 1];
        p2[i] = src[4 * i + 2];
        p3[i] = src[4 * i + 3];
    }
}

// Twelve contiguous bytes (0-11) from the two 6-byte halves packPairs leaves in each 64-bit lane.
inline __m128i compact12(__m128i packed)
{
    // The first mask keeps bytes 0-5. The second keeps bytes 6-11 after the shift by two bytes has
    // moved the upper half down from bytes 8-13. Bytes 12-15 end as zero, which lets the caller
    // join neighbouring results with a plain OR.
    const __m128i first = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
    const __m128i second = _mm_set_epi32(0, -1, 0xFFFF0000, 0);
    return _mm_or_si128(_mm_and_si128(packed, first), _mm_and_si128(_mm_srli_si128(packed, 2), second));
}

void InterleaveBytes3Sse2(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t n)
{
    // Stands in as a fourth plane, so that each pixel first fills a 4-byte lane p0 p1 p2 0;
    // packPairs then squeezes the zero out.
    const __m128i zero = _mm_setzero_si128();
    // Aligned rows are written whole 16 bytes at a time, bypassing the cache: a large transfer
    // then costs no reads of the buffer it overwrites. StreamFence orders them before the buffer
    // is handed on.
    const bool aligned = (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
    int32_t i = 0;
    for (; i + Step <= n; i += Step) {
        const __m128i a = load16(p0 + i);
        const __m128i b = load16(p1 + i);
        const __m128i c = load16(p2 + i);
        const __m128i abLow = _mm_unpacklo_epi8(a, b);
        const __m128i abHigh = _mm_unpackhi_epi8(a, b);
        const __m128i cLow = _mm_unpacklo_epi8(c, zero);
        const __m128i cHigh = _mm_unpackhi_epi8(c, zero);
        // q0 to q3 hold pixels 0-3, 4-7, 8-11 and 12-15, twelve bytes each.
        const __m128i q0 = compact12(packPairs(_mm_unpacklo_epi16(abLow, cLow)));
        const __m128i q1 = compact12(packPairs(_mm_unpackhi_epi16(abLow, cLow)));
        const __m128i q2 = compact12(packPairs(_mm_unpacklo_epi16(abHigh, cHigh)));
        const __m128i q3 = compact12(packPairs(_mm_unpackhi_epi16(abHigh, cHigh)));
        // Four 12-byte pieces fill three registers: out0 takes q0 and bytes 0-3 of q1, out1 bytes
        // 4-11 of q1 and 0-7 of q2, out2 bytes 8-11 of q2 and all of q3.
        const __m128i out0 = _mm_or_si128(q0, _mm_slli_si128(q1, 12));
        const __m128i out1 = _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8));
        const __m128i out2 = _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4));
        auto* out = reinterpret_cast<__m128i*>(dst + 3 * i);
        // Testing dst once is enough: i grows by 16, so 3 * i grows by 48 and each block keeps the
        // alignment of the first.
        if (aligned) {
            _mm_stream_si128(out, out0);
            _mm_stream_si128(out + 1, out1);
            _mm_stream_si128(out + 2, out2);
        } else {
            _mm_storeu_si128(out, out0);
            _mm_storeu_si128(out + 1, out1);
            _mm_storeu_si128(out + 2, out2);
        }
    }
    // The last n - i pixels, at most 15. For n = 20 one block writes bytes 0-47 and this call
    // writes pixels 16-19 from dst + 48. When n is below 16 it does the whole row.
    InterleaveBytes3Scalar(dst + 3 * i, p0 + i, p1 + i, p2 + i, n - i);
}

// Two rounds of unpacking suffice here, since four planes fill the 4-byte lanes exactly: bytes
// pair up as p0 p1 and p2 p3, then the pairs join into pixels. The stores are ordinary unaligned
// ones, whatever the alignment of dst.
void InterleaveBytes4Sse2(
    uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3, int32_t n)
{
    int32_t i = 0;
    for (; i + Step <= n; i += Step) {
        const __m128i a = load16(p0 + i);
        const __m128i b = load16(p1 + i);
        const __m128i c = load16(p2 + i);
        const __m128i d = load16(p3 + i);
        const __m128i abLow = _mm_unpacklo_epi8(a, b);
        const __m128i abHigh = _mm_unpackhi_epi8(a, b);
        const __m128i cdLow = _mm_unpacklo_epi8(c, d);
        const __m128i cdHigh = _mm_unpackhi_epi8(c, d);
        uint8_t* out = dst + 4 * i;
        // The low halves give pixels 0-3 and 4-7, the high halves 8-11 and 12-15, so the stores
        // run in pixel order.
        store16(out, _mm_unpacklo_epi16(abLow, cdLow));
        store16(out + 16, _mm_unpackhi_epi16(abLow, cdLow));
        store16(out + 32, _mm_unpacklo_epi16(abHigh, cdHigh));
        store16(out + 48, _mm_unpackhi_epi16(abHigh, cdHigh));
    }
    InterleaveBytes4Scalar(dst + 4 * i, p0 + i, p1 + i, p2 + i, p3 + i, n - i);
}

// One round of the 3-way byte shuffle: each round interleaves the halves of three registers so
// that after four rounds every register holds one channel (bytes 3i + k end in register k).
inline void shuffleRound(__m128i& a, __m128i& b, __m128i& c)
{
    // Over the 48 bytes of a, b, c in sequence, a round moves byte j to 2j, less 47 once j reaches
    // 24. Four rounds multiply by 16 modulo 47, which takes 3i + k to i + 16k. Byte 4, the second
    // pixel's middle byte, goes 8, 16, 32, 17: register b, byte 1. All three results are computed
    // before any input is replaced, because each input feeds two of them.
    const __m128i x = _mm_unpacklo_epi8(a, _mm_unpackhi_epi64(b, b));
    const __m128i y = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a, a), c);
    const __m128i z = _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(c, c));
    a = x;
    b = y;
    c = z;
}

void DeinterleaveBytes3Sse2(uint8_t* p0, uint8_t* p1, uint8_t* p2, const uint8_t* src, int32_t n, bool streaming)
{
    // streaming is only a request: if one of the rows is misaligned or n is not a multiple of 64,
    // all three planes get ordinary stores.
    const bool stream = streaming && wholeLines(n, {p0, p1, p2});
    int32_t i = 0;
    for (; i + Step <= n; i += Step) {
        const uint8_t* in = src + 3 * i;
        __m128i a = load16(in);
        __m128i b = load16(in + 16);
        __m128i c = load16(in + 32);
        // Exactly four rounds are needed; with fewer or more the channels would be mixed across
        // the registers again.
        shuffleRound(a, b, c);
        shuffleRound(a, b, c);
        shuffleRound(a, b, c);
        shuffleRound(a, b, c);
        if (stream) {
            stream16(p0 + i, a);
            stream16(p1 + i, b);
            stream16(p2 + i, c);
        } else {
            store16(p0 + i, a);
            store16(p1 + i, b);
            store16(p2 + i, c);
        }
    }
    DeinterleaveBytes3Scalar(p0 + i, p1 + i, p2 + i, src + 3 * i, n - i);
}

void DeinterleaveBytes4Sse2(
    uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, const uint8_t* src, int32_t n, bool streaming)
{
    const bool stream = streaming && wholeLines(n, {p0, p1, p2, p3});
    int32_t i = 0;
    for (; i + Step <= n; i += Step) {
        const uint8_t* in = src + 4 * i;
        // Each register holds four whole pixels, so byte k of every 32-bit lane belongs to plane
        // k, and four gathers separate the block.
        const __m128i a = load16(in);
        const __m128i b = load16(in + 16);
        const __m128i c = load16(in + 32);
        const __m128i d = load16(in + 48);
        if (stream) {
            stream16(p0 + i, gatherByte(a, b, c, d, 0));
            stream16(p1 + i, gatherByte(a, b, c, d, 1));
            stream16(p2 + i, gatherByte(a, b, c, d, 2));
            stream16(p3 + i, gatherByte(a, b, c, d, 3));
        } else {
            store16(p0 + i, gatherByte(a, b, c, d, 0));
            store16(p1 + i, gatherByte(a, b, c, d, 1));
            store16(p2 + i, gatherByte(a, b, c, d, 2));
            store16(p3 + i, gatherByte(a, b, c, d, 3));
        }
    }
    DeinterleaveBytes4Scalar(p0 + i, p1 + i, p2 + i, p3 + i, src + 4 * i, n - i);
}

// Orders the streamed writes before any later store, such as one that tells another thread the
// buffer is ready. It tests the same condition as the dispatchers below, whose scalar path streams
// nothing and needs no fence.
void StreamFence()
{
    if (sse2Available() >= 1)
        _mm_sfence();
}

void InterleaveBytes3(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t n)
{
    if (sse2Available() >= 1)
        InterleaveBytes3Sse2(dst, p0, p1, p2, n);
    else
        InterleaveBytes3Scalar(dst, p0, p1, p2, n);
}

void InterleaveBytes4(
    uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3, int32_t n)
{
    if (sse2Available() >= 1)
        InterleaveBytes4Sse2(dst, p0, p1, p2, p3, n);
    else
        InterleaveBytes4Scalar(dst, p0, p1, p2, p3, n);
}

// streaming has no effect on the scalar path. On the SSE2 path a caller passing true owes a
// StreamFence once its rows are done.
void DeinterleaveBytes3(uint8_t* p0, uint8_t* p1, uint8_t* p2, const uint8_t* src, int32_t n, bool streaming)
{
    if (sse2Available() >= 1)
        DeinterleaveBytes3Sse2(p0, p1, p2, src, n, streaming);
    else
        DeinterleaveBytes3Scalar(p0, p1, p2, src, n);
}

void DeinterleaveBytes4(
    uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, const uint8_t* src, int32_t n, bool streaming)
{
    if (sse2Available() >= 1)
        DeinterleaveBytes4Sse2(p0, p1, p2, p3, src, n, streaming);
    else
        DeinterleaveBytes4Scalar(p0, p1, p2, p3, src, n);
}

} // namespace Vemar::DataStorage

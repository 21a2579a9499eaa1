#include "kernels/PixelInterleave.h"

#include "kernels/Avx2Functions.h"
#include "kernels/SimdSwitch.h"
#include "platform/CpuFeatures.h"

#include <emmintrin.h>

#include <cstring>
#include <initializer_list>

namespace Vemar::DataStorage {

namespace {

constexpr int32_t Step = 16;

// Byte k of every 32-bit lane of four registers, as 16 bytes.
inline __m128i gatherByte(__m128i a, __m128i b, __m128i c, __m128i d, int k)
{
    const __m128i mask = _mm_set1_epi32(0xFF);
    const __m128i count = _mm_cvtsi32_si128(8 * k);
    const __m128i a1 = _mm_and_si128(_mm_srl_epi32(a, count), mask);
    const __m128i b1 = _mm_and_si128(_mm_srl_epi32(b, count), mask);
    const __m128i c1 = _mm_and_si128(_mm_srl_epi32(c, count), mask);
    const __m128i d1 = _mm_and_si128(_mm_srl_epi32(d, count), mask);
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

inline void stream16(uint8_t* p, __m128i v)
{
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
}

// A store past the cache when stream is set, else through it.
inline void put16(uint8_t* p, __m128i v, bool stream)
{
    if (stream)
        stream16(p, v);
    else
        store16(p, v);
}

// Whether every destination row is made of whole 64-byte cache lines, which may then be written
// past the cache (partial lines would be flushed piecemeal).
inline bool wholeLines(int32_t n, std::initializer_list<const uint8_t*> rows)
{
    if (n <= 0 || n % 64 != 0)
        return false;
    for (const uint8_t* row : rows)
        if ((reinterpret_cast<uintptr_t>(row) & 63) != 0)
            return false;
    return true;
}

// The three-way weave works on lanes of two units (bytes, then 16-bit, then 32-bit units): from
// planes a, b, c it makes x = (a.lo, b.lo), y = (c.lo, a.hi), z = (b.hi, c.hi) per lane, three
// planes of units twice as wide whose sequence x y z x y z ... is the same stream of bytes. After
// three rounds the units are 64 bits wide and three 64-bit moves place them. Masks and shifts
// within lanes run on more ports than byte shuffles, and the whole takes about half the
// operations of building 4-byte pixels and squeezing out every fourth byte.
struct Lanes16
{
    static __m128i low() { return _mm_set1_epi16(0x00FF); }
    static __m128i high() { return _mm_set1_epi16(-256); }
    static __m128i up(__m128i v) { return _mm_slli_epi16(v, 8); }
    static __m128i down(__m128i v) { return _mm_srli_epi16(v, 8); }
};

struct Lanes32
{
    static __m128i low() { return _mm_set1_epi32(0xFFFF); }
    static __m128i high() { return _mm_set1_epi32(int32_t(0xFFFF0000u)); }
    static __m128i up(__m128i v) { return _mm_slli_epi32(v, 16); }
    static __m128i down(__m128i v) { return _mm_srli_epi32(v, 16); }
};

struct Lanes64
{
    static __m128i low() { return _mm_set_epi32(0, -1, 0, -1); }
    static __m128i high() { return _mm_set_epi32(-1, 0, -1, 0); }
    static __m128i up(__m128i v) { return _mm_slli_epi64(v, 32); }
    static __m128i down(__m128i v) { return _mm_srli_epi64(v, 32); }
};

template <typename L> inline void weave3(__m128i& a, __m128i& b, __m128i& c)
{
    const __m128i x = _mm_or_si128(_mm_and_si128(a, L::low()), L::up(b));
    const __m128i y = _mm_or_si128(_mm_and_si128(c, L::low()), _mm_and_si128(a, L::high()));
    const __m128i z = _mm_or_si128(L::down(b), _mm_and_si128(c, L::high()));
    a = x;
    b = y;
    c = z;
}

// The inverse round: the planes a, b, c of half-size units back from x, y, z.
template <typename L> inline void unweave3(__m128i& x, __m128i& y, __m128i& z)
{
    const __m128i a = _mm_or_si128(_mm_and_si128(x, L::low()), _mm_and_si128(y, L::high()));
    const __m128i b = _mm_or_si128(L::down(x), L::up(z));
    const __m128i c = _mm_or_si128(_mm_and_si128(y, L::low()), _mm_and_si128(z, L::high()));
    x = a;
    y = b;
    z = c;
}

} // namespace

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

void InterleaveBytes3Sse2(
    uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t n, bool streaming)
{
    // Aligned rows may be written whole 16 bytes at a time past the cache: a large transfer then
    // costs no reads of the buffer it overwrites. StreamFence orders them before the buffer is
    // handed on.
    const bool stream = streaming && (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
    int32_t i = 0;
    for (; i + Step <= n; i += Step) {
        __m128i a = load16(p0 + i);
        __m128i b = load16(p1 + i);
        __m128i c = load16(p2 + i);
        weave3<Lanes16>(a, b, c);
        weave3<Lanes32>(a, b, c);
        weave3<Lanes64>(a, b, c);
        uint8_t* out = dst + 3 * i;
        const __m128i out0 = _mm_unpacklo_epi64(a, b);
        const __m128i out1 = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(a), _mm_castsi128_pd(c)));
        const __m128i out2 = _mm_unpackhi_epi64(b, c);
        put16(out, out0, stream);
        put16(out + 16, out1, stream);
        put16(out + 32, out2, stream);
    }
    InterleaveBytes3Scalar(dst + 3 * i, p0 + i, p1 + i, p2 + i, n - i);
}

void InterleaveBytes4Sse2(
    uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3, int32_t n, bool streaming)
{
    const bool stream = streaming && (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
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
        const __m128i out0 = _mm_unpacklo_epi16(abLow, cdLow);
        const __m128i out1 = _mm_unpackhi_epi16(abLow, cdLow);
        const __m128i out2 = _mm_unpacklo_epi16(abHigh, cdHigh);
        const __m128i out3 = _mm_unpackhi_epi16(abHigh, cdHigh);
        put16(out, out0, stream);
        put16(out + 16, out1, stream);
        put16(out + 32, out2, stream);
        put16(out + 48, out3, stream);
    }
    InterleaveBytes4Scalar(dst + 4 * i, p0 + i, p1 + i, p2 + i, p3 + i, n - i);
}

namespace {

// The three planes' 16 bytes of the 16 pixels at in.
inline void split16(const uint8_t* in, __m128i& a, __m128i& b, __m128i& c)
{
    const __m128d in0 = _mm_castsi128_pd(load16(in));
    const __m128d in1 = _mm_castsi128_pd(load16(in + 16));
    const __m128d in2 = _mm_castsi128_pd(load16(in + 32));
    // The 64-bit units in the order the weave leaves them: 0 and 3, 1 and 4, 2 and 5.
    a = _mm_castpd_si128(_mm_move_sd(in1, in0));
    b = _mm_castpd_si128(_mm_shuffle_pd(in0, in2, 1));
    c = _mm_castpd_si128(_mm_move_sd(in2, in1));
    unweave3<Lanes64>(a, b, c);
    unweave3<Lanes32>(a, b, c);
    unweave3<Lanes16>(a, b, c);
}

// Plane k's 16 bytes of the 16 pixels of four bytes at in.
inline __m128i gather16(const uint8_t* in, int k)
{
    return gatherByte(load16(in), load16(in + 16), load16(in + 32), load16(in + 48), k);
}

} // namespace

void DeinterleaveBytes3Sse2(uint8_t* p0, uint8_t* p1, uint8_t* p2, const uint8_t* src, int32_t n, bool streaming)
{
    const bool stream = streaming && wholeLines(n, {p0, p1, p2});
    int32_t i = 0;
    // Streamed, each plane's whole line is stored before the next plane's, as the AVX2 twin does:
    // lines of several planes filled in turns are written out to memory in pieces by some
    // processors.
    for (; stream && i + 64 <= n; i += 64) {
        __m128i lines[3][4];
        for (int32_t step = 0; step < 4; ++step)
            split16(src + 3 * (i + 16 * step), lines[0][step], lines[1][step], lines[2][step]);
        uint8_t* const planes[3] = {p0, p1, p2};
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t step = 0; step < 4; ++step)
                stream16(planes[k] + i + 16 * step, lines[k][step]);
    }
    for (; !stream && i + Step <= n; i += Step) {
        __m128i a, b, c;
        split16(src + 3 * i, a, b, c);
        store16(p0 + i, a);
        store16(p1 + i, b);
        store16(p2 + i, c);
    }
    DeinterleaveBytes3Scalar(p0 + i, p1 + i, p2 + i, src + 3 * i, n - i);
}

void DeinterleaveBytes4Sse2(
    uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, const uint8_t* src, int32_t n, bool streaming)
{
    const bool stream = streaming && wholeLines(n, {p0, p1, p2, p3});
    uint8_t* const planes[4] = {p0, p1, p2, p3};
    int32_t i = 0;
    // Streamed, plane after plane over each 64 pixels (see the 3-byte twin); the pixels are read
    // again for each plane, from the cache.
    for (; stream && i + 64 <= n; i += 64)
        for (int32_t k = 0; k < 4; ++k)
            for (int32_t step = 0; step < 4; ++step)
                stream16(planes[k] + i + 16 * step, gather16(src + 4 * (i + 16 * step), k));
    for (; !stream && i + Step <= n; i += Step) {
        const uint8_t* in = src + 4 * i;
        const __m128i a = load16(in);
        const __m128i b = load16(in + 16);
        const __m128i c = load16(in + 32);
        const __m128i d = load16(in + 48);
        for (int32_t k = 0; k < 4; ++k)
            store16(planes[k] + i, gatherByte(a, b, c, d, k));
    }
    DeinterleaveBytes4Scalar(p0 + i, p1 + i, p2 + i, p3 + i, src + 4 * i, n - i);
}

#if defined(VEMAR_KERNELS_AVX2)

// The bytes of three registers that three byte shuffles pick (each zeroes the bytes it does not
// pick), put together: one output register of the 3-byte (de)interleavers.
VEMAR_AVX2_FUNCTION inline __m256i pick3(__m256i a, __m256i b, __m256i c, __m256i fromA, __m256i fromB, __m256i fromC)
{
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(a, fromA), _mm256_shuffle_epi8(b, fromB)), _mm256_shuffle_epi8(c, fromC));
}

// Rows of a block written through the cache that are at most this many pixels long (a tile's
// width) and at least a page apart have the lines of the row PrefetchRows below asked for as each
// row starts. Rows closer together are followed by the processor's own prefetching, and asking
// again for lines already in the cache cost a fifth of an in-cache tile's time.
constexpr int32_t PrefetchedRowPixels = 64;
constexpr int64_t PrefetchedRowsApart = 4096;
constexpr int32_t PrefetchRows = 8;
// The planes of such a block (a tile's, read a tile at a time) are new short streams of one line a
// row that the processor's prefetching picks up late: their lines are asked for this many rows
// ahead (on the AMD EPYC host of family 26, a tile-by-tile read of a level went from 0.45-0.51 to
// 0.52-0.56 of its floor with 16 rows; 8 rows gained a little less, 32 less again).
constexpr int32_t PrefetchPlaneRows = 16;

// Asks for the cache lines of bytes [row, row + bytes) without waiting for them, for reading.
VEMAR_AVX2_FUNCTION inline void prefetchForRead(const uint8_t* row, int64_t bytes)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(row) & ~uintptr_t(63);
    for (uintptr_t line = first; line < reinterpret_cast<uintptr_t>(row) + uintptr_t(bytes); line += 64)
        _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
}

// Asks for the cache lines of bytes [row, row + bytes) without waiting for them: for writing where
// the build has the processor's write prefetch, else as reads, which still spare the stores the wait.
VEMAR_AVX2_FUNCTION inline void prefetchForWrite(const uint8_t* row, int64_t bytes)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(row) & ~uintptr_t(63);
    for (uintptr_t line = first; line < reinterpret_cast<uintptr_t>(row) + uintptr_t(bytes); line += 64)
        _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_ET0);
}

// The byte shuffles of the 3-byte interleave's AVX2 twin: bytes[m][k] places plane k's bytes of
// output bytes [32m, 32m + 32) of a 32-pixel step (output byte j is plane j % 3's byte j / 3) and
// zeroes the rest. A shuffle stays within its 128-bit lane, so each lane picks from the 16 plane
// bytes its source holds there: the step's first 16 in both lanes for m = 0, the first and the
// last 16 for m = 1, the last 16 in both lanes for m = 2.
struct InterleaveShuffles
{
    alignas(32) int8_t bytes[3][3][32];
};

constexpr InterleaveShuffles makeInterleaveShuffles()
{
    InterleaveShuffles s{};
    for (int m = 0; m < 3; ++m)
        for (int k = 0; k < 3; ++k)
            for (int t = 0; t < 32; ++t) {
                const int j = 32 * m + t;
                const int first = m == 0 || (m == 1 && t < 16) ? 0 : 16;
                s.bytes[m][k][t] = j % 3 == k ? int8_t(j / 3 - first) : int8_t(-1);
            }
    return s;
}

constexpr InterleaveShuffles Interleave3Shuffles = makeInterleaveShuffles();

VEMAR_AVX2_FUNCTION inline __m256i shuffleMask(int m, int k)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(Interleave3Shuffles.bytes[m][k]));
}

// A plane's 16 bytes at p in both lanes.
VEMAR_AVX2_FUNCTION inline __m256i bothLanes(const uint8_t* p)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

VEMAR_AVX2_FUNCTION void InterleaveBytes3RowsAvx2(uint8_t* dst, int64_t dstPitch, const uint8_t* p0, const uint8_t* p1,
    const uint8_t* p2, int64_t planePitch, int32_t n, int32_t rows, bool streaming)
{
    // Each 32 bytes of a step's 96 are three byte shuffles (one per plane) put together, in the
    // order they are stored: 32-byte stores through the cache take half the store queue's
    // entries of 16-byte ones, and the lanes need no reordering, which would cost the shuffle
    // unit as much again as one output.
    const __m256i a0 = shuffleMask(0, 0);
    const __m256i b0 = shuffleMask(0, 1);
    const __m256i c0 = shuffleMask(0, 2);
    const __m256i a1 = shuffleMask(1, 0);
    const __m256i b1 = shuffleMask(1, 1);
    const __m256i c1 = shuffleMask(1, 2);
    const __m256i a2 = shuffleMask(2, 0);
    const __m256i b2 = shuffleMask(2, 1);
    const __m256i c2 = shuffleMask(2, 2);
    // Short rows far apart (a tile's rows in a level-wide buffer) lie on as many pages, where the
    // processor's own prefetching does not follow them: each store that misses would wait for its
    // line, and the store queue fills long before the memory is busy. Lines asked for some rows
    // ahead arrive together.
    const int64_t rowBytes = 3 * int64_t(n);
    const bool prefetch = !streaming && rows > 1 && n <= PrefetchedRowPixels
        && (dstPitch >= PrefetchedRowsApart || dstPitch <= -PrefetchedRowsApart);
    for (int32_t row = 0; prefetch && row < PrefetchRows && row < rows; ++row)
        prefetchForWrite(dst + row * dstPitch, rowBytes);
    for (int32_t row = 0; prefetch && row < PrefetchPlaneRows && row < rows; ++row)
        for (const uint8_t* plane : {p0, p1, p2})
            prefetchForRead(plane + row * planePitch, n);
    for (int32_t row = 0; row < rows; ++row) {
        if (prefetch && row + PrefetchRows < rows)
            prefetchForWrite(dst + PrefetchRows * dstPitch, rowBytes);
        if (prefetch && row + PrefetchPlaneRows < rows)
            for (const uint8_t* plane : {p0, p1, p2})
                prefetchForRead(plane + PrefetchPlaneRows * planePitch, n);
        const bool stream = streaming && (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
        int32_t i = 0;
        for (; i + 32 <= n; i += 32) {
            const __m256i o0 = pick3(bothLanes(p0 + i), bothLanes(p1 + i), bothLanes(p2 + i), a0, b0, c0);
            const __m256i o1 = pick3(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0 + i)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + i)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + i)), a1, b1, c1);
            const __m256i o2
                = pick3(bothLanes(p0 + i + 16), bothLanes(p1 + i + 16), bothLanes(p2 + i + 16), a2, b2, c2);
            uint8_t* out = dst + 3 * i;
            if (stream) {
                stream16(out, _mm256_castsi256_si128(o0));
                stream16(out + 16, _mm256_extracti128_si256(o0, 1));
                stream16(out + 32, _mm256_castsi256_si128(o1));
                stream16(out + 48, _mm256_extracti128_si256(o1, 1));
                stream16(out + 64, _mm256_castsi256_si128(o2));
                stream16(out + 80, _mm256_extracti128_si256(o2, 1));
                continue;
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), o0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), o1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), o2);
        }
        if (i < n)
            InterleaveBytes3Sse2(dst + 3 * i, p0 + i, p1 + i, p2 + i, n - i, streaming);
        dst += dstPitch;
        p0 += planePitch;
        p1 += planePitch;
        p2 += planePitch;
    }
}

VEMAR_AVX2_FUNCTION void InterleaveBytes3Avx2(
    uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t n, bool streaming)
{
    InterleaveBytes3RowsAvx2(dst, 0, p0, p1, p2, 0, n, 1, streaming);
}

namespace {

// The three-plane split: each 128-bit lane works on 16 pixels of its own (the low lane on a step's
// first 16, the high lane on the next 16), held in three registers a, b, c (their bytes 0-15,
// 16-31 and 32-47). A plane's bytes lie at a different third of the places 0-15 in each of the
// three (the red ones at places 0, 3, ... 15 of a, 2, 5, ... 14 of b and 1, 4, ... 13 of c), so two
// blends gather all 16 of them into one register, in an order that one byte shuffle puts right:
// three operations a plane, where a shuffle of each register put together took five.
struct SplitShuffles3
{
    __m256i third[3]; // places 0, 3, ... 15; 1, 4, ... 13; 2, 5, ... 14
    __m256i order[3]; // per plane: its gathered bytes in pixel order
};

// The places of each third, and each plane's order of its gathered bytes (pixel i's byte of plane
// k is byte 3i + k of the lane's 48).
alignas(16) constexpr int8_t SplitThirds[3][16] = {{-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1},
    {0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0}, {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0}};
alignas(16) constexpr int8_t SplitOrders[3][16] = {{0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10, 13},
    {1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14}, {2, 5, 8, 11, 14, 1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15}};

VEMAR_AVX2_FUNCTION inline void setSplitShuffles3(SplitShuffles3& s)
{
    for (int k = 0; k < 3; ++k) {
        s.third[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(SplitThirds[k])));
        s.order[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(SplitOrders[k])));
    }
}

// The 32 pixels at in as the three registers of the split.
struct Split32
{
    __m256i a, b, c;
};

VEMAR_AVX2_FUNCTION inline void load32(const uint8_t* in, Split32& r)
{
    r.a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + 48), reinterpret_cast<const __m128i*>(in));
    r.b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + 64), reinterpret_cast<const __m128i*>(in + 16));
    r.c = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + 80), reinterpret_cast<const __m128i*>(in + 32));
}

// Plane k's 32 bytes of the pixels in r. Byte j of b lies at byte 16 + j of the lane's 48, so
// plane k's bytes are at the places j of b with (16 + j) % 3 == k, that is j % 3 == (k + 2) % 3,
// and those of c at (32 + j) % 3 == k, j % 3 == (k + 1) % 3.
VEMAR_AVX2_FUNCTION inline __m256i plane32(const Split32& r, const SplitShuffles3& s, int k)
{
    const __m256i ab = _mm256_blendv_epi8(r.a, r.b, s.third[(k + 2) % 3]);
    return _mm256_shuffle_epi8(_mm256_blendv_epi8(ab, r.c, s.third[(k + 1) % 3]), s.order[k]);
}

} // namespace

VEMAR_AVX2_FUNCTION void DeinterleaveBytes3RowsAvx2(uint8_t* p0, uint8_t* p1, uint8_t* p2, int64_t planePitch,
    const uint8_t* src, int64_t srcPitch, int32_t n, int32_t rows, bool streaming)
{
    const bool stream = streaming && (planePitch & 63) == 0 && wholeLines(n, {p0, p1, p2});
    SplitShuffles3 shuffles;
    setSplitShuffles3(shuffles);
    for (int32_t row = 0; row < rows; ++row) {
        uint8_t* const planes[3] = {p0, p1, p2};
        int32_t i = 0;
        // Streamed, each plane's whole line is stored before the next plane's: lines of three
        // planes filled 32 bytes at a time in turns are written out to memory in pieces by some
        // processors (the AMD EPYC of family 25 took half as long again for a tile row's write).
        for (; stream && i + 64 <= n; i += 64) {
            Split32 low;
            Split32 high;
            load32(src + 3 * i, low);
            load32(src + 3 * i + 96, high);
            for (int k = 0; k < 3; ++k) {
                _mm256_stream_si256(reinterpret_cast<__m256i*>(planes[k] + i), plane32(low, shuffles, k));
                _mm256_stream_si256(reinterpret_cast<__m256i*>(planes[k] + i + 32), plane32(high, shuffles, k));
            }
        }
        for (; !stream && i + 32 <= n; i += 32) {
            Split32 pixels;
            load32(src + 3 * i, pixels);
            for (int k = 0; k < 3; ++k)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[k] + i), plane32(pixels, shuffles, k));
        }
        if (i < n)
            DeinterleaveBytes3Sse2(p0 + i, p1 + i, p2 + i, src + 3 * i, n - i, streaming);
        p0 += planePitch;
        p1 += planePitch;
        p2 += planePitch;
        src += srcPitch;
    }
}

VEMAR_AVX2_FUNCTION void DeinterleaveBytes3Avx2(
    uint8_t* p0, uint8_t* p1, uint8_t* p2, const uint8_t* src, int32_t n, bool streaming)
{
    DeinterleaveBytes3RowsAvx2(p0, p1, p2, 0, src, 0, n, 1, streaming);
}

#else

void InterleaveBytes3Avx2(
    uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t n, bool streaming)
{
    InterleaveBytes3Sse2(dst, p0, p1, p2, n, streaming);
}

void DeinterleaveBytes3Avx2(uint8_t* p0, uint8_t* p1, uint8_t* p2, const uint8_t* src, int32_t n, bool streaming)
{
    DeinterleaveBytes3Sse2(p0, p1, p2, src, n, streaming);
}

void InterleaveBytes3RowsAvx2(uint8_t* dst, int64_t dstPitch, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
    int64_t planePitch, int32_t n, int32_t rows, bool streaming)
{
    for (int32_t row = 0; row < rows; ++row)
        InterleaveBytes3Sse2(
            dst + row * dstPitch, p0 + row * planePitch, p1 + row * planePitch, p2 + row * planePitch, n, streaming);
}

void DeinterleaveBytes3RowsAvx2(uint8_t* p0, uint8_t* p1, uint8_t* p2, int64_t planePitch, const uint8_t* src,
    int64_t srcPitch, int32_t n, int32_t rows, bool streaming)
{
    for (int32_t row = 0; row < rows; ++row)
        DeinterleaveBytes3Sse2(
            p0 + row * planePitch, p1 + row * planePitch, p2 + row * planePitch, src + row * srcPitch, n, streaming);
}

#endif

void StreamFence()
{
    if (sse2Available() >= 1)
        _mm_sfence();
}

void InterleaveBytes3(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t n, bool streaming)
{
    if (avx2Available())
        InterleaveBytes3Avx2(dst, p0, p1, p2, n, streaming);
    else if (sse2Available() >= 1)
        InterleaveBytes3Sse2(dst, p0, p1, p2, n, streaming);
    else
        InterleaveBytes3Scalar(dst, p0, p1, p2, n);
}

void InterleaveBytes3Rows(uint8_t* dst, int64_t dstPitch, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
    int64_t planePitch, int32_t n, int32_t rows, bool streaming)
{
    if (avx2Available()) {
        InterleaveBytes3RowsAvx2(dst, dstPitch, p0, p1, p2, planePitch, n, rows, streaming);
        return;
    }
    for (int32_t row = 0; row < rows; ++row)
        InterleaveBytes3(
            dst + row * dstPitch, p0 + row * planePitch, p1 + row * planePitch, p2 + row * planePitch, n, streaming);
}

void InterleaveBytes4(
    uint8_t* dst, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3, int32_t n, bool streaming)
{
    if (sse2Available() >= 1)
        InterleaveBytes4Sse2(dst, p0, p1, p2, p3, n, streaming);
    else
        InterleaveBytes4Scalar(dst, p0, p1, p2, p3, n);
}

void DeinterleaveBytes3(uint8_t* p0, uint8_t* p1, uint8_t* p2, const uint8_t* src, int32_t n, bool streaming)
{
    if (avx2Available())
        DeinterleaveBytes3Avx2(p0, p1, p2, src, n, streaming);
    else if (sse2Available() >= 1)
        DeinterleaveBytes3Sse2(p0, p1, p2, src, n, streaming);
    else
        DeinterleaveBytes3Scalar(p0, p1, p2, src, n);
}

void DeinterleaveBytes3Rows(uint8_t* p0, uint8_t* p1, uint8_t* p2, int64_t planePitch, const uint8_t* src,
    int64_t srcPitch, int32_t n, int32_t rows, bool streaming)
{
    if (avx2Available()) {
        DeinterleaveBytes3RowsAvx2(p0, p1, p2, planePitch, src, srcPitch, n, rows, streaming);
        return;
    }
    for (int32_t row = 0; row < rows; ++row)
        DeinterleaveBytes3(
            p0 + row * planePitch, p1 + row * planePitch, p2 + row * planePitch, src + row * srcPitch, n, streaming);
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

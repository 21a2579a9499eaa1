// The AVX2 form of the 8-bit fast path. Only this file's functions use AVX2 instructions, each
// marked for it, so that the rest of the program stays runnable on any x86-64; they are called
// only where CMMForm() says AVX2.
//
// Four pixels at a time: their fractions are sorted side by side (a pixel's three fractions in
// four 16-bit lanes, x y z x, as in the SSE2 form), each corner's nodes of the four pixels loaded
// into one register, and each corner's four weights meet its four outputs lane by lane. Every
// step computes what the scalar form's does (the 32-bit sums and their rounding carried out on
// 16-bit halves, which stay exact), so the bytes are the same.
//
// Processors whose vector units are 128 bits wide run each 256-bit instruction as two halves, and
// some of the form's moves as several more: a broadcast from memory and a blend of 256 bits cost
// two operations each there, and vectors spilled to the stack two stores each, on a core with one
// store a cycle. The form's arrangement for them (Form::AVX2Halves) loads each corner's nodes two
// pixels to a 128-bit half and joins the halves, and keeps only the fractions of the block located
// ahead, working out the weights when the block is evaluated. The arithmetic is the same.

#include "cmm/Precalc8.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEMAR_PRECALC8_AVX2 1
#include <immintrin.h>
#endif

#include <array>
#include <cstring>

namespace Vemar::CMM {

#if defined(VEMAR_PRECALC8_AVX2)

#define VEMAR_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace {

VEMAR_AVX2 __m256i Bytes16(int8_t b0, int8_t b1, int8_t b2, int8_t b3, int8_t b4, int8_t b5, int8_t b6, int8_t b7)
{
    // A pshufb mask picking bytes b0..b7 of the first 64-bit half of a 128-bit lane for the first
    // half, the same bytes 8 further on for the second (-1 gives 0).
    const auto far = [](int8_t b) { return b < 0 ? b : int8_t(b + 8); };
    return _mm256_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, far(b0), far(b1), far(b2), far(b3), far(b4), far(b5),
        far(b6), far(b7), b0, b1, b2, b3, b4, b5, b6, b7, far(b0), far(b1), far(b2), far(b3), far(b4), far(b5), far(b6),
        far(b7));
}

// RoundTetrahedral16 on sixteen 16-bit lanes, each sum given as its halves: high = sum >> 16,
// low = sum & 0xFFFF; c0 the first corners' values.
VEMAR_AVX2 __m256i Round16V(__m256i high, __m256i low, __m256i c0)
{
    // y = sum + 0x8000 in halves, then q = (y + (y >> 16)) >> 16: y's high half plus the carry out
    // of its low half plus its high half.
    const __m256i yLow = _mm256_xor_si256(low, _mm256_set1_epi16(int16_t(0x8000)));
    const __m256i yHigh = _mm256_sub_epi16(high, _mm256_srai_epi16(low, 15));
    const __m256i s = _mm256_add_epi16(yLow, yHigh);
    const __m256i noCarry = _mm256_cmpeq_epi16(_mm256_max_epu16(s, yLow), s);
    const __m256i q = _mm256_add_epi16(_mm256_add_epi16(yHigh, noCarry), _mm256_set1_epi16(1));
    // The remainder sum + 0x7FFF + q - 0x10000 q lies in 0..0xFFFE: it is the low half of
    // sum + 0x7FFF + q, 0 where the low half of sum + q is 0x8001.
    const __m256i exact = _mm256_cmpeq_epi16(_mm256_add_epi16(low, q), _mm256_set1_epi16(int16_t(0x8001)));
    const __m256i notBelow = _mm256_cmpeq_epi16(_mm256_subs_epu16(c0, q), _mm256_setzero_si256());
    // One more where q is below c0 and the division left a remainder.
    return _mm256_sub_epi16(q, _mm256_andnot_si256(_mm256_or_si256(exact, notBelow), _mm256_set1_epi16(-1)));
}

// To8 of the scalar form on sixteen 16-bit lanes.
VEMAR_AVX2 __m256i To8V(__m256i v)
{
    // Past 0xFF80 the sum saturates at 0xFFFF, which still gives 255.
    const __m256i y = _mm256_adds_epu16(v, _mm256_set1_epi16(127));
    const __m256i t = _mm256_srli_epi16(y, 8);
    return _mm256_add_epi16(t, _mm256_cmpgt_epi16(t, _mm256_and_si256(y, _mm256_set1_epi16(0xFF))));
}

// The 8-bit Lab rule on sixteen 16-bit lanes: (min(v, 0xFF00) + 127) / 256, which stays below
// 0x10000.
VEMAR_AVX2 __m256i ToHigh8V(__m256i v)
{
    const __m256i top = _mm256_min_epu16(v, _mm256_set1_epi16(int16_t(0xFF00)));
    return _mm256_srli_epi16(_mm256_add_epi16(top, _mm256_set1_epi16(127)), 8);
}

// Lerp16 of the scalar form on eight 32-bit lanes of 16-bit values, each lane with its own fraction.
VEMAR_AVX2 __m256i BlendV(__m256i a, __m256i b, __m256i f)
{
    const __m256i fa = _mm256_add_epi32(_mm256_mullo_epi16(a, f), _mm256_slli_epi32(_mm256_mulhi_epu16(a, f), 16));
    const __m256i fb = _mm256_add_epi32(_mm256_mullo_epi16(b, f), _mm256_slli_epi32(_mm256_mulhi_epu16(b, f), 16));
    const __m256i r = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(a, 16), fa), fb);
    return _mm256_srli_epi32(_mm256_add_epi32(r, _mm256_set1_epi32(0x8000)), 16);
}

// Two pixels' blend fractions over their 32-bit lanes: f0 in the low 128 bits, f1 in the high.
VEMAR_AVX2 __m256i Spread(uint32_t f0, uint32_t f1)
{
    return _mm256_set_m128i(_mm_set1_epi32(int(f1)), _mm_set1_epi32(int(f0)));
}

// The weighed sum of four pixels' slice, lane by lane (0..0xFFFF^2), kept in 16-bit halves so that
// no step widens the lanes: the products' high halves summed, their low halves summed modulo
// 0x10000 and, -1 for each, the additions of low halves that did not carry.
struct Sums4
{
    __m256i high, low, kept;
};

// The tables a block reads: Cells is cPrecalc8's, reached through one address. Halved: the
// arrangement for processors that run 256-bit vectors as two halves.
template <class Cells, bool Halved> struct Tables
{
    static constexpr bool halved = Halved;
    const Cells& cells;
    const uint64_t* nodes;
    // nodes + the offset of the second, third and far corner, by order code: a corner's address
    // is then one step from its pixel's lower node.
    const uint64_t* second[8];
    const uint64_t* third[8];
    const uint64_t* far;

    Tables(const Cells& c, const uint64_t* n, uint32_t farOffset)
        : cells(c)
        , nodes(n)
        , far(n + farOffset)
    {
        for (int code = 0; code < 8; ++code) {
            second[code] = n + c.second[code];
            third[code] = n + c.third[code];
        }
    }
};

// Corner k of four pixels, one 64-bit node a pixel (plain loads: gathers are slower on common
// processors). Each node is broadcast straight from memory and blended in, which keeps the
// shuffle port free for the arithmetic; where vectors run as halves, two nodes are loaded to
// each half instead. Worked out corner by corner, which keeps few offsets alive.
template <int K, class T> VEMAR_AVX2 __m256i Corner4(const T& t, const uint32_t base[4], const uint32_t order[4])
{
    const auto at = [&](int p) -> const uint64_t* {
        if (K == 0)
            return t.nodes + base[p];
        if (K == 1)
            return t.second[order[p]] + base[p];
        if (K == 2)
            return t.third[order[p]] + base[p];
        return t.far + base[p];
    };
    if constexpr (T::halved) {
        const auto two = [](const uint64_t* a, const uint64_t* b) {
            const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
            return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(b)));
        };
        return _mm256_inserti128_si256(_mm256_castsi128_si256(two(at(0), at(1))), two(at(2), at(3)), 1);
    }
    const __m256i n0 = _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at(0))));
    const __m256i n1 = _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at(1))));
    const __m256i n2 = _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at(2))));
    const __m256i n3 = _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at(3))));
    return _mm256_blend_epi32(_mm256_blend_epi32(n0, n1, 0x0C), _mm256_blend_epi32(n2, n3, 0xC0), 0xF0);
}

// Adds a corner's nodes weighed to the sums.
VEMAR_AVX2 void Weigh(__m256i n, __m256i weight, Sums4& s)
{
    s.high = _mm256_add_epi16(s.high, _mm256_mulhi_epu16(n, weight));
    const __m256i low = _mm256_add_epi16(s.low, _mm256_mullo_epi16(n, weight));
    s.kept = _mm256_add_epi16(s.kept, _mm256_cmpeq_epi16(_mm256_max_epu16(low, s.low), low));
    s.low = low;
}

// One slice of four pixels: base[p] is pixel p's lower node, order[p] its tetrahedron's code,
// weight[k] the weights of corner k, each spread over its pixel's four 16-bit lanes. Gives the
// 16-bit results, pixel by pixel.
template <class T>
VEMAR_AVX2 __m256i Slice(const T& t, const uint32_t base[4], const uint32_t order[4], const __m256i weight[4])
{
    const __m256i first = Corner4<0>(t, base, order);
    Sums4 s{_mm256_mulhi_epu16(first, weight[0]), _mm256_mullo_epi16(first, weight[0]), _mm256_setzero_si256()};
    Weigh(Corner4<1>(t, base, order), weight[1], s);
    Weigh(Corner4<2>(t, base, order), weight[2], s);
    Weigh(Corner4<3>(t, base, order), weight[3], s);
    // Three additions of low halves: the carries are 3 plus the (negative) count of those kept.
    const __m256i high = _mm256_add_epi16(_mm256_add_epi16(s.high, s.kept), _mm256_set1_epi16(3));
    return Round16V(high, s.low, first);
}

// Where four pixels fall in the grid: their lower nodes, their tetrahedra's codes and the
// corners' weights (each spread over its pixel's four 16-bit lanes); with four inputs also the
// step to the upper slice and the blend's fraction.
struct Cells4
{
    uint32_t base[4], order[4];
    __m256i weight[4];
    // Where 256-bit vectors run as halves: the fractions instead (x y z x, shifted by 0x8000),
    // whose weights are worked out when the pixels are evaluated, so that fewer vectors wait on
    // the stack between the two.
    __m256i x;
    uint32_t slice[4], fk[4];
};

// A pixel's fractions moved one lane on (y z x y from x y z x).
VEMAR_AVX2 __m256i Next(__m256i x)
{
    return _mm256_shuffle_epi8(x, Bytes16(2, 3, 4, 5, 0, 1, 2, 3));
}

// The corners' weights from the fractions x (shifted by 0x8000) and y = Next(x).
VEMAR_AVX2 void Weights(__m256i x, __m256i y, __m256i weight[4])
{
    const __m256i z = _mm256_shuffle_epi8(x, Bytes16(4, 5, 0, 1, 2, 3, 4, 5));
    const __m256i hi = _mm256_max_epi16(x, y), lo = _mm256_min_epi16(x, y);
    const __m256i fmax = _mm256_max_epi16(hi, z), fmin = _mm256_min_epi16(lo, z);
    const __m256i fmid = _mm256_max_epi16(lo, _mm256_min_epi16(hi, z));
    weight[0] = _mm256_sub_epi16(_mm256_set1_epi16(0x7FFF), fmax); // 0xFFFF - fmax, unshifted
    weight[1] = _mm256_sub_epi16(fmax, fmid);
    weight[2] = _mm256_sub_epi16(fmid, fmin);
    weight[3] = _mm256_xor_si256(fmin, _mm256_set1_epi16(int16_t(0x8000)));
}

// Locates four pixels of NI bytes.
template <int NI, bool Packed, class T> VEMAR_AVX2 void Locate4(const T& t, const uint8_t* in, Cells4& c)
{
    const int a = NI - 3;
    uint64_t lanes[4];
    for (int p = 0; p < 4; ++p) {
        const uint8_t* px = in + p * NI;
        if (Packed) {
            // Lane 3 holds the sum of the offsets, which the shuffle below replaces by x.
            lanes[p] = t.cells.packed[0][px[a]] + t.cells.packed[1][px[a + 1]] + t.cells.packed[2][px[a + 2]];
            c.base[p] = uint32_t(lanes[p] >> 48) + (NI == 4 ? t.cells.offset[0][px[0]] : 0);
        } else {
            c.base[p] = t.cells.offset[a][px[a]] + t.cells.offset[a + 1][px[a + 1]] + t.cells.offset[a + 2][px[a + 2]]
                + (NI == 4 ? t.cells.offset[0][px[0]] : 0);
            lanes[p] = t.cells.lanes[a][px[a]] | t.cells.lanes[a + 1][px[a + 1]] | t.cells.lanes[a + 2][px[a + 2]];
        }
        if (NI == 4) {
            c.slice[p] = t.cells.slice[px[0]];
            c.fk[p] = t.cells.fraction[0][px[0]];
        }
    }
    // Signed comparisons: the fractions shifted by 0x8000.
    __m256i x = _mm256_xor_si256(
        _mm256_setr_epi64x(int64_t(lanes[0]), int64_t(lanes[1]), int64_t(lanes[2]), int64_t(lanes[3])),
        _mm256_set1_epi16(int16_t(0x8000)));
    if (Packed)
        x = _mm256_shuffle_epi8(x, Bytes16(0, 1, 2, 3, 4, 5, 0, 1));
    const __m256i y = Next(x);
    if constexpr (T::halved)
        c.x = x;
    else
        Weights(x, y, c.weight);
    // Lanes 0-2 of a pixel: x > y, y > z, z > x, the bits of its order code; to bytes, then to
    // bits: pixels 0 and 1 in bits 0-7, 2 and 3 in bits 16-23, four bits a pixel.
    const __m256i greater = _mm256_cmpgt_epi16(x, y);
    const uint32_t orders = uint32_t(_mm256_movemask_epi8(_mm256_packs_epi16(greater, greater)));
    for (int p = 0; p < 4; ++p)
        c.order[p] = (orders >> (4 * p + (p >= 2 ? 8 : 0))) & 7;
}

// Four located pixels' 16-bit outputs, pixel by pixel, output o in lane o of its pixel.
template <int NI, class T> VEMAR_AVX2 __m256i Evaluate4(const T& t, Cells4& c)
{
    if constexpr (T::halved)
        Weights(c.x, Next(c.x), c.weight);
    __m256i v = Slice(t, c.base, c.order, c.weight);
    if (NI == 4) {
        for (int p = 0; p < 4; ++p)
            c.base[p] += c.slice[p];
        const __m256i upper = Slice(t, c.base, c.order, c.weight);
        // The blend on 32-bit lanes: pixels 0 and 2, then 1 and 3, packed back in order.
        const __m256i zero = _mm256_setzero_si256();
        const __m256i even
            = BlendV(_mm256_unpacklo_epi16(v, zero), _mm256_unpacklo_epi16(upper, zero), Spread(c.fk[0], c.fk[2]));
        const __m256i odd
            = BlendV(_mm256_unpackhi_epi16(v, zero), _mm256_unpackhi_epi16(upper, zero), Spread(c.fk[1], c.fk[3]));
        v = _mm256_packus_epi32(even, odd);
    }
    return v;
}

// The pshufb mask that closes up, in each 128-bit lane, pixels of four samples of Size bytes to
// pixels of NO samples (-1 gives 0).
template <int NO, int Size> constexpr std::array<int8_t, 32> CloseMask()
{
    std::array<int8_t, 32> mask{};
    for (int j = 0; j < 32; ++j) {
        const int b = j % 16, pixel = b / (NO * Size);
        mask[size_t(j)] = pixel < 4 / Size ? int8_t(pixel * 4 * Size + b % (NO * Size)) : int8_t(-1);
    }
    return mask;
}

// Pixels of four samples of Size bytes, in order, to pixels of NO samples: 8 / Size pixels.
template <int NO, int Size> VEMAR_AVX2 void StoreClosed(__m256i v, uint8_t* out)
{
    if (NO == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
        return;
    }
    static constexpr std::array<int8_t, 32> mask = CloseMask<NO, Size>();
    const __m256i closed = _mm256_shuffle_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask.data())));
    alignas(32) uint8_t halves[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(halves), closed);
    constexpr size_t half = size_t(4 / Size * NO * Size);
    std::memcpy(out, halves, half);
    std::memcpy(out + half, halves + 16, half);
}
// Eight pixels' output bytes (two blocks of Evaluate4's lanes, packed to bytes in order) stored as
// eight pixels of NO bytes, nothing past them.
template <int NO> VEMAR_AVX2 void Store8(__m256i bytes, uint8_t* out)
{
    if (NO == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
        return;
    }
    static constexpr std::array<int8_t, 32> mask = CloseMask<NO, 1>();
    const __m256i closed
        = _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask.data())));
    // Each 128-bit lane holds 4 NO bytes at its start: close the gap between them.
    const __m256i together = NO == 3 ? _mm256_permutevar8x32_epi32(closed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7))
        : NO == 2                    ? _mm256_permutevar8x32_epi32(closed, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7))
                                     : _mm256_permutevar8x32_epi32(closed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    if (NO == 3) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(together));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(together, 1));
    } else if (NO == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(together));
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(together));
    }
}

// The same from the two blocks' 16-bit lanes (lo: pixels 0-3, hi: 4-7), four pixels a 128-bit half:
// no moves across the halves, which cost several operations where vectors run as halves.
template <int NO> VEMAR_AVX2 void Store8Halves(__m256i lo, __m256i hi, uint8_t* out)
{
    const __m128i first = _mm_packus_epi16(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1));
    const __m128i second = _mm_packus_epi16(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
    if (NO == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
        return;
    }
    static constexpr std::array<int8_t, 32> mask = CloseMask<NO, 1>();
    const __m128i close = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data()));
    const __m128i a = _mm_shuffle_epi8(first, close), b = _mm_shuffle_epi8(second, close);
    if (NO == 3) {
        // The first store's last four bytes are the second's first four.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), b);
        const int last = _mm_extract_epi32(b, 2);
        std::memcpy(out + 20, &last, 4);
    } else if (NO == 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), a);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8), b);
    } else {
        const int lowFour = _mm_cvtsi128_si32(a), highFour = _mm_cvtsi128_si32(b);
        std::memcpy(out, &lowFour, 4);
        std::memcpy(out + 4, &highFour, 4);
    }
}

// Locates the Parts blocks of four pixels from in.
template <int NI, bool Packed, int Parts, class T> VEMAR_AVX2 void LocateBlock(const T& t, const uint8_t* in, Cells4* c)
{
    for (int h = 0; h < Parts; ++h)
        Locate4<NI, Packed>(t, in + 4 * h * NI, c[h]);
}

// One block of located pixels (8 to bytes, 4 to words) evaluated and stored; bytes by To8, or by
// the 8-bit Lab rule where High.
template <int NI, int NO, bool High, class Cells, bool Halved, class T>
VEMAR_AVX2 void Emit(const Tables<Cells, Halved>& t, Cells4* c, T* out)
{
    if constexpr (sizeof(T) == 1) {
        const __m256i a = Evaluate4<NI>(t, c[0]), b = Evaluate4<NI>(t, c[1]);
        const __m256i lo = High ? ToHigh8V(a) : To8V(a), hi = High ? ToHigh8V(b) : To8V(b);
        if constexpr (Halved) {
            Store8Halves<NO>(lo, hi, out);
            return;
        }
        // packus goes 128-bit lane by lane: put the pixels back in order.
        Store8<NO>(_mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0)), out);
    } else {
        StoreClosed<NO, 2>(Evaluate4<NI>(t, c[0]), reinterpret_cast<uint8_t*>(out));
    }
}

// The blocks of a row from its start, as BlocksAVX2 wants them; returns how many pixels they took.
// Each block's pixels are located one block ahead of their evaluation, so that the loads of a
// block's corners do not wait on the long way from its bytes to its cells. The last block
// locates itself again: nothing past the row is read.
template <int NI, int NO, bool Packed, bool High = false, class Cells, bool Halved, class T>
VEMAR_AVX2 int Blocks(const Tables<Cells, Halved>& t, const uint8_t* in, T* out, int count)
{
    constexpr int Step = sizeof(T) == 1 ? 8 : 4; // pixels a block
    constexpr int Parts = Step / 4;
    Cells4 a[Parts], b[Parts]; // this block's cells and the next one's, in turn
    int p = 0;
    if (count >= Step)
        LocateBlock<NI, Packed, Parts>(t, in, a);
    while (count - p >= Step) {
        LocateBlock<NI, Packed, Parts>(t, count - p >= 2 * Step ? in + Step * NI : in, b);
        Emit<NI, NO, High>(t, a, out);
        p += Step, in += Step * NI, out += Step * NO;
        if (count - p < Step)
            break;
        LocateBlock<NI, Packed, Parts>(t, count - p >= 2 * Step ? in + Step * NI : in, a);
        Emit<NI, NO, High>(t, b, out);
        p += Step, in += Step * NI, out += Step * NO;
    }
    return p;
}

} // namespace

template <int NI, int NO, bool Halved, class T>
__attribute__((target("avx2"))) int cPrecalc8::BlocksAVX2(const uint8_t* in, T* out, int count) const
{
    const Tables<Cells, Halved> t(cells_, nodes_.data(), far_);
    return cells_.hasPacked ? Blocks<NI, NO, true>(t, in, out, count) : Blocks<NI, NO, false>(t, in, out, count);
}

template <int NI, bool Halved>
__attribute__((target("avx2"))) int cPrecalc8::High8BlocksAVX2(const uint8_t* in, uint8_t* out, int count) const
{
    const Tables<Cells, Halved> t(cells_, nodes_.data(), far_);
    return cells_.hasPacked ? Blocks<NI, 3, true, true>(t, in, out, count)
                            : Blocks<NI, 3, false, true>(t, in, out, count);
}

#else

template <int NI, int NO, bool Halved, class T> int cPrecalc8::BlocksAVX2(const uint8_t*, T*, int) const
{
    return 0;
}

template <int NI, bool Halved> int cPrecalc8::High8BlocksAVX2(const uint8_t*, uint8_t*, int) const
{
    return 0;
}

#endif

// Both arrangements, for every grid this path serves.
#define VEMAR_PRECALC8_AVX2_BLOCKS(Halved, T)                                                                          \
    template int cPrecalc8::BlocksAVX2<3, 1, Halved>(const uint8_t*, T*, int) const;                                   \
    template int cPrecalc8::BlocksAVX2<3, 2, Halved>(const uint8_t*, T*, int) const;                                   \
    template int cPrecalc8::BlocksAVX2<3, 3, Halved>(const uint8_t*, T*, int) const;                                   \
    template int cPrecalc8::BlocksAVX2<3, 4, Halved>(const uint8_t*, T*, int) const;                                   \
    template int cPrecalc8::BlocksAVX2<4, 1, Halved>(const uint8_t*, T*, int) const;                                   \
    template int cPrecalc8::BlocksAVX2<4, 2, Halved>(const uint8_t*, T*, int) const;                                   \
    template int cPrecalc8::BlocksAVX2<4, 3, Halved>(const uint8_t*, T*, int) const;                                   \
    template int cPrecalc8::BlocksAVX2<4, 4, Halved>(const uint8_t*, T*, int) const;
#define VEMAR_PRECALC8_AVX2_FORM(Halved)                                                                               \
    VEMAR_PRECALC8_AVX2_BLOCKS(Halved, uint8_t)                                                                        \
    VEMAR_PRECALC8_AVX2_BLOCKS(Halved, uint16_t)                                                                       \
    template int cPrecalc8::High8BlocksAVX2<3, Halved>(const uint8_t*, uint8_t*, int) const;                           \
    template int cPrecalc8::High8BlocksAVX2<4, Halved>(const uint8_t*, uint8_t*, int) const;
VEMAR_PRECALC8_AVX2_FORM(false)
VEMAR_PRECALC8_AVX2_FORM(true)
#undef VEMAR_PRECALC8_AVX2_FORM
#undef VEMAR_PRECALC8_AVX2_BLOCKS

} // namespace Vemar::CMM

#include "cmm/Precalc8.h"

#include "cmm/LUT.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vemar::CMM {

namespace {

constexpr uint32_t WeightOne = 128;
constexpr uint64_t LaneMask9 = 0x01FF01FF01FF01FFull;
constexpr uint64_t LaneMask8 = 0x00FF00FF00FF00FFull;

// The tetrahedron of a cell: node offsets of the second, third and far corners and the four
// weights.
struct Tetra
{
    uint32_t o1, o2, o3;
    uint64_t w0, w1, w2, w3;
};

inline uint32_t Max(uint32_t a, uint32_t b)
{
    return a < b ? b : a;
}

inline uint32_t Min(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// Which tetrahedron of the cell holds the point: the order of the three weights (see second_).
// Equal weights may be taken in either order, which changes nothing: the corner a tie leaves open
// gets no weight. So the SSE2 form, which sorts by minima and maxima, agrees with this one.
inline uint32_t Order(uint32_t fx, uint32_t fy, uint32_t fz)
{
    return uint32_t(fx > fy) | (uint32_t(fy > fz) << 1) | (uint32_t(fz > fx) << 2);
}

// The weighted cell: each lane holds 128 x (0..510), plus 128 from the nodes' extra one.
inline uint64_t Cell(const uint64_t* c, const Tetra& t)
{
    return t.w0 * c[0] + t.w1 * c[t.o1] + t.w2 * c[t.o2] + t.w3 * c[t.o3];
}

// A pixel's cell: one table entry per input, added (see axes_).
template <int NI> inline uint64_t CellOf(const uint64_t* axes, const uint8_t* in)
{
    const uint64_t s = axes[in[0]] + axes[256 + in[1]] + axes[512 + in[2]];
    return NI == 4 ? s + axes[768 + in[3]] : s;
}

} // namespace

namespace {

inline uint32_t PackScalar(uint64_t acc)
{
    uint64_t x = (acc >> 8) & LaneMask8;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    return uint32_t(x | (x >> 16));
}

inline uint32_t PackSSE2(uint64_t acc)
{
#if defined(__SSE2__)
    __m128i v = _mm_cvtsi64_si128(int64_t(acc));
    v = _mm_packus_epi16(_mm_srli_epi16(v, 8), v);
    return uint32_t(_mm_cvtsi128_si32(v));
#else
    return PackScalar(acc);
#endif
}

} // namespace

uint32_t PackLanesScalar(uint64_t acc)
{
    return PackScalar(acc);
}

uint32_t PackLanesSSE2(uint64_t acc)
{
    return PackSSE2(acc);
}

bool CMMUsesSSE2()
{
    static const bool value = [] {
#if defined(__SSE2__)
        const char* scalarOnly = std::getenv("VEMAR_SCALAR_ONLY");
        return Platform::queryCpuFeatures().sse2 && !(scalarOnly && std::strcmp(scalarOnly, "1") == 0);
#else
        return false;
#endif
    }();
    return value;
}

std::shared_ptr<const cPrecalc8> cPrecalc8::Build(const cLUT& lut)
{
    const int inputs = lut.Inputs(), outputs = lut.Outputs(), points = lut.GridPoints();
    const uint32_t stages = lut.Flags();
    if ((stages != cLUT::StageGrid && stages != (cLUT::StageGrid | cLUT::StageInputCurves)) || !lut.Interpolation()
        || (inputs != 3 && inputs != 4) || outputs < 1 || outputs > 4 || points < 2)
        return nullptr;
    // Node indexes take 32 bits of a cell.
    uint64_t all = 1;
    for (int i = 0; i < inputs; ++i)
        all *= uint64_t(points);
    if (all >= (uint64_t(1) << 32))
        return nullptr;
    const cToneCurve* curves = (stages & cLUT::StageInputCurves) ? lut.Curves(1) : nullptr;
    auto p = std::make_shared<cPrecalc8>();
    p->inputs_ = inputs;
    p->outputs_ = outputs;
    const std::vector<uint16_t>& grid = lut.Grid();
    const size_t nodes = grid.size() / size_t(outputs);
    p->nodes_.assign(nodes, 0);
    for (size_t n = 0; n < nodes; ++n) {
        uint64_t packed = 0;
        for (int o = 0; o < outputs; ++o) {
            // One more than the value: as the weights sum to 128, every weighted cell then carries
            // the 128 that rounds it.
            const uint64_t v = (uint64_t(grid[n * size_t(outputs) + size_t(o)]) * 510u + 32767u) / 65535u + 1u;
            packed |= v << (16 * o);
        }
        p->nodes_[n] = packed;
    }
    // Input 0 is the slowest coordinate.
    uint32_t strides[4] = {};
    uint32_t stride = 1;
    for (int i = inputs - 1; i >= 0; --i) {
        strides[i] = stride;
        stride *= uint32_t(points);
    }
    // The tetrahedron's axes are the last three inputs; with four, the first blends two slices.
    const int a = inputs - 3;
    const uint32_t sx = strides[a], sy = strides[a + 1], sz = strides[a + 2];
    const uint32_t corners[8][2] = {
        {sx, sx + sy}, // all three equal
        {sx, sx + sz}, // x >= z >= y, x > y
        {sy, sy + sx}, // y >= x >= z, y > z
        {sx, sx + sy}, // x > y > z
        {sz, sz + sy}, // z >= y >= x, z > x
        {sz, sz + sx}, // z > x > y
        {sy, sy + sz}, // y > z > x
        {sx, sx + sy}, // cannot occur
    };
    for (int code = 0; code < 16; ++code) {
        p->second_[code] = corners[code & 7][0];
        p->third_[code] = corners[code & 7][1];
    }
    p->far_ = sx + sy + sz;
    p->slice_ = strides[0];
    const int d = points - 1;
    for (int i = 0; i < inputs; ++i) {
        // Three inputs: the first weight goes to byte 3 too, where the SSE2 form wants it.
        const int weightByte = i < a ? 3 : i - a;
        const int also = inputs == 3 && i == 0 ? 3 : weightByte;
        for (int v = 0; v < 256; ++v) {
            // Position u x d / 65535 in 1/128 steps, rounded, with u the 16-bit input after the
            // grid's input curve; the top stays in the last cell with full weight, so the node
            // above is always inside the grid.
            const uint32_t u = curves ? curves[i].Eval(uint16_t(v * 257)) : uint32_t(v * 257);
            const int pos = int((uint64_t(u) * uint64_t(d) * WeightOne + 32767u) / 65535u);
            int k = pos / WeightOne, w = pos % WeightOne;
            if (k >= d) {
                k = d - 1;
                w = WeightOne;
            }
            p->axes_[i][v] = (uint64_t(uint32_t(k) * strides[i]) << 32) | (uint64_t(w) << (8 * weightByte))
                | (uint64_t(w) << (8 * also));
        }
    }
    static const RowFn rows[2][2][4] = {
        {
            {&cPrecalc8::Row<3, 1, false>, &cPrecalc8::Row<3, 2, false>, &cPrecalc8::Row<3, 3, false>,
                &cPrecalc8::Row<3, 4, false>},
            {&cPrecalc8::Row<4, 1, false>, &cPrecalc8::Row<4, 2, false>, &cPrecalc8::Row<4, 3, false>,
                &cPrecalc8::Row<4, 4, false>},
        },
        {
            {&cPrecalc8::Row<3, 1, true>, &cPrecalc8::Row<3, 2, true>, &cPrecalc8::Row<3, 3, true>,
                &cPrecalc8::Row<3, 4, true>},
            {&cPrecalc8::Row<4, 1, true>, &cPrecalc8::Row<4, 2, true>, &cPrecalc8::Row<4, 3, true>,
                &cPrecalc8::Row<4, 4, true>},
        },
    };
    p->rows_[0] = rows[0][inputs - 3][outputs - 1];
    p->rows_[1] = rows[1][inputs - 3][outputs - 1];
    return p;
}

#if defined(__SSE2__)

namespace {

// Two pixels' nodes side by side: eight lanes.
inline __m128i Nodes2(const uint64_t* a, const uint64_t* b)
{
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(b)));
}


} // namespace

// Lanes of a 16-bit vector rearranged alike in both 64-bit halves.
template <int L0, int L1, int L2, int L3> inline __m128i Lanes(__m128i v)
{
    constexpr int order = _MM_SHUFFLE(L3, L2, L1, L0);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, order), order);
}

// nodes, far, slice: nodes_.data(), far_ and slice_ held by the caller, as the stores through out
// could alias them.
template <int NI, int NO>
inline __attribute__((always_inline)) void cPrecalc8::Block4(
    const uint8_t* in, uint8_t* out, const uint64_t* nodes, uint32_t far, uint32_t slice) const
{
    const uint64_t* axes = &axes_[0][0];
    const uint64_t s[4] = {CellOf<NI>(axes, in), CellOf<NI>(axes, in + NI), CellOf<NI>(axes, in + 2 * NI),
        CellOf<NI>(axes, in + 3 * NI)};
    // Two pixels a vector, each in four 16-bit lanes: every lane of a pixel works out the same
    // weight, so the weights come out spread over the lanes their nodes' outputs take.
    __m128i w[2][4], wk[2], greater[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i pair
            = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(uint32_t(s[2 * h]))), _mm_cvtsi32_si128(int(uint32_t(s[2 * h + 1]))));
        const __m128i f = _mm_unpacklo_epi8(pair, _mm_setzero_si128()); // x y z k, or x y z x
        const __m128i a = NI == 4 ? Lanes<0, 1, 2, 0>(f) : f;
        const __m128i b = Lanes<1, 2, 0, 1>(f);
        const __m128i c = Lanes<2, 0, 1, 2>(f);
        const __m128i hi = _mm_max_epi16(a, b), lo = _mm_min_epi16(a, b);
        const __m128i fmax = _mm_max_epi16(hi, c), fmin = _mm_min_epi16(lo, c);
        const __m128i fmid = _mm_max_epi16(lo, _mm_min_epi16(hi, c));
        w[h][0] = _mm_sub_epi16(_mm_set1_epi16(int16_t(WeightOne)), fmax);
        w[h][1] = _mm_sub_epi16(fmax, fmid);
        w[h][2] = _mm_sub_epi16(fmid, fmin);
        w[h][3] = fmin;
        // Lanes 0-2: x > y, y > z, z > x, the bits of the tetrahedron's order.
        greater[h] = _mm_cmpgt_epi16(a, b);
        if (NI == 4)
            wk[h] = Lanes<3, 3, 3, 3>(f);
    }
    // Four bits a pixel; the fourth repeats the first (see second_).
    const uint32_t orders = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(greater[0], greater[1])));
    // Two pixels' weighted cell, in 16-bit lanes as the scalar form's.
    const auto cell = [&](const uint64_t* a, const uint64_t* b, uint32_t ca, uint32_t cb, const __m128i* v) {
        __m128i acc = _mm_mullo_epi16(v[0], Nodes2(a, b));
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(v[1], Nodes2(a + second_[ca], b + second_[cb])));
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(v[2], Nodes2(a + third_[ca], b + third_[cb])));
        return _mm_add_epi16(acc, _mm_mullo_epi16(v[3], Nodes2(a + far, b + far)));
    };
    __m128i acc[2];
    for (int h = 0; h < 2; ++h) {
        const uint64_t* a = nodes + (s[2 * h] >> 32);
        const uint64_t* b = nodes + (s[2 * h + 1] >> 32);
        const uint32_t ka = (orders >> (8 * h)) & 15;
        const uint32_t kb = (orders >> (8 * h + 4)) & 15;
        if (NI == 4) {
            // As the scalar form: each slice rounded back to 9 bits, then blended.
            const __m128i half = _mm_set1_epi16(0x40);
            const __m128i lo = _mm_srli_epi16(_mm_add_epi16(cell(a, b, ka, kb, w[h]), half), 7);
            const __m128i hi = _mm_srli_epi16(_mm_add_epi16(cell(a + slice, b + slice, ka, kb, w[h]), half), 7);
            acc[h] = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(_mm_set1_epi16(int16_t(WeightOne)), wk[h]), lo),
                _mm_mullo_epi16(wk[h], hi));
        } else {
            acc[h] = cell(a, b, ka, kb, w[h]);
        }
    }
    // Lanes of 256 x (0..255) + 128: the high bytes are the results, four bytes a pixel.
    const __m128i bytes = _mm_packus_epi16(_mm_srli_epi16(acc[0], 8), _mm_srli_epi16(acc[1], 8));
    if (NO == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    } else if (NO == 3) {
        // Three bytes of each pixel, closed up: 6 bytes a 64-bit half, then 12 in all.
        const __m128i lo3 = _mm_and_si128(bytes, _mm_set1_epi64x(0x0000000000FFFFFFll));
        const __m128i hi3 = _mm_and_si128(_mm_srli_epi64(bytes, 8), _mm_set1_epi64x(0x0000FFFFFF000000ll));
        const __m128i six = _mm_or_si128(lo3, hi3);
        const __m128i twelve = _mm_or_si128(_mm_and_si128(six, _mm_setr_epi32(-1, -1, 0, 0)),
            _mm_srli_si128(_mm_and_si128(six, _mm_setr_epi32(0, 0, -1, -1)), 2));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), twelve);
        const int last = _mm_cvtsi128_si32(_mm_srli_si128(twelve, 8));
        std::memcpy(out + 8, &last, 4);
    } else if (NO == 2) {
        const __m128i words = _mm_srai_epi32(_mm_slli_epi32(bytes, 16), 16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(words, words));
    } else {
        const __m128i words = _mm_and_si128(bytes, _mm_set1_epi32(0xFF));
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(words, words), words);
        const int four = _mm_cvtsi128_si32(packed);
        std::memcpy(out, &four, 4);
    }
}

#endif

template <int NI, int NO, bool SSE2> void cPrecalc8::Row(const uint8_t* in, uint8_t* out, int count) const
{
    const uint64_t* nodes = nodes_.data();
    const uint32_t far = far_, slice = slice_;
    int p = 0;
#if defined(__SSE2__)
    if (SSE2)
        for (; count - p >= 4; p += 4, in += 4 * NI, out += 4 * NO)
            Block4<NI, NO>(in, out, nodes, far, slice);
#endif
    const uint64_t* axes = &axes_[0][0];
    for (; p < count; ++p, in += NI, out += NO) {
        const uint64_t s = CellOf<NI>(axes, in);
        const uint32_t fx = uint32_t(s) & 0xFF, fy = uint32_t(s >> 8) & 0xFF, fz = uint32_t(s >> 16) & 0xFF;
        const uint32_t fmax = Max(fx, Max(fy, fz)), fmin = Min(fx, Min(fy, fz)), fmid = fx + fy + fz - fmax - fmin;
        const uint32_t order = Order(fx, fy, fz);
        const Tetra t{second_[order], third_[order], far_, WeightOne - fmax, fmax - fmid, fmid - fmin, fmin};
        const uint64_t* c = nodes + (s >> 32);
        uint64_t acc;
        if (NI == 4) {
            // Each slice back to one more than 0..510 a lane (so the blend carries its rounding
            // as a cell does), then blended along the first input.
            const uint64_t lo = ((Cell(c, t) + 0x0040004000400040ull) >> 7) & LaneMask9;
            const uint64_t hi = ((Cell(c + slice_, t) + 0x0040004000400040ull) >> 7) & LaneMask9;
            const uint64_t wk = uint32_t(s) >> 24;
            acc = (WeightOne - wk) * lo + wk * hi;
        } else {
            acc = Cell(c, t);
        }
        // acc lanes: 128 x (0..510) + 128 = 256 x (0..255) + 128.
        const uint32_t bytes = SSE2 ? PackSSE2(acc) : PackScalar(acc);
        if (NO == 4 || (count - p) * NO >= 4)
            std::memcpy(out, &bytes, 4); // with fewer outputs the next pixels overwrite the rest
        else
            std::memcpy(out, &bytes, size_t(NO));
    }
}

void cPrecalc8::Convert(const uint8_t* in, uint8_t* out, int count) const
{
    if (count > 0)
        (this->*rows_[CMMUsesSSE2() ? 1 : 0])(in, out, count);
}

void cPrecalc8::ConvertScalar(const uint8_t* in, uint8_t* out, int count) const
{
    if (count > 0)
        (this->*rows_[0])(in, out, count);
}

} // namespace Vemar::CMM

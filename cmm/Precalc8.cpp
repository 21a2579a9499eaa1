#include "cmm/Precalc8.h"

#include "cmm/Interpolation.h"
#include "cmm/LUT.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vemar::CMM {

namespace {

// (v + 127) / 257 for v in 0..0xFFFF: with y = v + 127 and t = y / 256 the quotient is t, or
// t - 1 when the low byte of y is below t.
inline uint32_t To8(uint32_t v)
{
    const uint32_t y = v + 127u, t = y >> 8;
    return t - uint32_t((y & 0xFFu) < t);
}

inline uint32_t Lane(uint64_t node, int o)
{
    return uint32_t(node >> (16 * o)) & 0xFFFFu;
}

// Which tetrahedron of the cell holds the point: the order of the three fractions (see Cells::second).
// Equal fractions may be taken in either order, which changes nothing: the corner a tie leaves
// open gets no weight.
inline uint32_t Order(uint32_t fx, uint32_t fy, uint32_t fz)
{
    return uint32_t(fx > fy) | (uint32_t(fy > fz) << 1) | (uint32_t(fz > fx) << 2);
}

// One pixel's tetrahedron: the corners' offsets from the lower node and their four weights
// (0..0xFFFF, adding up to 0xFFFF).
struct Tetra
{
    uint32_t second, third;
    uint32_t w0, w1, w2, w3;
};

// The 16-bit value of output o of one slice.
inline uint32_t Slice16(const uint64_t* c, const Tetra& t, uint32_t far, int o)
{
    const uint32_t c0 = Lane(c[0], o);
    const uint32_t sum
        = t.w0 * c0 + t.w1 * Lane(c[t.second], o) + t.w2 * Lane(c[t.third], o) + t.w3 * Lane(c[far], o);
    return RoundTetrahedral16(sum, c0);
}

} // namespace

uint32_t FinishScalar(const uint32_t sums[4], const uint16_t first[4])
{
    uint32_t bytes = 0;
    for (int o = 0; o < 4; ++o)
        bytes |= To8(RoundTetrahedral16(sums[o], first[o])) << (8 * o);
    return bytes;
}

#if defined(__SSE2__)

namespace {

// RoundTetrahedral16 on four 32-bit lanes.
inline __m128i Round16V(__m128i sum, __m128i c0)
{
    const __m128i x = _mm_add_epi32(sum, _mm_set1_epi32(0x7FFF));
    const __m128i y = _mm_add_epi32(sum, _mm_set1_epi32(0x8000));
    const __m128i q = _mm_srli_epi32(_mm_add_epi32(y, _mm_srli_epi32(y, 16)), 16);
    // The remainder x + q - 0x10000 q lies in 0..0xFFFE: it is the low half of x + q.
    const __m128i exact = _mm_cmpeq_epi32(_mm_slli_epi32(_mm_add_epi32(x, q), 16), _mm_setzero_si128());
    const __m128i up = _mm_andnot_si128(exact, _mm_cmplt_epi32(q, c0));
    return _mm_sub_epi32(q, up);
}

// To8 on eight 16-bit lanes of two pixels' 32-bit results (0..0xFFFF each).
inline __m128i To8V(__m128i a, __m128i b)
{
    const __m128i bias = _mm_set1_epi32(0x8000);
    const __m128i v = _mm_xor_si128(
        _mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias)), _mm_set1_epi16(int16_t(0x8000)));
    // Past 0xFF80 the sum saturates at 0xFFFF, which still gives 255.
    const __m128i y = _mm_adds_epu16(v, _mm_set1_epi16(127));
    const __m128i t = _mm_srli_epi16(y, 8);
    return _mm_add_epi16(t, _mm_cmplt_epi16(_mm_and_si128(y, _mm_set1_epi16(0xFF)), t));
}

// Two nodes side by side: eight lanes.
inline __m128i Nodes2(const uint64_t* a, const uint64_t* b)
{
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(b)));
}

// The weighed sums of one slice's four outputs (32-bit lanes): wa holds the first two corners'
// weights, four lanes each, wb the last two. first gets the first corner's values (32-bit lanes).
inline __m128i SliceSums(
    const uint64_t* c, uint32_t second, uint32_t third, uint32_t far, __m128i wa, __m128i wb, __m128i& first)
{
    const __m128i a = Nodes2(c, c + second), b = Nodes2(c + third, c + far);
    first = _mm_unpacklo_epi16(a, _mm_setzero_si128());
    const __m128i alo = _mm_mullo_epi16(a, wa), ahi = _mm_mulhi_epu16(a, wa);
    const __m128i blo = _mm_mullo_epi16(b, wb), bhi = _mm_mulhi_epu16(b, wb);
    return _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(alo, ahi), _mm_unpackhi_epi16(alo, ahi)),
        _mm_add_epi32(_mm_unpacklo_epi16(blo, bhi), _mm_unpackhi_epi16(blo, bhi)));
}

// Lanes of a 16-bit vector rearranged alike in both 64-bit halves.
template <int L0, int L1, int L2, int L3> inline __m128i Lanes(__m128i v)
{
    constexpr int order = _MM_SHUFFLE(L3, L2, L1, L0);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, order), order);
}

// Lerp16 on four 32-bit lanes of 16-bit values.
inline __m128i BlendV(__m128i a, __m128i b, uint32_t f)
{
    const __m128i fv = _mm_set1_epi32(int(f));
    const auto times = [fv](__m128i v) {
        return _mm_add_epi32(_mm_mullo_epi16(v, fv), _mm_slli_epi32(_mm_mulhi_epu16(v, fv), 16));
    };
    const __m128i r = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(a, 16), times(a)), times(b));
    return _mm_srli_epi32(_mm_add_epi32(r, _mm_set1_epi32(0x8000)), 16);
}

} // namespace

uint32_t FinishSSE2(const uint32_t sums[4], const uint16_t first[4])
{
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums));
    const __m128i c0 = _mm_setr_epi32(first[0], first[1], first[2], first[3]);
    const __m128i v = Round16V(s, c0);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(To8V(v, v), _mm_setzero_si128())));
}

#else

uint32_t FinishSSE2(const uint32_t sums[4], const uint16_t first[4])
{
    return FinishScalar(sums, first);
}

#endif

bool CMMUsesSSE2()
{
    static const bool value = [] {
#if defined(__SSE2__)
        return Platform::usableCpuFeatures().sse2;
#else
        return false;
#endif
    }();
    return value;
}

cPrecalc8::Form CMMForm()
{
    static const cPrecalc8::Form value = [] {
        if (!CMMUsesSSE2())
            return cPrecalc8::Form::Scalar;
        if (!Platform::usableCpuFeatures().avx2)
            return cPrecalc8::Form::SSE2;
        return Platform::usableCpuFeatures().vectors256Whole ? cPrecalc8::Form::AVX2 : cPrecalc8::Form::AVX2Halves;
    }();
    return value;
}

bool cPrecalc8::Runs(Form form)
{
    // Both AVX2 arrangements take the same instructions.
    const Form widest = CMMForm();
    return int(form) <= int(widest) || (widest == Form::AVX2 && form == Form::AVX2Halves);
}

namespace {

// The form ConvertWith and its like run for the one asked: itself, or the widest that runs.
int FormToRun(cPrecalc8::Form form)
{
    return int(cPrecalc8::Runs(form) ? form : CMMForm());
}

} // namespace

std::shared_ptr<const cPrecalc8> cPrecalc8::Build(const cLUT& lut)
{
    const int inputs = lut.Inputs(), outputs = lut.Outputs(), points = lut.GridPoints();
    const uint32_t stages = lut.Flags();
    if ((stages != cLUT::StageGrid && stages != (cLUT::StageGrid | cLUT::StageInputCurves)) || !lut.Interpolation()
        || (inputs != 3 && inputs != 4) || outputs < 1 || outputs > 4 || points < 2)
        return nullptr;
    // Node offsets, padding included, take 32 bits.
    uint64_t all = 1;
    for (int i = 0; i < inputs; ++i)
        all *= uint64_t(points);
    if (all >= (uint64_t(1) << 30))
        return nullptr;
    const cToneCurve* curves = (stages & cLUT::StageInputCurves) ? lut.Curves(1) : nullptr;
    auto p = std::make_shared<cPrecalc8>();
    p->inputs_ = inputs;
    p->outputs_ = outputs;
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
    for (int code = 0; code < 8; ++code) {
        p->cells_.second[code] = corners[code][0];
        p->cells_.third[code] = corners[code][1];
    }
    p->far_ = sx + sy + sz;

    const std::vector<uint16_t>& grid = lut.Grid();
    const size_t nodes = grid.size() / size_t(outputs);
    p->nodes_.assign(nodes + p->far_ + 1, 0);
    for (size_t n = 0; n < nodes; ++n)
        for (int o = 0; o < outputs; ++o)
            p->nodes_[n] |= uint64_t(grid[n * size_t(outputs) + size_t(o)]) << (16 * o);

    const int32_t domain = points - 1;
    for (int i = 0; i < inputs; ++i)
        for (int v = 0; v < 256; ++v) {
            const uint16_t u = curves ? curves[i].Eval(uint16_t(v * 257)) : uint16_t(v * 257);
            int32_t below = 0, fraction = 0;
            LocateOnAxis(u, domain, below, fraction);
            p->cells_.offset[i][v] = uint32_t(below) * strides[i];
            p->cells_.fraction[i][v] = uint16_t(fraction);
            // The tetrahedron's x also goes to lane 3, where the SSE2 form wants it.
            if (i >= inputs - 3)
                p->cells_.lanes[i][v] = uint64_t(fraction) << (16 * (i - (inputs - 3)))
                    | (i == inputs - 3 ? uint64_t(fraction) << 48 : 0);
            if (i == 0)
                p->cells_.slice[v] = below < domain ? strides[0] : 0;
            if (i >= inputs - 3)
                p->cells_.packed[i - (inputs - 3)][v] = uint64_t(fraction) << (16 * (i - (inputs - 3)))
                    | uint64_t(uint16_t(uint32_t(below) * strides[i])) << 48;
        }
    p->cells_.hasPacked = uint64_t(domain) * p->far_ <= 0xFFFFu;
    for (int i = 0; i < inputs; ++i) {
        p->strides_[i] = strides[i];
        if (curves)
            p->curves_[i].assign(curves[i].Data(), curves[i].Data() + curves[i].Domain() + 1);
    }
    p->domain_ = domain;
    SelectRows(inputs, outputs, p->rows_);
    SelectRows(inputs, outputs, p->words_);
    SelectRows(inputs, outputs, p->rows16_);
    return p;
}

template <int NI, int NO, bool Halved, class T, class S> constexpr cPrecalc8::RowFn<T, S> cPrecalc8::Widest()
{
    if constexpr (std::is_same_v<S, uint8_t>)
        return &cPrecalc8::RowAVX2<NI, NO, Halved, T>;
    else
        return &cPrecalc8::Row<NI, NO, true, T, S>;
}

template <class T, class S> void cPrecalc8::SelectRows(int inputs, int outputs, RowFn<T, S> (&rows)[4])
{
    static const RowFn<T, S> table[4][2][4] = {
        {
            {&cPrecalc8::Row<3, 1, false, T, S>, &cPrecalc8::Row<3, 2, false, T, S>, &cPrecalc8::Row<3, 3, false, T, S>,
                &cPrecalc8::Row<3, 4, false, T, S>},
            {&cPrecalc8::Row<4, 1, false, T, S>, &cPrecalc8::Row<4, 2, false, T, S>, &cPrecalc8::Row<4, 3, false, T, S>,
                &cPrecalc8::Row<4, 4, false, T, S>},
        },
        {
            {&cPrecalc8::Row<3, 1, true, T, S>, &cPrecalc8::Row<3, 2, true, T, S>, &cPrecalc8::Row<3, 3, true, T, S>,
                &cPrecalc8::Row<3, 4, true, T, S>},
            {&cPrecalc8::Row<4, 1, true, T, S>, &cPrecalc8::Row<4, 2, true, T, S>, &cPrecalc8::Row<4, 3, true, T, S>,
                &cPrecalc8::Row<4, 4, true, T, S>},
        },
        {
            {Widest<3, 1, false, T, S>(), Widest<3, 2, false, T, S>(), Widest<3, 3, false, T, S>(),
                Widest<3, 4, false, T, S>()},
            {Widest<4, 1, false, T, S>(), Widest<4, 2, false, T, S>(), Widest<4, 3, false, T, S>(),
                Widest<4, 4, false, T, S>()},
        },
        {
            {Widest<3, 1, true, T, S>(), Widest<3, 2, true, T, S>(), Widest<3, 3, true, T, S>(),
                Widest<3, 4, true, T, S>()},
            {Widest<4, 1, true, T, S>(), Widest<4, 2, true, T, S>(), Widest<4, 3, true, T, S>(),
                Widest<4, 4, true, T, S>()},
        },
    };
    for (int form = 0; form < 4; ++form)
        rows[form] = table[form][inputs - 3][outputs - 1];
}

namespace {

// A pixel's lower node (offset into the nodes), the tetrahedron of its last three inputs and,
// with four inputs, the step to the upper slice and the blend's fraction.
struct PixelCell
{
    uint32_t offset;
    Tetra t;
    uint32_t slice;
    uint32_t fk;
};

// Where a pixel falls in the grid: its lower node, the fractions of its last three inputs as four
// 16-bit lanes (x y z x) and, with four inputs, the step to the upper slice and its fraction.
struct Place
{
    uint32_t offset;
    uint64_t lanes;
    uint32_t slice;
    uint32_t fk;
};

// The tables of cPrecalc8 a row reads, held apart from it so that the stores through out cannot
// make the compiler reload them.
struct Precalc8Tables
{
    const uint32_t (*offset)[256];
    const uint16_t (*fraction)[256];
    const uint64_t (*lanes)[256];
    const uint32_t* slice;
    const uint32_t* second;
    const uint32_t* third;
    const uint64_t* nodes;
    uint32_t far;
    // For 16-bit pixels.
    const uint32_t* strides;
    int32_t domain;
    const std::vector<uint16_t>* curves; // null without input curves

    // C is cPrecalc8's private Cells.
    template <class C>
    Precalc8Tables(const C& cells, const uint64_t* nodeData, uint32_t farCorner, const uint32_t* axisStrides,
        int32_t gridDomain, const std::vector<uint16_t>* inputCurves)
        : offset(cells.offset)
        , fraction(cells.fraction)
        , lanes(cells.lanes)
        , slice(cells.slice)
        , second(cells.second)
        , third(cells.third)
        , nodes(nodeData)
        , far(farCorner)
        , strides(axisStrides)
        , domain(gridDomain)
        , curves(inputCurves[0].empty() ? nullptr : inputCurves)
    { }

    template <int NI> Place Find(const uint8_t* in) const
    {
        const int a = NI - 3;
        Place w;
        w.offset = offset[a][in[a]] + offset[a + 1][in[a + 1]] + offset[a + 2][in[a + 2]];
        w.lanes = lanes[a][in[a]] | lanes[a + 1][in[a + 1]] | lanes[a + 2][in[a + 2]];
        if (NI == 4) {
            w.offset += offset[0][in[0]];
            w.slice = slice[in[0]];
            w.fk = fraction[0][in[0]];
        } else {
            w.slice = w.fk = 0;
        }
        return w;
    }

    // The same for 16-bit samples, each through its input curve and located on its axis.
    template <int NI> Place Find(const uint16_t* in) const
    {
        const int a = NI - 3;
        Place w{0, 0, 0, 0};
        for (int i = 0; i < NI; ++i) {
            const uint16_t x = curves ? EvalCurve16(in[i], curves[i].data(), int(curves[i].size()) - 1) : in[i];
            int32_t below = 0, f = 0;
            LocateOnAxis(x, domain, below, f);
            w.offset += uint32_t(below) * strides[i];
            if (i >= a)
                w.lanes |= uint64_t(f) << (16 * (i - a)) | (i == a ? uint64_t(f) << 48 : 0);
            if (NI == 4 && i == 0) {
                w.slice = below < domain ? strides[0] : 0;
                w.fk = uint32_t(f);
            }
        }
        return w;
    }

    template <int NI, class S> PixelCell Locate(const S* in) const
    {
        const Place w = Find<NI>(in);
        PixelCell c;
        const uint32_t fx = uint32_t(w.lanes) & 0xFFFFu, fy = uint32_t(w.lanes >> 16) & 0xFFFFu,
                       fz = uint32_t(w.lanes >> 32) & 0xFFFFu;
        c.offset = w.offset;
        c.slice = w.slice;
        c.fk = w.fk;
        const uint32_t fmax = std::max(fx, std::max(fy, fz)), fmin = std::min(fx, std::min(fy, fz));
        const uint32_t fmid = fx + fy + fz - fmax - fmin;
        const uint32_t order = Order(fx, fy, fz);
        c.t = Tetra{second[order], third[order], 0xFFFFu - fmax, fmax - fmid, fmid - fmin, fmin};
        return c;
    }

    // The pixel's first NO 16-bit outputs (outputs past the LUT's come out 0).
    template <int NI, int NO, class S> void Pixel16(const S* in, uint32_t v[NO]) const
    {
        const PixelCell c = Locate<NI>(in);
        const uint64_t* n = nodes + c.offset;
        for (int o = 0; o < NO; ++o) {
            v[o] = Slice16(n, c.t, far, o);
            if (NI == 4)
                v[o] = Lerp16(c.fk, v[o], Slice16(n + c.slice, c.t, far, o));
        }
    }

    // The pixel's output bytes, output o in byte o (outputs past the LUT's come out 0).
    template <int NI> uint32_t PixelScalar(const uint8_t* in) const
    {
        uint32_t v[4];
        Pixel16<NI, 4>(in, v);
        uint32_t bytes = 0;
        for (int o = 0; o < 4; ++o)
            bytes |= To8(v[o]) << (8 * o);
        return bytes;
    }

#if defined(__SSE2__)
    // Four pixels' 16-bit outputs, four 32-bit lanes a pixel. The three fractions of two pixels
    // share a vector, four lanes a pixel (x y z x): every lane of a pixel sorts the same three
    // values, so the weights come out spread over the four lanes their corner's outputs take.
    template <int NI, class S> void Block4(const S* in, __m128i v[4]) const
    {
        Place places[4];
        __m128i f[2];
        for (int p = 0; p < 4; ++p) {
            places[p] = Find<NI>(in + p * NI);
            const __m128i e = _mm_cvtsi64_si128(int64_t(places[p].lanes));
            f[p / 2] = (p & 1) ? _mm_unpacklo_epi64(f[p / 2], e) : e;
        }
        __m128i w[2][4], greater[2];
        for (int h = 0; h < 2; ++h) {
            // Signed comparisons: the fractions shifted by 0x8000.
            const __m128i x = _mm_xor_si128(f[h], _mm_set1_epi16(int16_t(0x8000)));
            const __m128i y = Lanes<1, 2, 0, 1>(x), z = Lanes<2, 0, 1, 2>(x);
            const __m128i hi = _mm_max_epi16(x, y), lo = _mm_min_epi16(x, y);
            const __m128i fmax = _mm_max_epi16(hi, z), fmin = _mm_min_epi16(lo, z);
            const __m128i fmid = _mm_max_epi16(lo, _mm_min_epi16(hi, z));
            w[h][0] = _mm_sub_epi16(_mm_set1_epi16(0x7FFF), fmax); // 0xFFFF - fmax, unshifted
            w[h][1] = _mm_sub_epi16(fmax, fmid);
            w[h][2] = _mm_sub_epi16(fmid, fmin);
            w[h][3] = _mm_xor_si128(fmin, _mm_set1_epi16(int16_t(0x8000)));
            // Lanes 0-2: x > y, y > z, z > x, the bits of the tetrahedron's order; lane 3 repeats 0.
            greater[h] = _mm_cmpgt_epi16(x, y);
        }
        const uint32_t orders = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(greater[0], greater[1])));
        for (int p = 0; p < 4; ++p) {
            const __m128i* wh = w[p / 2];
            const __m128i wa = (p & 1) ? _mm_unpackhi_epi64(wh[0], wh[1]) : _mm_unpacklo_epi64(wh[0], wh[1]);
            const __m128i wb = (p & 1) ? _mm_unpackhi_epi64(wh[2], wh[3]) : _mm_unpacklo_epi64(wh[2], wh[3]);
            const uint32_t order = (orders >> (4 * p)) & 7;
            const uint64_t* c = nodes + places[p].offset;
            __m128i first = _mm_setzero_si128();
            const __m128i sums = SliceSums(c, second[order], third[order], far, wa, wb, first);
            v[p] = Round16V(sums, first);
            if (NI == 4) {
                const __m128i upperSums
                    = SliceSums(c + places[p].slice, second[order], third[order], far, wa, wb, first);
                v[p] = BlendV(v[p], Round16V(upperSums, first), places[p].fk);
            }
        }
    }
#endif
};

#if defined(__SSE2__)

// Four pixels' 16-bit outputs (four 32-bit lanes each, 0..0xFFFF) to four pixels of NO bytes.
template <int NO> inline void Store4(const __m128i v[4], uint8_t* out)
{
    const __m128i bytes = _mm_packus_epi16(To8V(v[0], v[1]), To8V(v[2], v[3]));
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

// The same to four pixels of NO words.
template <int NO> inline void Store4(const __m128i v[4], uint16_t* out)
{
    // packs is signed: the values shifted down by 0x8000 and back.
    const __m128i bias = _mm_set1_epi32(0x8000), back = _mm_set1_epi16(int16_t(0x8000));
    const __m128i lo = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(v[0], bias), _mm_sub_epi32(v[1], bias)), back);
    const __m128i hi = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(v[2], bias), _mm_sub_epi32(v[3], bias)), back);
    if (NO == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), hi);
        return;
    }
    alignas(16) uint16_t words[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(words + 8), hi);
    for (int p = 0; p < 4; ++p)
        std::memcpy(out + p * NO, words + 4 * p, sizeof(uint16_t) * NO);
}

#endif

// One pixel's outputs: NO bytes and nothing past them. A row converted in place has the next
// pixel's input there, not yet read.
template <int NI, int NO> inline void StorePixel(const Precalc8Tables& tables, const uint8_t* in, uint8_t* out)
{
    const uint32_t bytes = tables.PixelScalar<NI>(in);
    std::memcpy(out, &bytes, size_t(NO));
}

// The same as NO words.
template <int NI, int NO, class S> inline void StorePixel(const Precalc8Tables& tables, const S* in, uint16_t* out)
{
    uint32_t v[NO];
    tables.Pixel16<NI, NO>(in, v);
    for (int o = 0; o < NO; ++o)
        out[o] = uint16_t(v[o]);
}

} // namespace

template <int NI, int NO, bool SSE2, class T, class S> void cPrecalc8::Row(const S* in, T* out, int count) const
{
    const Precalc8Tables tables(cells_, nodes_.data(), far_, strides_, domain_, curves_);
    int p = 0;
#if defined(__SSE2__)
    if (SSE2)
        for (; count - p >= 4; p += 4, in += 4 * NI, out += 4 * NO) {
            __m128i v[4];
            tables.Block4<NI>(in, v);
            Store4<NO>(v, out);
        }
#endif
    for (; p < count; ++p, in += NI, out += NO)
        StorePixel<NI, NO>(tables, in, out);
}

template <int NI, int NO, bool Halved, class T> void cPrecalc8::RowAVX2(const uint8_t* in, T* out, int count) const
{
    const int done = BlocksAVX2<NI, NO, Halved>(in, out, count);
    Row<NI, NO, true>(in + size_t(done) * NI, out + size_t(done) * NO, count - done);
}

void cPrecalc8::Convert(const uint8_t* in, uint8_t* out, int count) const
{
    ConvertWith(CMMForm(), in, out, count);
}

void cPrecalc8::ConvertWith(Form form, const uint8_t* in, uint8_t* out, int count) const
{
    if (count > 0)
        (this->*rows_[FormToRun(form)])(in, out, count);
}

void cPrecalc8::ConvertWords(const uint8_t* in, uint16_t* out, int count) const
{
    ConvertWordsWith(CMMForm(), in, out, count);
}

int cPrecalc8::ConvertHigh8Blocks(const uint8_t* in, uint8_t* out, int count) const
{
    return ConvertHigh8BlocksWith(CMMForm(), in, out, count);
}

int cPrecalc8::ConvertHigh8BlocksWith(Form form, const uint8_t* in, uint8_t* out, int count) const
{
    if (count <= 0 || outputs_ != 3)
        return 0;
    switch (Form(FormToRun(form))) {
    case Form::AVX2Halves:
        return inputs_ == 3 ? High8BlocksAVX2<3, true>(in, out, count) : High8BlocksAVX2<4, true>(in, out, count);
    case Form::AVX2:
        return inputs_ == 3 ? High8BlocksAVX2<3, false>(in, out, count) : High8BlocksAVX2<4, false>(in, out, count);
    default:
        return 0;
    }
}

void cPrecalc8::Convert16(const uint16_t* in, uint16_t* out, int count) const
{
    Convert16With(CMMForm(), in, out, count);
}

void cPrecalc8::Convert16With(Form form, const uint16_t* in, uint16_t* out, int count) const
{
    if (count > 0)
        (this->*rows16_[FormToRun(form)])(in, out, count);
}

void cPrecalc8::ConvertWordsWith(Form form, const uint8_t* in, uint16_t* out, int count) const
{
    if (count > 0)
        (this->*words_[FormToRun(form)])(in, out, count);
}

} // namespace Vemar::CMM

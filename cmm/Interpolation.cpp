#include "cmm/Interpolation.h"

#include "cmm/FloatRounding.h"
#include "cmm/Precalc8.h"
#include "cmm/TableRuns.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vemar::CMM {

namespace {

// Outputs of one grid node that the routines can hold in their scratch (the LUTs' channel limit).
constexpr int MaxGridOutputs = 16;

// The cell of input x on an axis of the given domain: the node below, the node above and the
// fraction between them (0..0xFFFF). The node above never passes the last node, so x = 0xFFFF and
// a one-point axis (domain 0) stay on their node.
using Cell = sGridCell;

inline Cell Locate(uint16_t x, int32_t domain)
{
    Cell c;
    LocateOnAxis(x, domain, c.below, c.fraction);
    c.above = c.below < domain ? c.below + 1 : c.below;
    return c;
}

// Locate for a domain of at most 0xFFFF (LocateOnShortAxis), without the test for wider ones.
inline Cell LocateShort(uint16_t x, int32_t domain)
{
    Cell c;
    LocateOnShortAxis(x, uint32_t(domain), c.below, c.fraction);
    c.above = c.below < domain ? c.below + 1 : c.below;
    return c;
}

inline uint16_t Lerp(int32_t f, int32_t a, int32_t b)
{
    return uint16_t(Lerp16(uint32_t(f), uint32_t(a), uint32_t(b)));
}

// The grid offsets of the lower and upper nodes of a 3-input point's cell on each axis, in[0]
// (x) the slowest-varying.
struct CellNodeOffsets
{
    int64_t x0, x1, y0, y1, z0, z1;
};

inline CellNodeOffsets NodeOffsets(const Cell& cx, const Cell& cy, const Cell& cz, const sInterpolation& p)
{
    return {int64_t(cx.below) * p.strides[2], int64_t(cx.above) * p.strides[2], int64_t(cy.below) * p.strides[1],
        int64_t(cy.above) * p.strides[1], int64_t(cz.below) * p.strides[0], int64_t(cz.above) * p.strides[0]};
}

// Trilinear16 for NO outputs (0: p.outputs, read at run time).
template <int NO> void TrilinearN(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    const int outputs = NO > 0 ? NO : p.outputs;
    const Cell cx = Locate(in[0], p.domain);
    const Cell cy = Locate(in[1], p.domain);
    const Cell cz = Locate(in[2], p.domain);
    const auto [x0, x1, y0, y1, z0, z1] = NodeOffsets(cx, cy, cz, p);
    const uint16_t *g000 = grid + x0 + y0 + z0, *g100 = grid + x1 + y0 + z0;
    const uint16_t *g010 = grid + x0 + y1 + z0, *g110 = grid + x1 + y1 + z0;
    const uint16_t *g001 = grid + x0 + y0 + z1, *g101 = grid + x1 + y0 + z1;
    const uint16_t *g011 = grid + x0 + y1 + z1, *g111 = grid + x1 + y1 + z1;
    const uint32_t fx = uint32_t(cx.fraction), fy = uint32_t(cy.fraction), fz = uint32_t(cz.fraction);
    for (int o = 0; o < outputs; ++o) {
        const uint32_t e00 = Lerp16(fx, g000[o], g100[o]);
        const uint32_t e10 = Lerp16(fx, g010[o], g110[o]);
        const uint32_t e01 = Lerp16(fx, g001[o], g101[o]);
        const uint32_t e11 = Lerp16(fx, g011[o], g111[o]);
        const uint32_t d0 = Lerp16(fy, e00, e10);
        const uint32_t d1 = Lerp16(fy, e01, e11);
        out[o] = uint16_t(Lerp16(fz, d0, d1));
    }
}

// The four corners of the tetrahedron of a cell that holds a point, as grid offsets, and their
// weights, which add up to 0xFFFF.
struct Tetrahedron
{
    int64_t corners[4];
    uint32_t weights[4];
};

// The tetrahedron from the grid offsets of the cell's nodes on each axis and the fractions.
inline Tetrahedron TetrahedronOf(const CellNodeOffsets& o, uint32_t rx, uint32_t ry, uint32_t rz)
{
    const auto [x0, x1, y0, y1, z0, z1] = o;

    // The corners along the path of the cell's tetrahedron that holds the point: the path steps
    // along the axes in the order of decreasing fraction, f1 >= f2 >= f3 the fractions of its
    // steps, from (x0, y0, z0) to (x1, y1, z1). The order is looked up rather than branched on (the
    // branches of a photograph's pixels are a coin toss), and so are the sorted fractions (a max
    // and min compile to such a branch); equal fractions may be taken in either order, which
    // changes nothing: the corner a tie leaves open gets no weight.
    const uint32_t order = uint32_t(rx > ry) | (uint32_t(ry > rz) << 1) | (uint32_t(rz > rx) << 2);
    // By order (bit 0: x > y, bit 1: y > z, bit 2: z > x; 7 cannot occur): the first axis of the
    // path and the second (0 x, 1 y, 2 z).
    static constexpr uint8_t FirstAxis[8] = {0, 0, 1, 0, 2, 2, 1, 0};
    static constexpr uint8_t SecondAxis[8] = {1, 2, 0, 1, 1, 0, 2, 1};
    const int64_t steps[3] = {x1 - x0, y1 - y0, z1 - z0};
    const uint32_t fractions[3] = {rx, ry, rz};
    const uint32_t f1 = fractions[FirstAxis[order]], f2 = fractions[SecondAxis[order]];
    const uint32_t f3 = rx + ry + rz - f1 - f2;
    Tetrahedron t;
    t.corners[0] = x0 + y0 + z0;
    t.corners[1] = t.corners[0] + steps[FirstAxis[order]];
    t.corners[2] = t.corners[1] + steps[SecondAxis[order]];
    t.corners[3] = x1 + y1 + z1;
    t.weights[0] = 0xFFFFu - f1;
    t.weights[1] = f1 - f2;
    t.weights[2] = f2 - f3;
    t.weights[3] = f3;
    return t;
}

inline Tetrahedron FindTetrahedron(const Cell& cx, const Cell& cy, const Cell& cz, const sInterpolation& p)
{
    return TetrahedronOf(
        NodeOffsets(cx, cy, cz, p), uint32_t(cx.fraction), uint32_t(cy.fraction), uint32_t(cz.fraction));
}

// TetrahedronOf without memory between its steps, for the whole LUT's long step of a pixel, which
// waited for the round trip of the steps through the table lookup (a lone grid's pixels overlap
// in the processor instead, and there the lookup's fewer instructions are the quicker). Its
// second corner is one step along an axis of the largest fraction, its third one step back from
// the last corner along an axis of the smallest; a tie leaves the corner it opens no weight.
// Each choice is made with masks: the compiler turned conditional moves here into branches.
inline Tetrahedron TetrahedronOfMasked(const CellNodeOffsets& o, uint32_t rx, uint32_t ry, uint32_t rz)
{
    const auto [x0, x1, y0, y1, z0, z1] = o;
    const int64_t sx = x1 - x0, sy = y1 - y0, sz = z1 - z0;
    uint32_t f1 = rx, f3 = rx;
    int64_t first = sx, last = sx;
    auto take = [](bool b, uint32_t& value, uint32_t candidate, int64_t& step, int64_t candidateStep) {
        const uint32_t m = 0u - uint32_t(b);
        const uint64_t m64 = 0u - uint64_t(b);
        value = (candidate & m) | (value & ~m);
        step = int64_t((uint64_t(candidateStep) & m64) | (uint64_t(step) & ~m64));
    };
    take(ry > f1, f1, ry, first, sy);
    take(rz > f1, f1, rz, first, sz);
    take(ry < f3, f3, ry, last, sy);
    take(rz < f3, f3, rz, last, sz);
    const uint32_t f2 = rx + ry + rz - f1 - f3;
    Tetrahedron t;
    t.corners[0] = x0 + y0 + z0;
    t.corners[3] = x1 + y1 + z1;
    t.corners[1] = t.corners[0] + first;
    t.corners[2] = t.corners[3] - last;
    t.weights[0] = 0xFFFFu - f1;
    t.weights[1] = f1 - f2;
    t.weights[2] = f2 - f3;
    t.weights[3] = f3;
    return t;
}

// Tetrahedral16 for NO outputs (0: p.outputs, read at run time).
template <int NO> void TetrahedralN(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    const int outputs = NO > 0 ? NO : p.outputs;
    const Tetrahedron t = FindTetrahedron(Locate(in[0], p.domain), Locate(in[1], p.domain), Locate(in[2], p.domain), p);
    // The first corner plus each step weighed by its fraction, divided by 0xFFFF toward zero
    // after adding 0x7FFF and clamped: from the corners' weighed sum (see RoundTetrahedral16).
    const uint16_t* c0 = grid + t.corners[0];
    const uint16_t* c1 = grid + t.corners[1];
    const uint16_t* c2 = grid + t.corners[2];
    const uint16_t* c3 = grid + t.corners[3];
    const uint32_t w0 = t.weights[0], w1 = t.weights[1], w2 = t.weights[2], w3 = t.weights[3];
    for (int o = 0; o < outputs; ++o)
        out[o] = uint16_t(RoundTetrahedral16(w0 * c0[o] + w1 * c1[o] + w2 * c2[o] + w3 * c3[o], c0[o]));
}

#if defined(__SSE2__)

// CMMUsesSSE2, asked once here: the routines below run once a pixel.
inline bool UseSSE2()
{
    static const bool value = CMMUsesSSE2();
    return value;
}

// A node's NO (3 or 4) values in the low 16-bit lanes; nothing past the node is read.
template <int NO> inline __m128i LoadNode(const uint16_t* node)
{
    if constexpr (NO == 4)
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(node));
    uint32_t first;
    std::memcpy(&first, node, sizeof first);
    return _mm_insert_epi16(_mm_cvtsi32_si128(int(first)), node[2], 2);
}

// The low NO 16-bit lanes of v to out.
template <int NO> inline void StoreOutputs(__m128i v, uint16_t* out)
{
    if constexpr (NO == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
    } else {
        const uint32_t first = uint32_t(_mm_cvtsi128_si32(v));
        std::memcpy(out, &first, sizeof first);
        out[2] = uint16_t(_mm_extract_epi16(v, 2));
    }
}

// Two registers of 32-bit lanes holding 0..0xFFFF as one register of 16-bit lanes, a's first.
inline __m128i PackWords(__m128i a, __m128i b)
{
    const __m128i bias32 = _mm_set1_epi32(0x8000), bias16 = _mm_set1_epi16(-0x8000);
    return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias32), _mm_sub_epi32(b, bias32)), bias16);
}

// Lerp16 of the eight 16-bit lanes of a and b by f (broadcast), in 16-bit lanes. With
// f a = ha 2^16 + la and f b = hb 2^16 + lb, Lerp16 is a - ha + hb + floor((lb - la + 0x8000) / 2^16),
// and the last term is k - [lb ^ 0x8000 < la] with k the top bit of lb (the carry of lb + 0x8000);
// the unsigned comparison is the signed one of lb and la ^ 0x8000.
inline __m128i LerpWords(__m128i f, __m128i a, __m128i b)
{
    const __m128i la = _mm_mullo_epi16(a, f), ha = _mm_mulhi_epu16(a, f);
    const __m128i lb = _mm_mullo_epi16(b, f), hb = _mm_mulhi_epu16(b, f);
    const __m128i minusK = _mm_srai_epi16(lb, 15);
    const __m128i minusBorrow = _mm_cmplt_epi16(lb, _mm_xor_si128(la, _mm_set1_epi16(-0x8000)));
    return _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_sub_epi16(a, ha), hb), minusK), minusBorrow);
}

// TrilinearN for 3 or 4 outputs with the outputs of a node side by side in one register: two
// nodes a register, the x blends of four node pairs in two steps, then y and z.
template <int NO> void TrilinearSSE2(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    const Cell cx = Locate(in[0], p.domain);
    const Cell cy = Locate(in[1], p.domain);
    const Cell cz = Locate(in[2], p.domain);
    const auto [x0, x1, y0, y1, z0, z1] = NodeOffsets(cx, cy, cz, p);
    const __m128i n000 = LoadNode<NO>(grid + x0 + y0 + z0), n100 = LoadNode<NO>(grid + x1 + y0 + z0);
    const __m128i n010 = LoadNode<NO>(grid + x0 + y1 + z0), n110 = LoadNode<NO>(grid + x1 + y1 + z0);
    const __m128i n001 = LoadNode<NO>(grid + x0 + y0 + z1), n101 = LoadNode<NO>(grid + x1 + y0 + z1);
    const __m128i n011 = LoadNode<NO>(grid + x0 + y1 + z1), n111 = LoadNode<NO>(grid + x1 + y1 + z1);
    const __m128i fx = _mm_set1_epi16(int16_t(cx.fraction)), fy = _mm_set1_epi16(int16_t(cy.fraction));
    const __m128i fz = _mm_set1_epi16(int16_t(cz.fraction));
    // e00 e10, then e01 e11; d0 d1; the result.
    const __m128i e0 = LerpWords(fx, _mm_unpacklo_epi64(n000, n010), _mm_unpacklo_epi64(n100, n110));
    const __m128i e1 = LerpWords(fx, _mm_unpacklo_epi64(n001, n011), _mm_unpacklo_epi64(n101, n111));
    const __m128i d = LerpWords(fy, _mm_unpacklo_epi64(e0, e1), _mm_unpackhi_epi64(e0, e1));
    StoreOutputs<NO>(LerpWords(fz, d, _mm_unpackhi_epi64(d, d)), out);
}

// TetrahedralN for 3 or 4 outputs with the outputs of a node side by side in one register: the
// four corners' products by their weights in two multiplies of two corners each, the sum and its
// rounding (RoundTetrahedral16) lane by lane.
// The results in the low NO 32-bit lanes (each 0..0xFFFF).
template <int NO> inline __m128i TetrahedralLanes(const Tetrahedron& t, const uint16_t* grid)
{
    const uint32_t w0 = t.weights[0], w1 = t.weights[1], w2 = t.weights[2], w3 = t.weights[3];
    const __m128i c01 = _mm_unpacklo_epi64(LoadNode<NO>(grid + t.corners[0]), LoadNode<NO>(grid + t.corners[1]));
    const __m128i c23 = _mm_unpacklo_epi64(LoadNode<NO>(grid + t.corners[2]), LoadNode<NO>(grid + t.corners[3]));
    // w0 w0 w0 w0 w1 w1 w1 w1 and w2 .. w3 in 16-bit lanes.
    __m128i w = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(w0 | (w1 << 16))), _mm_cvtsi32_si128(int(w2 | (w3 << 16))));
    w = _mm_unpacklo_epi16(w, w);
    const __m128i w01 = _mm_unpacklo_epi32(w, w), w23 = _mm_unpackhi_epi32(w, w);
    const __m128i lo01 = _mm_mullo_epi16(c01, w01), hi01 = _mm_mulhi_epu16(c01, w01);
    const __m128i lo23 = _mm_mullo_epi16(c23, w23), hi23 = _mm_mulhi_epu16(c23, w23);
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo01, hi01), _mm_unpackhi_epi16(lo01, hi01)),
        _mm_add_epi32(_mm_unpacklo_epi16(lo23, hi23), _mm_unpackhi_epi16(lo23, hi23)));

    // RoundTetrahedral16 lane by lane; q and the first corner are at most 0xFFFF, so the signed
    // comparison is the unsigned one.
    const __m128i zero = _mm_setzero_si128();
    const __m128i y = _mm_add_epi32(sum, _mm_set1_epi32(0x8000));
    const __m128i q = _mm_srli_epi32(_mm_add_epi32(y, _mm_srli_epi32(y, 16)), 16);
    const __m128i remainder
        = _mm_sub_epi32(_mm_add_epi32(sum, _mm_set1_epi32(0x7FFF)), _mm_sub_epi32(_mm_slli_epi32(q, 16), q));
    const __m128i up
        = _mm_andnot_si128(_mm_cmpeq_epi32(remainder, zero), _mm_cmplt_epi32(q, _mm_unpacklo_epi16(c01, zero)));
    return _mm_sub_epi32(q, up);
}

template <int NO> void TetrahedralSSE2(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    const Tetrahedron t = FindTetrahedron(Locate(in[0], p.domain), Locate(in[1], p.domain), Locate(in[2], p.domain), p);
    const __m128i result = TetrahedralLanes<NO>(t, grid);
    StoreOutputs<NO>(PackWords(result, result), out);
}

// EvalCurve16 for a domain of 1..0xFFFF without its tests: x = 0xFFFF lands on the last entry
// with fraction 0, which gives that entry as the test does.
inline uint16_t EvalCurveInDomain(uint16_t x, const uint16_t* table, int32_t domain)
{
    const Cell c = LocateShort(x, domain);
    return Lerp(c.fraction, table[c.below], table[c.above]);
}

// The SSE2 form for three or four outputs where it may run, else the scalar routine.
template <InterpolationFn For3, InterpolationFn For4, InterpolationFn Scalar>
void WithSSE2Forms(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    if (UseSSE2() && p.outputs == 3)
        For3(in, out, grid, p);
    else if (UseSSE2() && p.outputs == 4)
        For4(in, out, grid, p);
    else
        Scalar(in, out, grid, p);
}

#endif

template <int N> void InterpND(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    static_assert(N >= 4 && N <= MaxGridInputs, "4 to 8 inputs");
    const Cell c = Locate(in[0], p.domain);
    const int64_t stride = p.strides[N - 1];
    uint16_t lower[MaxGridOutputs];
    uint16_t upper[MaxGridOutputs];
    InterpolationFn sub;
    if constexpr (N == 4)
        sub = Tetrahedral16;
    else
        sub = InterpND<N - 1>;
    sub(in + 1, lower, grid + c.below * stride, p);
    sub(in + 1, upper, grid + c.above * stride, p);
    for (int o = 0; o < p.outputs; ++o)
        out[o] = Lerp(c.fraction, lower[o], upper[o]);
}

} // namespace

void sInterpolation::Set(int points, int inputCount, int outputCount, bool isTetrahedral)
{
    gridPoints = points;
    inputs = inputCount;
    outputs = outputCount;
    domain = points > 0 ? points - 1 : 0;
    // Strides past the grid's inputs are never used; saturating keeps them defined for any size.
    int64_t s = outputCount;
    for (int j = 0; j < MaxGridInputs; ++j) {
        strides[j] = int32_t(s);
        s = s * points;
        if (s > 0x7FFFFFFF || s < 0)
            s = 0x7FFFFFFF;
    }
    tetrahedral = isTetrahedral;
}

void sInterpolation::swap(sInterpolation& other)
{
    std::swap(*this, other);
}

InterpolationFn SelectInterpolation(const sInterpolation& p)
{
    if (p.outputs < 0 || p.outputs > MaxGridOutputs) {
        qCritical("Unsupported restoration (%d outputs)\n", p.outputs);
        return nullptr;
    }
    switch (p.inputs) {
    case 1:
        return Interp1D16;
    case 3:
        return p.tetrahedral ? Tetrahedral16 : Trilinear16;
    case 4:
        return Interp4D16;
    case 5:
        return Interp5D16;
    case 6:
        return Interp6D16;
    case 7:
        return Interp7D16;
    case 8:
        return Interp8D16;
    default:
        qCritical("Unsupported restoration (%d channels)\n", p.inputs);
        return nullptr;
    }
}

void Interp1D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    const Cell c = Locate(in[0], p.domain);
    const uint16_t* lo = grid + int64_t(c.below) * p.strides[0];
    const uint16_t* hi = grid + int64_t(c.above) * p.strides[0];
    for (int o = 0; o < p.outputs; ++o)
        out[o] = Lerp(c.fraction, lo[o], hi[o]);
}

void Trilinear16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
#if defined(__SSE2__)
    WithSSE2Forms<TrilinearSSE2<3>, TrilinearSSE2<4>, Trilinear16Scalar>(in, out, grid, p);
#else
    Trilinear16Scalar(in, out, grid, p);
#endif
}

void Trilinear16Scalar(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    switch (p.outputs) {
    case 3:
        return TrilinearN<3>(in, out, grid, p);
    case 4:
        return TrilinearN<4>(in, out, grid, p);
    default:
        return TrilinearN<0>(in, out, grid, p);
    }
}

void Tetrahedral16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
#if defined(__SSE2__)
    WithSSE2Forms<TetrahedralSSE2<3>, TetrahedralSSE2<4>, Tetrahedral16Scalar>(in, out, grid, p);
#else
    Tetrahedral16Scalar(in, out, grid, p);
#endif
}

void Tetrahedral16Scalar(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    switch (p.outputs) {
    case 3:
        return TetrahedralN<3>(in, out, grid, p);
    case 4:
        return TetrahedralN<4>(in, out, grid, p);
    default:
        return TetrahedralN<0>(in, out, grid, p);
    }
}

void Interp4D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    InterpND<4>(in, out, grid, p);
}

void Interp5D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    InterpND<5>(in, out, grid, p);
}

void Interp6D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    InterpND<6>(in, out, grid, p);
}

void Interp7D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    InterpND<7>(in, out, grid, p);
}

void Interp8D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    InterpND<8>(in, out, grid, p);
}

#if defined(__SSE2__)

void CurvesTetrahedralCurves3SSE2(const uint16_t* in, uint16_t* out, const sCurveTables3& inCurves,
    const sGridAxisCell* eightBitCells, const uint16_t* grid, const sInterpolation& p, const sCurveTables3& outCurves)
{
    const uint32_t x0 = in[0], x1 = in[1], x2 = in[2];
    // A widened 8-bit value has equal bytes.
    Tetrahedron t;
    if (eightBitCells && (((x0 ^ (x0 >> 8)) | (x1 ^ (x1 >> 8)) | (x2 ^ (x2 >> 8))) & 0xFFu) == 0) {
        const sGridAxisCell &cx = eightBitCells[x0 & 0xFFu], &cy = eightBitCells[256 + (x1 & 0xFFu)],
                            &cz = eightBitCells[512 + (x2 & 0xFFu)];
        t = TetrahedronOfMasked({cx.below, cx.above, cy.below, cy.above, cz.below, cz.above}, uint32_t(cx.fraction),
            uint32_t(cy.fraction), uint32_t(cz.fraction));
    } else {
        const int32_t d = inCurves.domain;
        const Cell cx = LocateShort(EvalCurveInDomain(uint16_t(x0), inCurves.tables[0], d), p.domain);
        const Cell cy = LocateShort(EvalCurveInDomain(uint16_t(x1), inCurves.tables[1], d), p.domain);
        const Cell cz = LocateShort(EvalCurveInDomain(uint16_t(x2), inCurves.tables[2], d), p.domain);
        t = TetrahedronOfMasked(
            NodeOffsets(cx, cy, cz, p), uint32_t(cx.fraction), uint32_t(cy.fraction), uint32_t(cz.fraction));
    }
    // The grid's results go from their lanes straight to the output curves, never through memory.
    const __m128i r = TetrahedralLanes<3>(t, grid);
    const int32_t e = outCurves.domain;
    out[0] = EvalCurveInDomain(uint16_t(_mm_cvtsi128_si32(r)), outCurves.tables[0], e);
    out[1] = EvalCurveInDomain(uint16_t(_mm_extract_epi16(r, 2)), outCurves.tables[1], e);
    out[2] = EvalCurveInDomain(uint16_t(_mm_extract_epi16(r, 4)), outCurves.tables[2], e);
}

#endif

void LocateEightBitInputs3(sGridAxisCell cells[3 * 256], const sCurveTables3& inCurves, const sInterpolation& p)
{
    for (int i = 0; i < 3; ++i) {
        // Input i varies with stride 2 - i.
        const int32_t stride = p.strides[2 - i];
        for (uint32_t k = 0; k < 256; ++k) {
            const Cell c = Locate(EvalCurve16(uint16_t(k * 257u), inCurves.tables[i], inCurves.domain), p.domain);
            cells[256 * i + k] = {c.below * stride, c.above * stride, c.fraction};
        }
    }
}

void EvalCurve16(uint16_t x, uint16_t& out, const uint16_t* table, int domain)
{
    out = EvalCurve16(x, table, domain);
}

uint16_t ReverseCurve16(uint16_t y, const uint16_t* table, int domain)
{
    if (domain < 0)
        return y;
    const int d = domain;

    const int zeros = LeadingRun(table, d + 1, 0);
    const int fulls = TrailingRun(table, d + 1, 0xFFFF);

    if (y == 0 && (zeros == 0 || zeros > 1 || fulls > 1))
        return 0;

    int32_t lo = 1;
    int32_t hi = 0x10000;
    if (zeros > 1 || fulls > 1) {
        if (zeros >= 2)
            lo = int32_t((int64_t(zeros) * 0xFFFF - 0xFFFF) / d - 1);
        if (fulls >= 2)
            hi = int32_t(int64_t(d - fulls) * 0xFFFF / d + 1);
    }
    // Candidate 0 would stand for the input -1.
    if (lo < 1)
        lo = 1;
    if (hi > 0x10000)
        hi = 0x10000;

    // Candidate m stands for the input m - 1.
    auto valueAt = [&](int32_t m) { return m == 0x10000 ? table[d] : EvalCurve16(uint16_t(m - 1), table, d); };
    int32_t m = 1;
    while (lo < hi) {
        m = (lo + hi) / 2;
        const uint16_t value = valueAt(m);
        if (value == y)
            return uint16_t(m - 1);
        if (y < value)
            hi = m - 1;
        else
            lo = m + 1;
    }
    // The loop leaves its last candidate untested when the bounds meet; without this test an
    // exact input next to the previous candidate is missed and the answer is off by two.
    if (lo == hi && lo >= 1 && lo <= 0x10000) {
        m = lo;
        if (valueAt(m) == y)
            return uint16_t(m - 1);
    }

    // No exact hit: interpolate on the table segment around the last candidate.
    const uint16_t candidate = uint16_t(m > 0xFFFF ? 0xFFFF : m);
    const float e = float(m - 1) * (1.0f / 65535.0f) * float(d);
    int a = std::min(int(std::floor(e)), d);
    int b = std::min(int(std::ceil(e)), d);
    // The last candidate can sit on a node, or up to two inputs away from the answer across a
    // node: solve on the segment whose values span y, the candidate's own or a neighbour (a flat
    // 0xFFFF run at the end, a steep first segment). On a node with no such neighbour the node
    // itself is the nearest answer; inside a segment the line through it is extended.
    auto spans
        = [&](int lo, int hi) { return (table[lo] <= y && y <= table[hi]) || (table[hi] <= y && y <= table[lo]); };
    const bool onNode = a == b;
    if (onNode) {
        if (d == 0)
            return uint16_t(m - 1);
        if (a < d)
            b = a + 1;
        else
            a = b - 1;
    }
    if (!spans(a, b)) {
        if (b < d && spans(b, b + 1)) {
            a = b;
            b = b + 1;
        } else if (a > 0 && spans(a - 1, a)) {
            b = a;
            a = a - 1;
        } else if (onNode) {
            return uint16_t(m - 1);
        }
    }
    const float xa = float(a) * 65535.0f / float(d);
    const float xb = float(b) * 65535.0f / float(d);
    const float s = (float(table[b]) - float(table[a])) / (xb - xa);
    if (std::fabs(s) < 0.01f)
        return candidate;
    const float x = (float(y) - (float(table[a]) - s * xa)) / s;
    return RoundToWord(x);
}

int PatchLUT(const sInterpolation& p, const uint16_t* in)
{
    const int n = p.inputs;
    if (n != 1 && n != 3 && n != 4) {
        qCritical("(internal) %d Channels are not supported on PatchLUT\n", n);
        return -1;
    }
    const float scale = float(p.domain) * (1.0f / 65535.0f);
    int64_t offset = 0;
    for (int t = 0; t < n; ++t) {
        const float k = float(in[t]) * scale;
        if (k != std::floor(k))
            return -1;
        offset += int64_t(k) * p.strides[n - 1 - t];
    }
    return offset > 0x7FFFFFFF ? -1 : int(offset);
}

} // namespace Vemar::CMM

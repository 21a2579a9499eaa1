#include "cmm/Interpolation.h"

#include "cmm/FloatRounding.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Vemar::CMM {

namespace {

// Outputs of one grid node that the routines can hold in their scratch (the LUTs' channel limit).
constexpr int MaxGridOutputs = 16;

// The cell of input x on an axis of the given domain: the node below, the node above and the
// fraction between them (0..0xFFFF). The node above never passes the last node, so x = 0xFFFF and
// a one-point axis (domain 0) stay on their node.
struct Cell
{
    int32_t below;
    int32_t above;
    int32_t fraction;
};

inline Cell Locate(uint16_t x, int32_t domain)
{
    Cell c;
    LocateOnAxis(x, domain, c.below, c.fraction);
    c.above = c.below < domain ? c.below + 1 : c.below;
    return c;
}

inline uint16_t Lerp(int32_t f, int32_t a, int32_t b)
{
    return uint16_t(a + int32_t((int64_t(f) * (b - a) + 0x8000) >> 16));
}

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
    const Cell cx = Locate(in[0], p.domain);
    const Cell cy = Locate(in[1], p.domain);
    const Cell cz = Locate(in[2], p.domain);
    const int64_t x0 = int64_t(cx.below) * p.strides[2], x1 = int64_t(cx.above) * p.strides[2];
    const int64_t y0 = int64_t(cy.below) * p.strides[1], y1 = int64_t(cy.above) * p.strides[1];
    const int64_t z0 = int64_t(cz.below) * p.strides[0], z1 = int64_t(cz.above) * p.strides[0];
    for (int o = 0; o < p.outputs; ++o) {
        auto at = [&](int64_t x, int64_t y, int64_t z) { return int32_t(grid[x + y + z + o]); };
        const uint16_t e00 = Lerp(cx.fraction, at(x0, y0, z0), at(x1, y0, z0));
        const uint16_t e10 = Lerp(cx.fraction, at(x0, y1, z0), at(x1, y1, z0));
        const uint16_t e01 = Lerp(cx.fraction, at(x0, y0, z1), at(x1, y0, z1));
        const uint16_t e11 = Lerp(cx.fraction, at(x0, y1, z1), at(x1, y1, z1));
        const uint16_t d0 = Lerp(cy.fraction, e00, e10);
        const uint16_t d1 = Lerp(cy.fraction, e01, e11);
        out[o] = Lerp(cz.fraction, d0, d1);
    }
}

void Tetrahedral16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p)
{
    const Cell cx = Locate(in[0], p.domain);
    const Cell cy = Locate(in[1], p.domain);
    const Cell cz = Locate(in[2], p.domain);
    const int64_t rx = cx.fraction, ry = cy.fraction, rz = cz.fraction;
    const int64_t x0 = int64_t(cx.below) * p.strides[2], x1 = int64_t(cx.above) * p.strides[2];
    const int64_t y0 = int64_t(cy.below) * p.strides[1], y1 = int64_t(cy.above) * p.strides[1];
    const int64_t z0 = int64_t(cz.below) * p.strides[0], z1 = int64_t(cz.above) * p.strides[0];
    const uint16_t* base = grid + x0 + y0 + z0;

    // The corners along the path of the cell's tetrahedron that holds the point; the path steps
    // along the axes in the order of decreasing fraction.
    int64_t first, second; // offsets of the second and third corner; the path ends at (x1, y1, z1)
    int which; // 0: x, y, z  1: x, z, y  2: z, x, y  3: y, x, z  4: y, z, x  5: z, y, x
    if (rx >= ry && ry >= rz) {
        which = 0;
        first = x1 + y0 + z0;
        second = x1 + y1 + z0;
    } else if (rx >= rz && rz >= ry) {
        which = 1;
        first = x1 + y0 + z0;
        second = x1 + y0 + z1;
    } else if (rz >= rx && rx >= ry) {
        which = 2;
        first = x0 + y0 + z1;
        second = x1 + y0 + z1;
    } else if (ry >= rx && rx >= rz) {
        which = 3;
        first = x0 + y1 + z0;
        second = x1 + y1 + z0;
    } else if (ry >= rz && rz >= rx) {
        which = 4;
        first = x0 + y1 + z0;
        second = x0 + y1 + z1;
    } else {
        which = 5;
        first = x0 + y0 + z1;
        second = x0 + y1 + z1;
    }
    const int64_t last = x1 + y1 + z1;

    for (int o = 0; o < p.outputs; ++o) {
        const int64_t c0 = base[o];
        const int64_t s1 = int64_t(grid[first + o]) - c0;
        const int64_t s2 = int64_t(grid[second + o]) - grid[first + o];
        const int64_t s3 = int64_t(grid[last + o]) - grid[second + o];
        // Steps s1, s2, s3 go along the axes of the path; give each its axis' fraction.
        int64_t c1, c2, c3; // differences along x, y, z
        switch (which) {
        case 0:
            c1 = s1, c2 = s2, c3 = s3;
            break;
        case 1:
            c1 = s1, c3 = s2, c2 = s3;
            break;
        case 2:
            c3 = s1, c1 = s2, c2 = s3;
            break;
        case 3:
            c2 = s1, c1 = s2, c3 = s3;
            break;
        case 4:
            c2 = s1, c3 = s2, c1 = s3;
            break;
        default:
            c3 = s1, c2 = s2, c1 = s3;
            break;
        }
        const int64_t v = c0 + (c1 * rx + c2 * ry + c3 * rz + 0x7FFF) / 0xFFFF;
        out[o] = uint16_t(v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v));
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

uint16_t EvalCurve16(uint16_t x, const uint16_t* table, int domain)
{
    if (domain < 0)
        return x;
    if (x == 0xFFFF || domain == 0)
        return table[domain];
    const Cell c = Locate(x, domain);
    return Lerp(c.fraction, table[c.below], table[c.above]);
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

    int zeros = 0;
    while (zeros <= d && table[zeros] == 0)
        ++zeros;
    int fulls = 0;
    while (fulls <= d && table[d - fulls] == 0xFFFF)
        ++fulls;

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

#pragma once

#include <cstdint>

// Integer interpolation of 16-bit curve tables and regular 16-bit grids.
//
// Grid layout: P points per input, I inputs, O outputs; P^I nodes of O adjacent values. Input 0 is
// the slowest coordinate; node (k_0, ..., k_{I-1}) starts at k_0 S_{I-1} + ... + k_{I-1} S_0 with
// S_0 = O and S_j = S_{j-1} P. The input of coordinate k is round(k x 65535 / (P - 1)).
//
// A grid of one point per axis (domain 0) and a curve of one entry are constant: the node above is
// then the node itself, so nothing past the data is read.

namespace Vemar::CMM {

constexpr int MaxGridInputs = 8;

// Interpolation parameters of one grid; a plain value.
struct sInterpolation
{
    int32_t gridPoints = 0;
    int32_t inputs = 0;
    int32_t outputs = 0;
    int32_t domain = 0; // gridPoints - 1, or 0 without points
    int32_t strides[MaxGridInputs] = {};
    bool tetrahedral = false;

    void Set(int points, int inputCount, int outputCount, bool isTetrahedral);
    void Clear() { *this = sInterpolation(); }
    void swap(sInterpolation& other);
};

// (input values, output values, grid data, parameters).
using InterpolationFn = void (*)(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);

// The routine for the grid's input count: 1, 3 (trilinear or tetrahedral), 4 to 8. Other counts log
// "Unsupported restoration (%d channels)" and give nullptr.
InterpolationFn SelectInterpolation(const sInterpolation& p);

void Interp1D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);
void Trilinear16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);
void Tetrahedral16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);
// The scalar twins of the two above, which take the SSE2 form for three and four outputs where it
// may run (see CMMUsesSSE2): the same values.
void Trilinear16Scalar(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);
void Tetrahedral16Scalar(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);
void Interp4D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);
void Interp5D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);
void Interp6D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);
void Interp7D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);
void Interp8D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);

// The cell of a grid axis that an input reaches, as the 3-input routines locate it: the node
// below, the node above (never past the last node) and the fraction between them (0..0xFFFF).
struct sGridCell
{
    int32_t below;
    int32_t above;
    int32_t fraction;
};

// The same cell as grid offsets: the offsets of the nodes below and above along the axis (their
// numbers times the axis's stride), and the fraction.
struct sGridAxisCell
{
    int32_t below;
    int32_t above;
    int32_t fraction;
};

// A set of three curves whose tables share one domain of 1..0xFFFF (see FusableCurveDomain).
struct sCurveTables3
{
    const uint16_t* tables[3];
    int32_t domain;
};
inline bool FusableCurveDomain(int32_t domain)
{
    return domain >= 1 && domain <= 0xFFFF;
}

// The cells of the grid p that the 8-bit inputs k * 257 (k = 0..255) reach through each of the
// three input curves, as grid offsets: cells[256 i + k] for curve i. A grid has below 2^26
// entries (cLUT::MaxGridEntries), so the offsets fit.
void LocateEightBitInputs3(sGridAxisCell cells[3 * 256], const sCurveTables3& inCurves, const sInterpolation& p);

// Three input curves, the tetrahedral grid of three inputs and three outputs, three output curves:
// EvalCurve16, Tetrahedral16 and EvalCurve16 in turn, value for value, in one step with the grid's
// SSE2 form inline. Where all three inputs are 8-bit values widened (k * 257), their cells come
// from eightBitCells (LocateEightBitInputs3 of the same curves and grid) when it is given. Only
// where CMMUsesSSE2() allows, for a grid domain of at most 0xFFFF (any grid a LUT holds); the
// sequence it replaces, with Tetrahedral16Scalar for the grid, is its scalar twin.
void CurvesTetrahedralCurves3SSE2(const uint16_t* in, uint16_t* out, const sCurveTables3& inCurves,
    const sGridAxisCell* eightBitCells, const uint16_t* grid, const sInterpolation& p, const sCurveTables3& outCurves);

// LocateOnAxis for a domain of at most 0xFFFF (every grid's and nearly every curve's), where
// x domain + 0x7FFF stays below 2^32: 32 bits give the value with a shorter multiply, and the
// division by 0xFFFF is the add and shifts of RoundTetrahedral16 (floor(x / 0xFFFF) for
// x <= 0xFFFF^2 + 0x7FFF), which a pixel's several positions wait for less than for the
// compiler's multiply.
inline void LocateOnShortAxis(uint16_t x, uint32_t domain, int32_t& below, int32_t& fraction)
{
    uint32_t v = uint32_t(x) * domain;
    const uint32_t y = v + 0x8000u;
    v += (y + (y >> 16)) >> 16;
    below = int32_t(v >> 16);
    fraction = int32_t(v & 0xFFFFu);
}

// Where the 16-bit input x falls on a grid axis of the given domain, as the routines above find
// it: the lower node (0..domain) and the fraction towards the next node (0..0xFFFF). The last node
// and a one-point axis give fraction 0.
inline void LocateOnAxis(uint16_t x, int32_t domain, int32_t& below, int32_t& fraction)
{
    // Unsigned: the product is never negative, and the division by a constant stays short.
    if (uint32_t(domain) <= 0xFFFFu) {
        LocateOnShortAxis(x, uint32_t(domain), below, fraction);
        return;
    }
    uint64_t v = uint64_t(x) * uint64_t(uint32_t(domain));
    v += (v + 0x7FFF) / 0xFFFF;
    below = int32_t(v >> 16);
    fraction = int32_t(v & 0xFFFF);
}

// The blend of two 16-bit values by a fraction f (0..0xFFFF) that every routine here uses:
// a + floor((f (b - a) + 0x8000) / 0x10000), computed as ((0x10000 - f) a + f b + 0x8000) >> 16,
// whose terms stay below 2^32.
inline uint32_t Lerp16(uint32_t f, uint32_t a, uint32_t b)
{
    return ((a << 16) - f * a + f * b + 0x8000u) >> 16;
}

// The rounding of the tetrahedral interpolation, from its corners instead of its steps. It gives
// c0 + (S + 0x7FFF) / 0xFFFF, divided toward zero and clamped, where S is the sum of the path's
// node steps weighed by the fractions. With weights w0 = 0xFFFF - f1, w1 = f1 - f2, w2 = f2 - f3,
// w3 = f3 (f1 >= f2 >= f3 the sorted fractions) the corners' weighed sum is sum = S + 0xFFFF c0,
// which lies in 0..0xFFFF^2: it fits 32 bits, needs no clamp, and the quotient
// q = floor((sum + 0x7FFF) / 0xFFFF) is the result, plus one where the division toward zero
// rounded up a negative S + 0x7FFF, that is where q < c0 and the division leaves a remainder.
// floor(x / 0xFFFF) for x <= 0xFFFF^2 + 0x7FFF is ((x + 1) + ((x + 1) >> 16)) >> 16; checked over
// every such x.
inline uint32_t RoundTetrahedral16(uint32_t sum, uint32_t c0)
{
    const uint32_t x = sum + 0x7FFFu, y = sum + 0x8000u;
    const uint32_t q = (y + (y >> 16)) >> 16;
    const uint32_t remainder = x - q * 0xFFFFu;
    return q + uint32_t(q < c0 && remainder != 0);
}

// A curve table of domain + 1 entries evaluated at x (linear between entries, 0xFFFF gives the last
// entry). A negative domain means "no table" and gives x unchanged.
inline uint16_t EvalCurve16(uint16_t x, const uint16_t* table, int domain)
{
    if (domain < 0)
        return x;
    if (x == 0xFFFF || domain == 0)
        return table[domain];
    int32_t below = 0, fraction = 0;
    LocateOnAxis(x, domain, below, fraction);
    const int32_t above = below < domain ? below + 1 : below;
    return uint16_t(Lerp16(uint32_t(fraction), table[below], table[above]));
}
void EvalCurve16(uint16_t x, uint16_t& out, const uint16_t* table, int domain);

// The input x whose evaluation gives y, for a non-decreasing table; flat runs of 0 and 0xFFFF at
// the ends are skipped. A negative domain gives y unchanged.
uint16_t ReverseCurve16(uint16_t y, const uint16_t* table, int domain);

// The grid offset of the node that the input (p.inputs values; 1, 3 or 4 supported) hits exactly,
// or -1 when it lies between nodes or the input count is not supported.
int PatchLUT(const sInterpolation& p, const uint16_t* in);

} // namespace Vemar::CMM

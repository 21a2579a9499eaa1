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
void Interp4D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);
void Interp5D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);
void Interp6D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);
void Interp7D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);
void Interp8D16(const uint16_t* in, uint16_t* out, const uint16_t* grid, const sInterpolation& p);

// Where the 16-bit input x falls on a grid axis of the given domain, as the routines above find
// it: the lower node (0..domain) and the fraction towards the next node (0..0xFFFF). The last node
// and a one-point axis give fraction 0.
inline void LocateOnAxis(uint16_t x, int32_t domain, int32_t& below, int32_t& fraction)
{
    int64_t v = int64_t(x) * domain;
    v += (v + 0x7FFF) / 0xFFFF;
    below = int32_t(v >> 16);
    fraction = int32_t(v & 0xFFFF);
}

// A curve table of domain + 1 entries evaluated at x (linear between entries, 0xFFFF gives the last
// entry). A negative domain means "no table" and gives x unchanged.
uint16_t EvalCurve16(uint16_t x, const uint16_t* table, int domain);
void EvalCurve16(uint16_t x, uint16_t& out, const uint16_t* table, int domain);

// The input x whose evaluation gives y, for a non-decreasing table; flat runs of 0 and 0xFFFF at
// the ends are skipped. A negative domain gives y unchanged.
uint16_t ReverseCurve16(uint16_t y, const uint16_t* table, int domain);

// The grid offset of the node that the input (p.inputs values; 1, 3 or 4 supported) hits exactly,
// or -1 when it lies between nodes or the input count is not supported.
int PatchLUT(const sInterpolation& p, const uint16_t* in);

} // namespace Vemar::CMM

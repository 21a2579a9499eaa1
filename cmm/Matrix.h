#pragma once

#include "cmm/ColorValues.h"

#include <cstdint>

// 3 x 3 matrices of the engine: floats for colour maths (white points, adaptation) and signed
// 15.16 fixed point (0x10000 = 1.0) for the integer LUT stages.

namespace Vemar::CMM {

// Row i gives output component i.
struct sMatrix3
{
    float m[3][3] = {};
};

struct sMatrix3Fixed
{
    int32_t m[3][3] = {};
};

// The offset added after a fixed-point matrix stage.
struct sVector3Fixed
{
    int32_t v[3] = {};
};

sMatrix3 MatrixIdentity();
// Gauss-Jordan with partial pivoting; false (output undefined) when a pivot is <= 1e-6 in size.
bool MatrixInverse(const sMatrix3& in, sMatrix3& out);
sMatrix3 MatrixMultiply(const sMatrix3& a, const sMatrix3& b);
sCIEXYZ MatrixEval(const sMatrix3& m, const sCIEXYZ& v);

// Each element becomes round-half-away(v x 65536).
sMatrix3Fixed MatrixFixedFromFloat(const sMatrix3& m);
sMatrix3Fixed MatrixFixedIdentity();
// True when every element differs by at most tolerance (in units of 1.0).
bool MatrixFixedEquals(const sMatrix3Fixed& a, const sMatrix3Fixed& b, float tolerance);
void MatrixFixedCopy(sMatrix3Fixed& dst, const sMatrix3Fixed& src);
void MatrixFixedSwap(sMatrix3Fixed& a, sMatrix3Fixed& b);

// out_i = (sum_j m_ij v_j + 0x8000) >> 16, summed in 64 bits.
void MatrixFixedEval(const sMatrix3Fixed& m, const int32_t in[3], int32_t out[3]);
// The s15.16 product with the same rounding.
int32_t FixedMul(int32_t a, int32_t b);

} // namespace Vemar::CMM

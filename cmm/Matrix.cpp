#include "cmm/Matrix.h"

#include "cmm/FloatRounding.h"

#include <cmath>
#include <utility>

namespace Vemar::CMM {

sMatrix3 MatrixIdentity()
{
    sMatrix3 m;
    for (int i = 0; i < 3; ++i)
        m.m[i][i] = 1.0f;
    return m;
}

bool MatrixInverse(const sMatrix3& in, sMatrix3& out)
{
    sMatrix3 a = in;
    sMatrix3 inv = MatrixIdentity();
    for (int col = 0; col < 3; ++col) {
        // Largest magnitude from the current row down; the upper row wins a tie.
        int pivot = col;
        for (int row = col + 1; row < 3; ++row) {
            if (std::fabs(a.m[row][col]) > std::fabs(a.m[pivot][col]))
                pivot = row;
        }
        if (pivot != col) {
            std::swap(a.m[pivot], a.m[col]);
            std::swap(inv.m[pivot], inv.m[col]);
        }
        const float p = a.m[col][col];
        // Also refuses a NaN pivot.
        if (!(std::fabs(p) > 1e-6f))
            return false;
        for (int k = 0; k < 3; ++k) {
            a.m[col][k] /= p;
            inv.m[col][k] /= p;
        }
        for (int row = 0; row < 3; ++row) {
            if (row == col)
                continue;
            const float f = a.m[row][col];
            for (int k = 0; k < 3; ++k) {
                a.m[row][k] -= f * a.m[col][k];
                inv.m[row][k] -= f * inv.m[col][k];
            }
        }
    }
    out = inv;
    return true;
}

sMatrix3 MatrixMultiply(const sMatrix3& a, const sMatrix3& b)
{
    sMatrix3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    }
    return r;
}

sCIEXYZ MatrixEval(const sMatrix3& m, const sCIEXYZ& v)
{
    return sCIEXYZ{m.m[0][0] * v.X + m.m[0][1] * v.Y + m.m[0][2] * v.Z,
        m.m[1][0] * v.X + m.m[1][1] * v.Y + m.m[1][2] * v.Z, m.m[2][0] * v.X + m.m[2][1] * v.Y + m.m[2][2] * v.Z};
}

sMatrix3Fixed MatrixFixedFromFloat(const sMatrix3& m)
{
    sMatrix3Fixed r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = RoundHalfAway(double(m.m[i][j]) * 65536.0);
    }
    return r;
}

sMatrix3Fixed MatrixFixedIdentity()
{
    sMatrix3Fixed r;
    for (int i = 0; i < 3; ++i)
        r.m[i][i] = 0x10000;
    return r;
}

bool MatrixFixedEquals(const sMatrix3Fixed& a, const sMatrix3Fixed& b, float tolerance)
{
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const float diff = std::fabs(float(int64_t(a.m[i][j]) - int64_t(b.m[i][j])) / 65536.0f);
            if (diff > tolerance)
                return false;
        }
    }
    return true;
}

void MatrixFixedCopy(sMatrix3Fixed& dst, const sMatrix3Fixed& src)
{
    dst = src;
}

void MatrixFixedSwap(sMatrix3Fixed& a, sMatrix3Fixed& b)
{
    std::swap(a, b);
}

void MatrixFixedEval(const sMatrix3Fixed& m, const int32_t in[3], int32_t out[3])
{
    int32_t r[3];
    for (int i = 0; i < 3; ++i) {
        const int64_t sum = int64_t(m.m[i][0]) * in[0] + int64_t(m.m[i][1]) * in[1] + int64_t(m.m[i][2]) * in[2];
        r[i] = int32_t(uint32_t(uint64_t((sum + 0x8000) >> 16)));
    }
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

int32_t FixedMul(int32_t a, int32_t b)
{
    return int32_t(uint32_t(uint64_t((int64_t(a) * b + 0x8000) >> 16)));
}

} // namespace Vemar::CMM

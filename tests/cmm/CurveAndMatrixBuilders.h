#pragma once

// Small builders of the values the curve, LUT and white-point tests start from.

#include "cmm/Matrix.h"
#include "cmm/ToneCurve.h"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace CmmTest {

// A tabulated curve with the given entries.
inline Vemar::CMM::cToneCurve TableCurve(std::vector<uint16_t> table)
{
    Vemar::CMM::cToneCurve c;
    c.SetTable(std::move(table));
    return c;
}

// A pure gamma curve g sampled at n points.
inline Vemar::CMM::cToneCurve Gamma(int n, float g)
{
    Vemar::CMM::cToneCurve c;
    c.BuildParametric(n, 1, &g);
    return c;
}

// A 3x3 matrix from its nine entries, row by row.
inline Vemar::CMM::sMatrix3 Matrix(std::initializer_list<float> values)
{
    Vemar::CMM::sMatrix3 m;
    auto it = values.begin();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m.m[i][j] = *it++;
    return m;
}

} // namespace CmmTest
